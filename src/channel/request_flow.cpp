#include "channel/request_flow.hpp"

#include "channel/output.hpp"

namespace sonovel {

RequestFlow::Ticket& RequestFlow::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    flow_ = other.flow_;
    bytes_ = other.bytes_;
    other.flow_ = nullptr;
  }
  return *this;
}

void RequestFlow::Ticket::startServing() noexcept {
  if (flow_ == nullptr || bytes_ == 0) return;
  flow_->given(0, bytes_);
  bytes_ = 0;
}

void RequestFlow::startServing(std::vector<Ticket>& tickets) noexcept {
  RequestFlow* flow = nullptr;
  std::size_t bytes = 0;
  for (Ticket& ticket : tickets) {
    if (ticket.flow_ == nullptr) continue;
    flow = ticket.flow_;
    bytes += ticket.bytes_;
    ticket.bytes_ = 0;
  }
  if (flow != nullptr && bytes > 0) flow->given(0, bytes);
}

void RequestFlow::Ticket::release() noexcept {
  if (flow_ == nullptr) return;
  flow_->given(1, bytes_);
  flow_ = nullptr;
}

RequestFlow::Ticket RequestFlow::admit(std::size_t bytes) {
  std::lock_guard guard(lock_);
  ++requests_;
  bytes_ += bytes;
  return Ticket(this, bytes);
}

namespace {

// Where a reader that had to wait reads on.
constexpr std::size_t kResumeRequests = RequestFlow::kMaxWaitingRequests / 2;
constexpr std::size_t kResumeBytes = RequestFlow::kMaxWaitingBytes / 2;

}  // namespace

void RequestFlow::given(std::size_t requests, std::size_t bytes) noexcept {
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    requests_ -= requests;
    bytes_ -= bytes;
    wake = waiting_ && requests_ <= kResumeRequests && bytes_ <= kResumeBytes;
  }
  if (wake) changed_.notify_all();
}

void RequestFlow::waitForRoom() const {
  {
    std::unique_lock guard(lock_);
    if (requests_ > kMaxWaitingRequests || bytes_ > kMaxWaitingBytes) {
      waiting_ = true;
      changed_.wait(guard,
                    [&] { return requests_ <= kResumeRequests && bytes_ <= kResumeBytes; });
      waiting_ = false;
    }
  }
  if (output_ != nullptr) output_->waitForRoom();
}

}  // namespace sonovel
