#include "runtime/owned_task.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace sonovel {

OwnedTask::OwnedTask(asio::any_io_executor executor, asio::awaitable<void> task)
    : state_(std::make_shared<State>()) {
  // The completion handler holds the state, so the signal, and the cancellation state asio keeps
  // in memory of the signal's slot, outlive the coroutine even when this handle goes first.
  asio::co_spawn(
      std::move(executor), std::move(task),
      asio::bind_cancellation_slot(state_->signal.slot(),
                                   [state = state_](std::exception_ptr) { state->ended = true; }));
}

OwnedTask& OwnedTask::operator=(OwnedTask&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
  }
  return *this;
}

void OwnedTask::reset() noexcept {
  std::shared_ptr<State> state = std::move(state_);
  if (state && !state->ended) state->signal.emit(asio::cancellation_type::all);
}

bool OwnedTask::running() const noexcept {
  return state_ && !state_->ended;
}

void OwnedTasks::start(asio::any_io_executor executor, asio::awaitable<void> task) {
  // Ended tasks go first, so the list holds no more than those in flight and the one starting.
  std::erase_if(tasks_, [](const OwnedTask& t) { return !t.running(); });
  // Made before the list changes: it may run up to its first wait at once.
  OwnedTask started(std::move(executor), std::move(task));
  tasks_.push_back(std::move(started));
}

std::size_t OwnedTasks::running() const {
  std::size_t count = 0;
  for (const OwnedTask& task : tasks_) count += task.running() ? 1 : 0;
  return count;
}

asio::awaitable<void> stopIfCancelled() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw std::system_error(asio::error::operation_aborted);
  }
}

}  // namespace sonovel
