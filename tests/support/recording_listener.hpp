#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "music/engine_listener.hpp"
#include "music/readings.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// Readable failures for the values the engine reports (gtest finds these beside the types).
inline void PrintTo(const StateSnapshot& s, std::ostream* os) {
  *os << "{playing " << s.playing << ", position " << s.position << ", duration " << s.duration
      << ", nowId " << (s.nowId ? "\"" + *s.nowId + "\"" : std::string("none")) << "}";
}

namespace test {

// A confirmed start: the player stood at `target` at wall-clock `atMs`.
struct StartedReport {
  double atMs = 0;
  double target = 0;
  bool operator==(const StartedReport&) const = default;
};

// A command of the system's, passed on.
struct RemoteReport {
  RemoteAction action = RemoteAction::toggle;
  std::optional<double> position = std::nullopt;
  bool operator==(const RemoteReport&) const = default;
};

// One report, as the engine gave it, and the runtime's monotonic time when it came.
struct Recorded {
  template <class T>
  Recorded(T report, MonoTime at) : report(std::in_place_type<T>, std::move(report)), at(at) {}

  std::variant<StateSnapshot, StartedReport, RemoteReport> report;
  MonoTime at;
};

// Keeps every report of the engine in order, typed, with the time of each. Reports may come from
// any thread, as the listener's interface allows (the list is locked); the time is read from
// `clock`, so a report from another thread wants a clock that may be read there. Reading the
// reports is for the test's thread.
class RecordingListener final : public EngineListener {
 public:
  explicit RecordingListener(const Runtime& clock) : clock_(clock) {}
  RecordingListener(const RecordingListener&) = delete;
  RecordingListener& operator=(const RecordingListener&) = delete;

  void stateChanged(const StateSnapshot& snapshot) const override { record(snapshot); }
  void started(double atMs, double target) const override { record(StartedReport{atMs, target}); }
  void remote(RemoteAction action, std::optional<double> position) const override {
    record(RemoteReport{action, position});
  }

  // Every report so far, in order.
  std::vector<Recorded> all() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // The reports of one kind, in order.
  std::vector<StateSnapshot> states() const { return only<StateSnapshot>(); }
  std::vector<StartedReport> starts() const { return only<StartedReport>(); }
  std::vector<RemoteReport> remotes() const { return only<RemoteReport>(); }
  // When the state reports came: statesAt()[i] is the time of states()[i].
  std::vector<MonoTime> statesAt() const {
    std::vector<MonoTime> times;
    for (const Recorded& r : all()) {
      if (std::holds_alternative<StateSnapshot>(r.report)) times.push_back(r.at);
    }
    return times;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return reports_.size();
  }
  bool empty() const { return size() == 0; }
  void clear() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }

 private:
  template <class T>
  std::vector<T> only() const {
    std::vector<T> found;
    for (const Recorded& r : all()) {
      if (const T* report = std::get_if<T>(&r.report)) found.push_back(*report);
    }
    return found;
  }
  template <class T>
  void record(T report) const {
    const MonoTime at = clock_.monoNow();
    std::lock_guard lock(mutex_);
    reports_.emplace_back(std::move(report), at);
  }

  const Runtime& clock_;
  mutable std::mutex mutex_;
  mutable std::vector<Recorded> reports_;
};

inline void PrintTo(const StartedReport& r, std::ostream* os) {
  *os << "{started at " << r.atMs << " ms at " << r.target << " s}";
}

inline void PrintTo(const RemoteReport& r, std::ostream* os) {
  *os << "{remote " << static_cast<int>(r.action);
  if (r.position) *os << " at " << *r.position;
  *os << "}";
}

}  // namespace test
}  // namespace sonovel
