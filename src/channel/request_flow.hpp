#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace sonovel {

class Output;

// The requests the reader has taken in and the agent has not answered yet, queued or in
// progress, so that a host writing faster than the agent answers (or not reading its answers at
// all) fills the pipe and has its own writes block, as a pipe does, instead of filling the
// agent's memory. The reader admits each request it hands over and gets a ticket for it, which
// goes with the request. Two things count: the request itself, from its admission until its
// ticket is released (a command that waits releases it once its reply has gone to the output;
// one answered at once when serve() returns, its reply in the output's batch of that run; a
// request dropped for want of memory, or the agent going, with its ticket); and the bytes of its
// line, only while it waits in the main loop's queue, given back when serving starts it
// (startServing), so that one long request that waits does not stop the reader reading the
// requests after it. Before each batch the reader checks that at most kMaxWaitingRequests
// requests and kMaxWaitingBytes bytes are counted; past either it waits until half as many are,
// so that it is woken once, not with every reply. It waits too while more than
// Output::kMaxWaitingBytes of lines wait to be written to a host that does not read. Safe from
// any thread.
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

    // Serving starts the request: its line's bytes are given back, the request still counts.
    void startServing() noexcept;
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
  // Serving starts a batch of requests, all admitted to one flow: startServing for each ticket,
  // under one lock.
  static void startServing(std::vector<Ticket>& tickets) noexcept;
  // The reader: blocks while too many requests are held, or the output has too much waiting.
  void waitForRoom() const;

 private:
  friend struct RequestFlowTestSeam;

  void given(std::size_t requests, std::size_t bytes) noexcept;

  const Output* output_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  mutable bool waiting_ = false;  // the reader waits for room
  std::size_t requests_ = 0;
  std::size_t bytes_ = 0;
};

// Reads the flow's counts, for tests only. Safe from any thread.
struct RequestFlowTestSeam {
  // Requests admitted whose tickets are still held.
  static std::size_t waitingRequests(const RequestFlow& flow) {
    std::lock_guard guard(flow.lock_);
    return flow.requests_;
  }
};

}  // namespace sonovel
