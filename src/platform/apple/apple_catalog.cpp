/*
 * Adapts the callback-style C functions of the bridge to coroutines. Each asynchronous request
 * goes through awaitBridge, which makes a Completion once the request is awaited; the request
 * hands it over as the opaque context pointer, paired with the callback that casts it back. The
 * callback turns what it was given into C++ values and ends the completion, and an error text
 * surfaces as a ServiceError in the waiting coroutine. Only currentStatus answers directly, with
 * no completion.
 */
#include "platform/apple/apple_catalog.hpp"

#include "platform/apple/bridge_call.hpp"
#include "platform/apple/bridge_values.hpp"
#include "platform/apple/sonovel_musickit.h"

namespace sonovel::apple {
namespace {

// The cast back from void* is unchecked, so this callback may only be paired with a
// Completion<std::vector<Song>>, as songs() and awaitHistory do. A non-null error decides the
// outcome; songs and count are then not read.
void songsDone(void* context, const sonovel_mk_song* songs, std::size_t count,
               const sonovel_mk_text* error) noexcept {
  auto* completion = static_cast<Completion<std::vector<Song>>*>(context);
  if (error != nullptr) {
    completion->fail(copyText(*error));
  } else {
    completion->succeed(copySongs(songs, count));
  }
}

// There is no error parameter, so this callback can only end the request with a status, never with
// a ServiceError.
void statusDone(void* context, std::int32_t status) noexcept {
  // A status the system adds later passes through as a value outside the named ones.
  static_cast<Completion<AuthorizationStatus>*>(context)->succeed(
      static_cast<AuthorizationStatus>(status));
}

void subscriptionDone(void* context, bool canPlayCatalogContent,
                      const sonovel_mk_text* error) noexcept {
  auto* completion = static_cast<Completion<MusicSubscription>*>(context);
  if (error != nullptr) {
    completion->fail(copyText(*error));
  } else {
    completion->succeed(MusicSubscription{canPlayCatalogContent});
  }
}

void dataDone(void* context, const std::uint8_t* body, std::size_t size,
              const sonovel_mk_text* error) noexcept {
  auto* completion = static_cast<Completion<std::string>*>(context);
  if (error != nullptr) {
    completion->fail(copyText(*error));
  } else if (body == nullptr) {
    // A null body counts as an empty answer whatever size says, so the constructor below never
    // gets a null pointer.
    completion->succeed(std::string());
  } else {
    // The explicit size keeps zero bytes inside the body, where a C-string copy would stop.
    completion->succeed(std::string(reinterpret_cast<const char*>(body), size));
  }
}

using HistoryCall = void (*)(std::int64_t limit, void* context, sonovel_mk_songs_done done);

// The limit goes to the bridge as it is; zero and negative values are not filtered here.
asio::awaitable<std::vector<Song>> awaitHistory(Runtime& runtime, HistoryCall call,
                                                std::int64_t limit) {
  return awaitBridge<std::vector<Song>>(runtime,
                                        [call, limit](Completion<std::vector<Song>>* completion) {
                                          call(limit, completion, &songsDone);
                                        });
}

}  // namespace

asio::awaitable<std::vector<Song>> AppleCatalog::songs(std::vector<std::string> ids) {
  // This function is not a coroutine, so its parameter is gone before the request is awaited; the
  // lambda has to own the ids.
  return awaitBridge<std::vector<Song>>(
      runtime_, [ids = std::move(ids)](Completion<std::vector<Song>>* completion) {
        // The array is destroyed when this lambda returns, so the pointer to it is good only
        // during the bridge call.
        const std::vector<sonovel_mk_text> texts = borrowTexts(ids);
        sonovel_mk_catalog_songs(texts.data(), texts.size(), completion, &songsDone);
      });
}

AuthorizationStatus AppleAccount::currentStatus() const {
  return static_cast<AuthorizationStatus>(sonovel_mk_authorization_status());
}

asio::awaitable<AuthorizationStatus> AppleAccount::requestAuthorization() {
  return awaitBridge<AuthorizationStatus>(
      runtime_, [](Completion<AuthorizationStatus>* completion) {
        sonovel_mk_request_authorization(completion, &statusDone);
      });
}

asio::awaitable<MusicSubscription> AppleAccount::currentSubscription() {
  return awaitBridge<MusicSubscription>(runtime_, [](Completion<MusicSubscription>* completion) {
    sonovel_mk_current_subscription(completion, &subscriptionDone);
  });
}

asio::awaitable<std::string> AppleWebApi::data(DataRequest request) {
  return awaitBridge<std::string>(runtime_, [request = std::move(request)](
                                                Completion<std::string>* completion) {
    sonovel_mk_web_api_data(borrowText(request.path), borrowText(request.query),
                            static_cast<double>(request.timeout.count()), completion, &dataDone);
  });
}

asio::awaitable<std::vector<Song>> AppleHistory::recentlyPlayedSongs(std::int64_t limit) {
  return awaitHistory(runtime_, &sonovel_mk_recently_played_songs, limit);
}

asio::awaitable<std::vector<Song>> AppleHistory::librarySongsByPlayCount(std::int64_t limit) {
  return awaitHistory(runtime_, &sonovel_mk_library_songs_by_play_count, limit);
}

}  // namespace sonovel::apple
