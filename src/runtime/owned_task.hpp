#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

namespace sonovel {

// One coroutine that belongs to an object: started on the main thread, and cancelled when the
// handle is reset, replaced or destroyed. Cancelling emits the coroutine's cancellation slot; a
// runtime sleep or an offloaded job it waits on then ends with asio::error::operation_aborted
// (see Runtime), so the coroutine unwinds by exception and none of its code after that wait runs.
// Hence a coroutine owned this way may be a member function of its owner and use `this` freely
// after every wait that honours cancellation, as every runtime sleep and every wait written with
// awaitCompletion do (an offloaded job, an artwork fetch, a bridge call). After a wait that does
// not end by exception when cancelled (its error taken as a code, as with asio::redirect_error,
// or every exception caught around it), it calls stopIfCancelled() before touching its owner.
//
// Declare the handle after everything the coroutine uses, so that it goes first. The signal the
// coroutine listens to stays alive until the coroutine ends, however early the handle goes.
// Exceptions that end the coroutine are dropped, as with asio::detached.
//
// Not thread-safe; call from the main thread only.
class OwnedTask {
 public:
  OwnedTask() = default;
  // Starts `task` on `executor`; it runs up to its first wait at once when called from the loop.
  // `ended`, if given, is called on the main thread when the task ends, however it ends.
  OwnedTask(asio::any_io_executor executor, asio::awaitable<void> task,
            std::function<void()> ended = nullptr);
  ~OwnedTask() { reset(); }
  OwnedTask(OwnedTask&& other) noexcept = default;
  // Cancels the task held so far, then takes over `other`'s.
  OwnedTask& operator=(OwnedTask&& other) noexcept;
  OwnedTask(const OwnedTask&) = delete;
  OwnedTask& operator=(const OwnedTask&) = delete;

  // Cancels the task, if one is held and still running, and lets it go.
  void reset() noexcept;
  // Whether a task is held and has not ended yet.
  bool running() const noexcept;

 private:
  struct State {
    asio::cancellation_signal signal;
    bool ended = false;
  };
  std::shared_ptr<State> state_;
};

// Coroutines that belong to one object together (the requests an agent serves): each started runs
// as an OwnedTask, and all still running are cancelled when the group goes. One that ends is let
// go at once, with what it held (a burst of requests leaves nothing behind once served).
// Not thread-safe; call from the main thread only.
class OwnedTasks {
 public:
  OwnedTasks() = default;
  OwnedTasks(const OwnedTasks&) = delete;
  OwnedTasks& operator=(const OwnedTasks&) = delete;

  // Starts `task` on `executor`, as OwnedTask does.
  void start(asio::any_io_executor executor, asio::awaitable<void> task);

 private:
  friend struct OwnedTasksTestSeam;

  using Running = std::unordered_map<std::uint64_t, OwnedTask>;
  // Shared with each task's end, which finds it gone once the group is.
  std::shared_ptr<Running> tasks_ = std::make_shared<Running>();
  std::uint64_t next_ = 0;
};

// Reads what a group of tasks holds, for tests only.
struct OwnedTasksTestSeam {
  // How many of the tasks started have not ended yet.
  static std::size_t running(const OwnedTasks& tasks) { return tasks.tasks_->size(); }
};

// Ends the calling coroutine, throwing asio::system_error(operation_aborted), when the task that
// runs it has been cancelled. For use right after a wait that does not honour cancellation.
asio::awaitable<void> stopIfCancelled();

}  // namespace sonovel
