#include "platform/http/received_body.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace sonovel::http {

namespace {

// The first mapping: most artwork fits; larger bodies double it.
constexpr std::size_t kFirstCapacity = 256u << 10;

}  // namespace

bool ReceivedBody::append(const char* data, std::size_t length) {
  if (length == 0) return true;
  if (length > capacity_ - size_) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_;
    while (capacity - size_ < length) capacity *= 2;
    capacity = (capacity + page - 1) / page * page;
    void* mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
    if (mapped == MAP_FAILED) return false;
    const std::size_t kept = size_;
    if (kept > 0) std::memcpy(mapped, data_, kept);
    release();
    data_ = static_cast<std::uint8_t*>(mapped);
    size_ = kept;
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, data, length);
  size_ += length;
  return true;
}

std::vector<std::uint8_t> ReceivedBody::take() {
  std::vector<std::uint8_t> bytes(data_, data_ + size_);
  release();
  return bytes;
}

void ReceivedBody::release() noexcept {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace sonovel::http
