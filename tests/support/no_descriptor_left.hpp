#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

// The sanitizers' own checks need descriptors (UBSan's check of a virtual call opens a pipe to
// probe the memory), so under them a process without any reports errors of its own: tests of
// running out skip there. The sanitizer build instruments with AddressSanitizer and UBSan together.
#if defined(__SANITIZE_ADDRESS__)
#define SONOVEL_SANITIZER_NEEDS_DESCRIPTORS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONOVEL_SANITIZER_NEEDS_DESCRIPTORS 1
#endif
#endif

namespace sonovel::test {

#if defined(SONOVEL_SANITIZER_NEEDS_DESCRIPTORS)
inline constexpr bool kSanitizerNeedsDescriptors = true;
#else
inline constexpr bool kSanitizerNeedsDescriptors = false;
#endif

// While it lives, the process has no descriptor left to open: every free number below the limit
// is taken by /dev/null, and the limit is lowered to just above the highest one open, so that
// pipe(), socket(), eventfd() and open() fail with EMFILE. The destructor gives everything back.
// For a test of what the agent does when a resource cannot be had; single-threaded moments only
// (other threads of the test opening descriptors would fail too).
class NoDescriptorLeft {
 public:
  NoDescriptorLeft() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 2;
    for (int fd = 0; fd < 65536 && fd < static_cast<int>(saved_.rlim_cur); ++fd) {
      if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  ~NoDescriptorLeft() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoDescriptorLeft(const NoDescriptorLeft&) = delete;
  NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// The number of descriptors the process has open.
inline int openDescriptors() {
  int count = 0;
  for (int fd = 0; fd < 65536; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) ++count;
  }
  return count;
}

}  // namespace sonovel::test
