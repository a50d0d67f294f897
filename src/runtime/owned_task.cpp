#include "runtime/owned_task.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <system_error>
#include <utility>

namespace sonovel {

OwnedTask::OwnedTask(asio::any_io_executor executor, asio::awaitable<void> task,
                     std::function<void()> ended)
    : state_(std::make_shared<State>()) {
  // The completion handler holds the state, so the signal, and the cancellation state asio keeps
  // in memory of the signal's slot, outlive the coroutine even when this handle goes first.
  asio::co_spawn(
      std::move(executor), std::move(task),
      asio::bind_cancellation_slot(state_->signal.slot(),
                                   [state = state_, ended = std::move(ended)](std::exception_ptr) {
                                     state->ended = true;
                                     if (ended) ended();
                                   }));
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
  const std::uint64_t id = next_++;
  // A task may run to its end at once, before it is listed: its end then finds nothing to let go,
  // and it is not listed.
  OwnedTask started(std::move(executor), std::move(task), [tasks = std::weak_ptr(tasks_), id] {
    if (std::shared_ptr<Running> running = tasks.lock()) running->erase(id);
  });
  if (started.running()) tasks_->emplace(id, std::move(started));
}

asio::awaitable<void> stopIfCancelled() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw std::system_error(asio::error::operation_aborted);
  }
}

}  // namespace sonovel
