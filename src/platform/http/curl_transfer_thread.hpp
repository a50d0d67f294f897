#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/curl_library.hpp"
#include "runtime/worker_thread.hpp"
#include "support/free_memory.hpp"

namespace sonovel::http {

// Limits of every transfer. Host-given addresses must never make the agent read a local file or
// speak another protocol, so only http and https are allowed, on redirects too. A transfer ends
// after kStallSeconds without data (or without a connection), and after kTimeoutSeconds in all,
// so that a server trickling a byte now and then cannot hold it for ever. The status of the
// response is not looked at: whatever body arrives is delivered (an image server may answer 404
// with a placeholder image).
struct TransferLimits {
  static constexpr const char* kProtocols = "http,https";
  static constexpr long kMaxRedirects = 5;
  static constexpr std::size_t kMaxBodyBytes = 20u << 20;  // 20 MiB
  static constexpr long kStallSeconds = 60;
  static constexpr long kTimeoutSeconds = 300;
  // A transfer that received this much gives the allocator's free memory back to the system as
  // it ends (however it ends), on the worker.
  static constexpr std::size_t kReturnMemoryAboveBytes = kLargeBlockBytes;
};

// Runs GET transfers with libcurl, all at once on one worker thread (curl_multi_poll), so a server
// that never answers holds up no other transfer. libcurl is loaded and set up on that thread, by
// the first transfer: the main thread never pays for it. Without a usable libcurl every transfer
// ends with none.
//
// While no transfer runs, the worker sleeps until start(), cancel() or the destructor wakes it; it
// never wakes on a timer, so an idle agent costs no CPU. The worker is started by the first
// start().
//
// start() and cancel() may be called from any thread. The destructor aborts the transfers still
// running, and those not yet begun, and destroys their callbacks on the destroying thread without
// calling them.
class CurlTransferThread {
 public:
  using Body = std::optional<std::vector<std::uint8_t>>;
  // Called once, on the worker thread, with the body or none on any failure; never for a transfer
  // cancelled before it ended.
  using Done = std::function<void(Body)>;
  // The worker thread's name (at most 15 characters, the kernel's limit).
  static constexpr const char* kWorkerName = "artwork-http";

  CurlTransferThread();
  ~CurlTransferThread();
  CurlTransferThread(const CurlTransferThread&) = delete;
  CurlTransferThread& operator=(const CurlTransferThread&) = delete;

  // Queues a transfer; answers its number, for cancel().
  std::uint64_t start(std::string url, Done done);
  // Ends transfer `id` without calling its callback, if it has not ended: its handle leaves the
  // multi handle (closing its connection, which an unfinished transfer leaves unusable) and its
  // body so far is freed, as soon as the worker gets to it.
  void cancel(std::uint64_t id);

 private:
  struct Transfer;
  struct EasyCleanup {
    const CurlLibrary* curl;
    void operator()(CURL* easy) const noexcept;
  };

  // Worker thread only: loads and sets up libcurl, once; false when it cannot be used.
  bool setUp();
  // Worker thread only, while no transfer is queued: drives the transfers and waits for them, or
  // for `wakeFd`.
  void pump(int wakeFd);
  // Worker thread only: hands a queued transfer to libcurl, or ends it at once when it cannot;
  // once closing, keeps it for the destructor instead.
  void begin(std::unique_ptr<Transfer> transfer);
  // Worker thread only: lets transfer `id` go, if it runs.
  void abandon(std::uint64_t id);
  // Worker thread only: ends the transfers libcurl has finished.
  void finishCompleted();
  static void finish(Transfer& transfer, Body body) noexcept;
  // Worker thread only: lets an ended transfer go, and gives the memory of a large one back.
  static void release(std::unique_ptr<Transfer> transfer) noexcept;

  std::atomic<std::uint64_t> nextId_{1};
  // Worker thread; after it ends, the destructor. None until set up, or when libcurl is unusable.
  bool setUpTried_ = false;
  const CurlLibrary* curl_ = nullptr;
  CURLM* multi_ = nullptr;
  // Worker thread; after it ends, the destructor.
  std::map<CURL*, std::unique_ptr<Transfer>> running_;
  std::vector<std::unique_ptr<Transfer>> notBegun_;
  std::atomic<bool> closing_{false};
  WorkerThread worker_;
};

}  // namespace sonovel::http
