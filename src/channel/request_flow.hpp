#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace sonovel {

class Output;

// The requests the reader has taken in and the agent has not answered yet, queued or in
// progress, so that a host writing faster than the agent answers (or not reading its answers at
// all) fills the pipe and has its own writes block, as a pipe does, instead of filling the
// agent's memory. The reader admits each request it hands over and gets a ticket for it; the
// ticket goes with the request and, released once its reply has been handed to the output (or
// the request is dropped: no memory, the agent going), lets the reader read on. Before each batch
// the reader checks that at most kMaxWaitingRequests requests and kMaxWaitingBytes bytes of their
// lines are held; past either it waits until half as many are, so that it is woken once, not with
// every reply. It waits too while more than Output::kMaxWaitingBytes of lines wait to be written
// to a host that does not read. Safe from any thread.
class RequestFlow {
 public:
  static constexpr std::size_t kMaxWaitingRequests = 1024;
  static constexpr std::size_t kMaxWaitingBytes = 1u << 20;  // 1 MiB of request lines

  // One admitted request's place in the flow, given back when the ticket goes. Move-only; an
  // empty ticket (default) holds nothing.
  class Ticket {
   public:
    Ticket() = default;
    ~Ticket() { release(); }
    Ticket(Ticket&& other) noexcept : flow_(other.flow_), bytes_(other.bytes_) {
      other.flow_ = nullptr;
    }
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    // Gives the place back now; nothing once given.
    void release() noexcept;

   private:
    friend class RequestFlow;
    Ticket(RequestFlow* flow, std::size_t bytes) : flow_(flow), bytes_(bytes) {}
    RequestFlow* flow_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // `output`, when given, is where the replies go: the reader waits for it too.
  explicit RequestFlow(const Output* output = nullptr) : output_(output) {}
  RequestFlow(const RequestFlow&) = delete;
  RequestFlow& operator=(const RequestFlow&) = delete;

  // The reader takes in a request read from a line of `bytes` bytes (its line feed included).
  Ticket admit(std::size_t bytes);
  // The reader: blocks while too many requests are held, or the output has too much waiting.
  void waitForRoom() const;

 private:
  friend struct RequestFlowTestSeam;

  void given(std::size_t bytes) noexcept;

  const Output* output_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  mutable bool waiting_ = false;  // the reader waits for room
  std::size_t requests_ = 0;
  std::size_t bytes_ = 0;
  std::uint64_t answered_ = 0;
};

// Reads the flow's counts, for tests only. Safe from any thread.
struct RequestFlowTestSeam {
  // Requests admitted whose tickets are still held.
  static std::size_t waitingRequests(const RequestFlow& flow) {
    std::lock_guard guard(flow.lock_);
    return flow.requests_;
  }
  // Requests whose tickets have been given back so far.
  static std::uint64_t answeredRequests(const RequestFlow& flow) {
    std::lock_guard guard(flow.lock_);
    return flow.answered_;
  }
};

}  // namespace sonovel
