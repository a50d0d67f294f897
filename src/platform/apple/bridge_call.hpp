#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/service_error.hpp"
#include "runtime/runtime.hpp"

namespace sonovel::apple {

// The value a completion carries for an operation that answers nothing.
struct Nothing {};

template <class T>
using Carried = std::conditional_t<std::is_void_v<T>, Nothing, T>;

// One asynchronous bridge call in flight: the context pointer handed to the C function. The C
// callback ends it with succeed() or fail(), exactly once; that deletes it and resumes the
// waiting coroutine through runtime.post, so the coroutine always continues inside the main
// loop, whichever way the callback reached the main thread.
// Not thread-safe; end it on the main thread.
template <class T>
class Completion {
 public:
  using Resume = std::function<void(std::exception_ptr, Carried<T>)>;

  Completion(Runtime& runtime, Resume resume) : runtime_(runtime), resume_(std::move(resume)) {}

  void succeed(Carried<T> value) { finish(nullptr, std::move(value)); }
  void fail(std::string text) {
    finish(std::make_exception_ptr(ServiceError(std::move(text))), Carried<T>{});
  }

 private:
  void finish(std::exception_ptr error, Carried<T> value) {
    std::unique_ptr<Completion> self(this);
    runtime_.post([resume = std::move(resume_), error, value = std::move(value)]() mutable {
      resume(error, std::move(value));
    });
  }

  Runtime& runtime_;
  Resume resume_;
};

// An awaitable that calls `start` with a new completion when it is awaited and resumes with what
// the completion carries. `start` must hand the completion to exactly one bridge call.
template <class T>
asio::awaitable<T> awaitBridge(Runtime& runtime, std::function<void(Completion<T>*)> start) {
  using Start = std::function<void(Completion<T>*)>;
  if constexpr (std::is_void_v<T>) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [&runtime](auto handler, Start start) {
          auto resume = std::make_shared<decltype(handler)>(std::move(handler));
          start(new Completion<T>(runtime, [resume](std::exception_ptr error, Nothing) {
            std::move (*resume)(error);
          }));
        },
        asio::use_awaitable, std::move(start));
  } else {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
        [&runtime](auto handler, Start start) {
          auto resume = std::make_shared<decltype(handler)>(std::move(handler));
          start(new Completion<T>(runtime, [resume](std::exception_ptr error, T value) {
            std::move (*resume)(error, std::move(value));
          }));
        },
        asio::use_awaitable, std::move(start));
  }
}

}  // namespace sonovel::apple
