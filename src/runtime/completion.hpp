#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"

// The one way a coroutine on the main thread waits for an operation that ends elsewhere (a job
// on a worker thread, a transfer, a call into the system whose callback comes on a thread of its
// own): awaitCompletion hands the operation a Completion, and the coroutine resumes on the main
// thread with what the completion carries, or at once when its task is cancelled.

namespace sonovel {

// The value a completion carries for an operation that answers nothing.
struct Nothing {};

template <class T>
using Carried = std::conditional_t<std::is_void_v<T>, Nothing, T>;

namespace detail {

// The waiting coroutine's handler, type-erased; touched on the main thread only.
template <class T>
class PendingResume {
 public:
  virtual ~PendingResume() = default;
  // Resumes the coroutine with the outcome, unless it was resumed already.
  virtual void resume(std::exception_ptr error, Carried<T> value) = 0;
  virtual bool waiting() const = 0;
};

template <class T, class Handler>
class HeldResume final : public PendingResume<T> {
 public:
  explicit HeldResume(Handler handler) : handler_(std::move(handler)) {}
  void resume(std::exception_ptr error, Carried<T> value) override {
    if (!handler_) return;
    Handler handler = std::move(*handler_);
    handler_.reset();
    if constexpr (std::is_void_v<T>) {
      std::move(handler)(error);
    } else {
      std::move(handler)(error, std::move(value));
    }
  }
  bool waiting() const override { return handler_.has_value(); }

 private:
  std::optional<Handler> handler_;
};

}  // namespace detail

// How an operation hands its outcome back to the coroutine that awaits it. Copyable; succeed()
// and fail() may be called from any thread. The first call counts: the coroutine resumes with it
// on the main thread, through Runtime::post, unless its task was cancelled first; later calls are
// dropped. What the coroutine waits on stays held until the first call, or until every copy is
// gone: then the coroutine is destroyed unresumed where the last copy goes (an operation that is
// abandoned with its owner, like a transfer queued when the loader goes).
template <class T>
class Completion {
 public:
  Completion(Runtime& runtime, std::shared_ptr<detail::PendingResume<T>> pending)
      : runtime_(&runtime), pending_(std::move(pending)) {}

  void succeed(Carried<T> value = {}) const { finish(nullptr, std::move(value)); }
  void fail(std::exception_ptr error) const { finish(std::move(error), Carried<T>{}); }

 private:
  void finish(std::exception_ptr error, Carried<T> value) const {
    // The outcome moves to the main thread whole: nothing of it stays on the calling thread.
    runtime_->post(
        [pending = pending_, error = std::move(error), value = std::move(value)]() mutable {
          pending->resume(std::move(error), std::move(value));
        });
  }

  Runtime* runtime_;
  std::shared_ptr<detail::PendingResume<T>> pending_;
};

// What the operation does when its waiter is cancelled: lets the operation go (aborts a transfer,
// for one), on the main thread, at once. May be empty: the operation then runs to its end and its
// outcome is dropped.
using CancelOperation = std::function<void()>;

// Starts an operation by calling `start` with its Completion, on the main thread, and waits for
// it: resumes on the main thread with the value the completion carries, or throws the exception
// it failed with. Cancellable like a sleep: when the calling coroutine's task is cancelled, the
// CancelOperation `start` returned runs at once, and the coroutine resumes at the next turn of
// the loop by throwing asio::system_error(operation_aborted), so none of its code after the wait
// runs; the operation's outcome, should it still come, is dropped. Carried<T> must be
// default-constructible and copyable. Pass a named function: gcc 12 destroys a lambda temporary
// inside a co_await expression twice.
template <class T>
asio::awaitable<T> awaitCompletion(Runtime& runtime,
                                   std::function<CancelOperation(Completion<T>)> start) {
  using Signature = std::conditional_t<std::is_void_v<T>, void(std::exception_ptr),
                                       void(std::exception_ptr, Carried<T>)>;
  return asio::async_initiate<decltype(asio::use_awaitable), Signature>(
      [&runtime](auto handler, std::function<CancelOperation(Completion<T>)> start) {
        using Handler = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::shared_ptr<detail::PendingResume<T>> pending =
            std::make_shared<detail::HeldResume<T, Handler>>(std::move(handler));
        CancelOperation cancel;
        try {
          cancel = start(Completion<T>(runtime, pending));
        } catch (...) {
          // An operation that cannot even begin (no thread or descriptor to be had for it): the
          // caller resumes with the failure, since nothing may leave an initiation.
          Completion<T>(runtime, pending).fail(std::current_exception());
          return;
        }
        if (!slot.is_connected()) return;
        // The slot keeps the handler only as long as the coroutine waits: once resumed, a late
        // cancellation finds it gone and does nothing.
        slot.assign([&runtime, weak = std::weak_ptr(pending),
                     cancel = std::move(cancel)](asio::cancellation_type) mutable {
          std::shared_ptr<detail::PendingResume<T>> waiting = weak.lock();
          if (!waiting || !waiting->waiting()) return;
          if (cancel) std::exchange(cancel, nullptr)();
          runtime.post([waiting] {
            waiting->resume(
                std::make_exception_ptr(std::system_error(asio::error::operation_aborted)),
                Carried<T>{});
          });
        });
      },
      asio::use_awaitable, std::move(start));
}

template <class T>
asio::awaitable<T> Runtime::offload(std::function<T()>&& job) {
  std::function<CancelOperation(Completion<T>)> start =
      [this, job = std::move(job)](Completion<T> done) mutable -> CancelOperation {
    try {
      runInBackground([job = std::move(job), done]() mutable {
        std::exception_ptr failure;
        try {
          done.succeed(job());
          return;
        } catch (...) {
          failure = std::current_exception();
        }
        done.fail(std::move(failure));
      });
    } catch (...) {
      // No worker (no thread or descriptor to be had): the caller resumes with the failure.
      done.fail(std::current_exception());
    }
    return nullptr;
  };
  return awaitCompletion<T>(*this, std::move(start));
}

}  // namespace sonovel
