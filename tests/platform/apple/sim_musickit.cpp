#include "platform/apple/sim_musickit.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "platform/apple/sonovel_musickit.h"
#include "platform/helper_error.hpp"

namespace sonovel::test {

struct SimMusicKit::Impl {
  Impl(SimMusicKit& kit, Runtime& runtime, sim::Simulator& sim)
      : kit(kit), runtime(runtime), sim(sim), probe(kit.probe_) {}

  SimMusicKit& kit;
  Runtime& runtime;
  sim::Simulator& sim;
  BridgeProbe& probe;

  std::map<std::string, Song> handedOut;
  std::uint64_t nextToken = 1;
  std::map<std::uint64_t, Subscription> observations;
  // The handlers of the queue observations, to move them to a new queue object.
  std::map<std::uint64_t, std::function<void()>> queueHandlers;

  std::uint64_t nextCall = 1;
  // Calls whose callback has not come yet, with the way to end them should the bridge close. A
  // call leaves when its callback comes: a callback for a call not here is a repeated one.
  std::map<std::uint64_t, std::function<void()>> pending;
  int insideCall = 0;
  int insideCallback = 0;
  std::shared_ptr<Impl*> alive = std::make_shared<Impl*>(this);

  Player& player() { return sim.service().player; }

  void handOut(const std::vector<Song>& songs) {
    for (const Song& song : songs) handedOut[song.id] = song;
  }

  std::uint64_t startCall(std::function<void()> abandon) {
    ++probe.callsStarted;
    const std::uint64_t call = nextCall++;
    pending.emplace(call, std::move(abandon));
    return call;
  }

  // Runs `callback` as the one callback of `call`; false when the call has already ended.
  template <class Callback>
  bool deliver(std::uint64_t call, Callback&& callback) {
    if (pending.erase(call) == 0) ++probe.repeatedCallbacks;
    if (insideCall > 0) ++probe.callbacksInsideACall;
    ++probe.callbacksMade;
    ++insideCallback;
    callback();
    --insideCallback;
    return true;
  }
};

namespace {

SimMusicKit* g_kit = nullptr;

// Starts `task` from the runtime's queue, so that it never runs inside the bridge call that
// started it, even when the simulator answers without waiting.
void later(Runtime& runtime, asio::awaitable<void> task) {
  auto pending = std::make_shared<asio::awaitable<void>>(std::move(task));
  runtime.post([&runtime, pending] {
    asio::co_spawn(runtime.executor(), std::move(*pending), asio::detached);
  });
}

using Impl = SimMusicKit::Impl;

// Marks the time spent inside a bridge function, and notices calls made from a callback.
class Entry {
 public:
  Entry() : impl_(current()) {
    if (impl_.insideCallback > 0) ++impl_.probe.callsInsideACallback;
    ++impl_.insideCall;
  }
  ~Entry() { --impl_.insideCall; }
  Impl& operator*() const { return impl_; }
  Impl* operator->() const { return &impl_; }

 private:
  static Impl& current() {
    if (g_kit == nullptr) std::abort();  // no bridge installed: a fault of the test
    return g_kit->impl();
  }
  Impl& impl_;
};

// A heap block holding what one callback borrows; scribbled over when it goes.
class Lent {
 public:
  ~Lent() {
    for (std::string& text : texts_) std::fill(text.begin(), text.end(), '#');
  }
  // The text `value`, kept until this block goes.
  sonovel_mk_text keep(std::string value) {
    texts_.push_back(std::move(value));
    return {texts_.back().data(), texts_.back().size()};
  }
  sonovel_mk_song keep(const Song& song) {
    sonovel_mk_song lent{};
    lent.id = keep(song.id);
    lent.title = keep(song.title);
    lent.artist_name = keep(song.artistName);
    lent.has_duration = song.duration.has_value();
    lent.duration = song.duration.value_or(0.0);
    lent.has_play_count = song.playCount.has_value();
    lent.play_count = song.playCount.value_or(0);
    if (song.playParameters) lent.play_parameters = keep(*song.playParameters);
    return lent;
  }

 private:
  std::deque<std::string> texts_;  // a deque keeps every text where it is
};

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const HelperError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  }
}

constexpr const char* kClosed = "The music service went away.";

void lendSongs(Impl& impl, std::uint64_t call, const std::vector<Song>& songs,
               const std::optional<std::string>& error, void* context, sonovel_mk_songs_done done) {
  auto lent = std::make_unique<Lent>();
  std::vector<sonovel_mk_song> items;
  for (const Song& song : songs) items.push_back(lent->keep(song));
  std::optional<sonovel_mk_text> text;
  if (error) text = lent->keep(*error);
  impl.deliver(call, [&] {
    done(context, items.empty() ? nullptr : items.data(), items.size(), text ? &*text : nullptr);
  });
}

void lendDone(Impl& impl, std::uint64_t call, const std::optional<std::string>& error,
              void* context, sonovel_mk_done done) {
  auto lent = std::make_unique<Lent>();
  std::optional<sonovel_mk_text> text;
  if (error) text = lent->keep(*error);
  impl.deliver(call, [&] { done(context, text ? &*text : nullptr); });
}

// The simulator's songs operations, each as one coroutine per bridge call.
using SongsOperation = std::function<asio::awaitable<std::vector<Song>>(MusicService&)>;

asio::awaitable<void> runSongs(std::weak_ptr<Impl*> alive, std::uint64_t call,
                               SongsOperation operation, void* context,
                               sonovel_mk_songs_done done) {
  Impl* impl = *alive.lock();
  std::vector<Song> songs;
  std::optional<std::string> error;
  try {
    songs = co_await operation(impl->sim.service());
  } catch (...) {
    error = describe(std::current_exception());
  }
  auto self = alive.lock();
  if (!self || !(*self)->pending.count(call)) co_return;
  (*self)->handOut(songs);
  lendSongs(**self, call, songs, error, context, done);
}

void startSongs(Impl& impl, SongsOperation operation, void* context, sonovel_mk_songs_done done) {
  const std::uint64_t call = impl.startCall([&impl, context, done, call = impl.nextCall] {
    lendSongs(impl, call, {}, kClosed, context, done);
  });
  later(impl.runtime, runSongs(impl.alive, call, std::move(operation), context, done));
}

using PlayerOperation = std::function<asio::awaitable<void>(Player&)>;

asio::awaitable<void> runPlayer(std::weak_ptr<Impl*> alive, std::uint64_t call,
                                PlayerOperation operation, void* context, sonovel_mk_done done) {
  Impl* impl = *alive.lock();
  std::optional<std::string> error;
  try {
    co_await operation(impl->player());
  } catch (...) {
    error = describe(std::current_exception());
  }
  auto self = alive.lock();
  if (!self || !(*self)->pending.count(call)) co_return;
  lendDone(**self, call, error, context, done);
}

void startPlayer(Impl& impl, PlayerOperation operation, void* context, sonovel_mk_done done) {
  const std::uint64_t call = impl.startCall([&impl, context, done, call = impl.nextCall] {
    lendDone(impl, call, kClosed, context, done);
  });
  later(impl.runtime, runPlayer(impl.alive, call, std::move(operation), context, done));
}

asio::awaitable<void> runAuthorization(std::weak_ptr<Impl*> alive, std::uint64_t call,
                                       void* context, sonovel_mk_status_done done) {
  Impl* impl = *alive.lock();
  // The system's request never fails; a failure of the simulator answers the status as it stands.
  AuthorizationStatus status;
  try {
    status = co_await impl->sim.service().account.requestAuthorization();
  } catch (...) {
    status = impl->sim.service().account.currentStatus();
  }
  auto self = alive.lock();
  if (!self || !(*self)->pending.count(call)) co_return;
  (*self)->deliver(call, [&] { done(context, static_cast<std::int32_t>(status)); });
}

asio::awaitable<void> runSubscription(std::weak_ptr<Impl*> alive, std::uint64_t call, void* context,
                                      sonovel_mk_subscription_done done) {
  Impl* impl = *alive.lock();
  MusicSubscription subscription;
  std::optional<std::string> error;
  try {
    subscription = co_await impl->sim.service().account.currentSubscription();
  } catch (...) {
    error = describe(std::current_exception());
  }
  auto self = alive.lock();
  if (!self || !(*self)->pending.count(call)) co_return;
  auto lent = std::make_unique<Lent>();
  std::optional<sonovel_mk_text> text;
  if (error) text = lent->keep(*error);
  (*self)->deliver(
      call, [&] { done(context, subscription.canPlayCatalogContent, text ? &*text : nullptr); });
}

asio::awaitable<void> runData(std::weak_ptr<Impl*> alive, std::uint64_t call, DataRequest request,
                              void* context, sonovel_mk_data_done done) {
  Impl* impl = *alive.lock();
  std::string body;
  std::optional<std::string> error;
  try {
    body = co_await impl->sim.service().webApi.data(std::move(request));
  } catch (...) {
    error = describe(std::current_exception());
  }
  auto self = alive.lock();
  if (!self || !(*self)->pending.count(call)) co_return;
  auto lent = std::make_unique<Lent>();
  const sonovel_mk_text lentBody = lent->keep(std::move(body));
  std::optional<sonovel_mk_text> text;
  if (error) text = lent->keep(*error);
  (*self)->deliver(call, [&] {
    done(context, error ? nullptr : reinterpret_cast<const std::uint8_t*>(lentBody.data),
         error ? 0 : lentBody.size, text ? &*text : nullptr);
  });
}

// The change handler of one observation, as the bridge calls it.
std::function<void()> changeHandler(Impl& impl, void* context, sonovel_mk_change change) {
  return [weak = std::weak_ptr<Impl*>(impl.alive), context, change] {
    auto self = weak.lock();
    if (!self) return;
    Impl& impl = **self;
    if (impl.insideCall > 0) ++impl.probe.callbacksInsideACall;
    ++impl.insideCallback;
    change(context);
    --impl.insideCallback;
  };
}

std::uint64_t observeState(Impl& impl, void* context, sonovel_mk_change change) {
  const std::uint64_t token = impl.nextToken++;
  impl.observations.emplace(token,
                            impl.player().observeState(changeHandler(impl, context, change)));
  impl.probe.liveObservations = static_cast<int>(impl.observations.size());
  return token;
}

std::uint64_t observeQueue(Impl& impl, void* context, sonovel_mk_change change) {
  const std::uint64_t token = impl.nextToken++;
  std::function<void()> handler = changeHandler(impl, context, change);
  impl.observations.emplace(token, impl.player().queue()->observe(handler));
  impl.queueHandlers.emplace(token, std::move(handler));
  impl.probe.liveObservations = static_cast<int>(impl.observations.size());
  return token;
}

// Moves every queue observation to the queue object the player holds now, as a platform that
// keeps one queue object across replacements would show it.
void followQueue(Impl& impl) {
  for (const auto& [token, handler] : impl.queueHandlers) {
    impl.observations[token] = impl.player().queue()->observe(handler);
  }
}

std::vector<std::string> copyTexts(const sonovel_mk_text* texts, std::size_t count) {
  std::vector<std::string> copies;
  for (std::size_t i = 0; i < count; ++i) copies.emplace_back(texts[i].data, texts[i].size);
  return copies;
}

}  // namespace

SimMusicKit::SimMusicKit(Runtime& runtime, sim::Simulator& simulator)
    : impl_(std::make_unique<Impl>(*this, runtime, simulator)) {
  g_kit = this;
#ifdef SONOVEL_SIMULATED_NAMES_H
  // Behind the MusicKit stand-in: its player follows this simulator from now on.
  sonovel_standin_simulator_replaced();
#endif
}

SimMusicKit::~SimMusicKit() {
  // Every call still waiting gets its one callback, as a failure, so the other side can free
  // what it holds for it.
  while (!impl_->pending.empty()) {
    const auto first = impl_->pending.begin();
    const std::uint64_t call = first->first;
    auto abandon = std::move(first->second);
    // Its callback ends the call.
    abandon();
    impl_->pending.erase(call);
  }
  impl_->observations.clear();
  impl_->queueHandlers.clear();
  if (g_kit == this) g_kit = nullptr;
}

}  // namespace sonovel::test

using sonovel::test::Entry;

extern "C" {

int32_t sonovel_mk_authorization_status(void) {
  Entry impl;
  return static_cast<int32_t>(impl->sim.service().account.currentStatus());
}

void sonovel_mk_request_authorization(void* context, sonovel_mk_status_done done) {
  Entry impl;
  const std::uint64_t call = impl->startCall([&impl = *impl, context, done, call = impl->nextCall] {
    impl.deliver(call, [&] {
      done(context, static_cast<int32_t>(impl.sim.service().account.currentStatus()));
    });
  });
  sonovel::test::later(impl->runtime,
                       sonovel::test::runAuthorization(impl->alive, call, context, done));
}

void sonovel_mk_current_subscription(void* context, sonovel_mk_subscription_done done) {
  Entry impl;
  const std::uint64_t call = impl->startCall([&impl = *impl, context, done, call = impl->nextCall] {
    const std::string text = sonovel::test::kClosed;
    const sonovel_mk_text error{text.data(), text.size()};
    impl.deliver(call, [&] { done(context, false, &error); });
  });
  sonovel::test::later(impl->runtime,
                       sonovel::test::runSubscription(impl->alive, call, context, done));
}

void sonovel_mk_catalog_songs(const sonovel_mk_text* ids, size_t count, void* context,
                              sonovel_mk_songs_done done) {
  Entry impl;
  std::vector<std::string> copies = sonovel::test::copyTexts(ids, count);
  sonovel::test::startSongs(
      *impl,
      [copies = std::move(copies)](sonovel::MusicService& service) {
        return service.catalog.songs(copies);
      },
      context, done);
}

void sonovel_mk_recently_played_songs(int64_t limit, void* context, sonovel_mk_songs_done done) {
  Entry impl;
  sonovel::test::startSongs(
      *impl,
      [limit](sonovel::MusicService& service) {
        return service.history.recentlyPlayedSongs(limit);
      },
      context, done);
}

void sonovel_mk_library_songs_by_play_count(int64_t limit, void* context,
                                            sonovel_mk_songs_done done) {
  Entry impl;
  sonovel::test::startSongs(
      *impl,
      [limit](sonovel::MusicService& service) {
        return service.history.librarySongsByPlayCount(limit);
      },
      context, done);
}

void sonovel_mk_web_api_data(sonovel_mk_text path, sonovel_mk_text query, double timeout_seconds,
                             void* context, sonovel_mk_data_done done) {
  Entry impl;
  sonovel::DataRequest request;
  request.path.assign(path.data, path.size);
  request.query.assign(query.data, query.size);
  request.timeout = std::chrono::seconds(static_cast<std::int64_t>(timeout_seconds));
  const std::uint64_t call = impl->startCall([&impl = *impl, context, done, call = impl->nextCall] {
    const std::string text = sonovel::test::kClosed;
    const sonovel_mk_text error{text.data(), text.size()};
    impl.deliver(call, [&] { done(context, nullptr, 0, &error); });
  });
  sonovel::test::later(
      impl->runtime, sonovel::test::runData(impl->alive, call, std::move(request), context, done));
}

int32_t sonovel_mk_playback_status(void) {
  Entry impl;
  if (impl->kit.playbackStatusOverride) return *impl->kit.playbackStatusOverride;
  return static_cast<int32_t>(impl->player().playbackStatus());
}

double sonovel_mk_playback_time(void) {
  Entry impl;
  return impl->player().playbackTime();
}

void sonovel_mk_set_playback_time(double seconds) {
  Entry impl;
  impl->player().setPlaybackTime(seconds);
}

void sonovel_mk_set_queue(const sonovel_mk_text* ids, size_t count, sonovel_mk_text start_id) {
  Entry impl;
  // Only songs handed out before can be queued, as MusicKit needs its own song values.
  std::vector<sonovel::Song> songs;
  for (const std::string& id : sonovel::test::copyTexts(ids, count)) {
    auto it = impl->handedOut.find(id);
    if (it != impl->handedOut.end()) songs.push_back(it->second);
  }
  sonovel::Song start;
  start.id.assign(start_id.data, start_id.size);
  if (auto it = impl->handedOut.find(start.id); it != impl->handedOut.end()) start = it->second;
  impl->player().setQueue(std::move(songs), start);
  if (impl->kit.oneQueueObject) sonovel::test::followQueue(*impl);
}

void sonovel_mk_current_entry(void* context, sonovel_mk_entry_visitor visit) {
  Entry impl;
  const std::optional<sonovel::QueueEntry> entry = impl->player().queue()->currentEntry();
  sonovel::test::Lent lent;
  std::int32_t kind = SONOVEL_MK_ENTRY_NONE;
  std::optional<sonovel_mk_song> song;
  sonovel_mk_text other{nullptr, 0};
  if (entry && !entry->item) kind = SONOVEL_MK_ENTRY_NO_ITEM;
  if (entry && entry->item) {
    if (const auto* found = std::get_if<sonovel::Song>(&*entry->item)) {
      kind = SONOVEL_MK_ENTRY_SONG;
      impl->handOut({*found});
      song = lent.keep(*found);
    } else {
      kind = SONOVEL_MK_ENTRY_OTHER;
      other = lent.keep(std::get<sonovel::OtherItem>(*entry->item).kind);
    }
  }
  ++impl->insideCallback;
  visit(context, kind, song ? &*song : nullptr, other);
  --impl->insideCallback;
}

void sonovel_mk_prepare_to_play(void* context, sonovel_mk_done done) {
  Entry impl;
  sonovel::test::startPlayer(
      *impl, [](sonovel::Player& player) { return player.prepareToPlay(); }, context, done);
}

void sonovel_mk_play(void* context, sonovel_mk_done done) {
  Entry impl;
  sonovel::test::startPlayer(
      *impl, [](sonovel::Player& player) { return player.play(); }, context, done);
}

void sonovel_mk_skip_to_next_entry(void* context, sonovel_mk_done done) {
  Entry impl;
  sonovel::test::startPlayer(
      *impl, [](sonovel::Player& player) { return player.skipToNextEntry(); }, context, done);
}

void sonovel_mk_skip_to_previous_entry(void* context, sonovel_mk_done done) {
  Entry impl;
  sonovel::test::startPlayer(
      *impl, [](sonovel::Player& player) { return player.skipToPreviousEntry(); }, context, done);
}

void sonovel_mk_pause(void) {
  Entry impl;
  impl->player().pause();
}

void sonovel_mk_stop(void) {
  Entry impl;
  impl->player().stop();
}

uint64_t sonovel_mk_observe_state(void* context, sonovel_mk_change change) {
  Entry impl;
  return sonovel::test::observeState(*impl, context, change);
}

uint64_t sonovel_mk_observe_queue(void* context, sonovel_mk_change change) {
  Entry impl;
  return sonovel::test::observeQueue(*impl, context, change);
}

void sonovel_mk_unobserve(uint64_t token) {
  Entry impl;
  ++impl->probe.unobserveCalls;
  impl->observations.erase(token);
  impl->queueHandlers.erase(token);
  impl->probe.liveObservations = static_cast<int>(impl->observations.size());
}

}  // extern "C"
