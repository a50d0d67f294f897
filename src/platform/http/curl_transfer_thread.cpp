#include "platform/http/curl_transfer_thread.hpp"

#include <poll.h>

#include <limits>

#include "platform/http/received_body.hpp"
#include "support/free_memory.hpp"

namespace sonovel::http {

namespace {

// The longest the worker sleeps: start(), cancel() and the destructor wake it through the worker's
// wake-up descriptor, and while transfers run libcurl shortens the wait to its own next time-out.
constexpr int kIdleWaitMs = std::numeric_limits<int>::max();

bool initCurlOnce(const CurlLibrary& curl) {
  // libcurl's global state is set up once for the process and never torn down: transfers may
  // still be ending in other objects' destructors at exit.
  static const CURLcode result = curl.global_init(CURL_GLOBAL_DEFAULT);
  return result == CURLE_OK;
}

}  // namespace

struct CurlTransferThread::Transfer {
  std::uint64_t id = 0;
  std::string url;
  Done done;
  std::unique_ptr<CURL, EasyCleanup> easy{nullptr, EasyCleanup{nullptr}};
  ReceivedBody body;
  // How many bytes the body has received; kept when the body is handed on.
  std::size_t received = 0;
  bool tooLarge = false;
};

void CurlTransferThread::EasyCleanup::operator()(CURL* easy) const noexcept {
  curl->easy_cleanup(easy);
}

namespace {

// The size may be unknown up front (no Content-Length, or a server that lies), so the cap is
// enforced here as well as through CURLOPT_MAXFILESIZE_LARGE.
template <class Transfer>
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (length > TransferLimits::kMaxBodyBytes - transfer.body.size()) {
    transfer.tooLarge = true;
    return 0;  // aborts the transfer
  }
  if (!transfer.body.append(data, length)) return 0;
  transfer.received = transfer.body.size();
  return length;
}

template <class Transfer>
bool configure(const CurlLibrary& curl, CURL* easy, Transfer& transfer) {
  const auto set = [&curl, easy](CURLoption option, auto value) {
    return curl.easy_setopt(easy, option, value) == CURLE_OK;
  };
  // Every option matters for safety, so a libcurl that refuses one gets no transfer at all.
  return set(CURLOPT_URL, transfer.url.c_str()) &&
         set(CURLOPT_PROTOCOLS_STR, TransferLimits::kProtocols) &&
         set(CURLOPT_REDIR_PROTOCOLS_STR, TransferLimits::kProtocols) &&
         set(CURLOPT_FOLLOWLOCATION, 1L) && set(CURLOPT_MAXREDIRS, TransferLimits::kMaxRedirects) &&
         set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(TransferLimits::kMaxBodyBytes)) &&
         set(CURLOPT_CONNECTTIMEOUT, TransferLimits::kStallSeconds) &&
         // Below one byte per second for kStallSeconds: no data.
         set(CURLOPT_LOW_SPEED_LIMIT, 1L) &&
         set(CURLOPT_LOW_SPEED_TIME, TransferLimits::kStallSeconds) &&
         set(CURLOPT_TIMEOUT, TransferLimits::kTimeoutSeconds) &&
         // Signals would reach whichever thread of the agent; the threaded resolver needs none.
         set(CURLOPT_NOSIGNAL, 1L) &&
         // Some image hosts refuse requests that carry no user agent.
         set(CURLOPT_USERAGENT, "Sonovel") && set(CURLOPT_WRITEFUNCTION, &appendBody<Transfer>) &&
         set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
}

}  // namespace

void CurlTransferThread::release(std::unique_ptr<Transfer> transfer) noexcept {
  const std::size_t received = transfer->received;
  transfer.reset();
  // The body's own memory has gone back already (ReceivedBody); what libcurl took for a large
  // transfer, and what the allocator kept of bodies handed on and freed since, follow it.
  if (received >= TransferLimits::kReturnMemoryAboveBytes) returnFreeMemory();
}

void CurlTransferThread::finish(Transfer& transfer, Body body) noexcept {
  // An exception must not end the worker, which serves every other transfer.
  try {
    transfer.done(std::move(body));
  } catch (...) {
  }
}

CurlTransferThread::CurlTransferThread()
    : worker_(kWorkerName, [this](int wakeFd) { pump(wakeFd); }) {}

CurlTransferThread::~CurlTransferThread() {
  // Transfers still queued reach begin() once more and are kept, not begun.
  closing_.store(true);
  worker_.stop();
  // The worker has ended: what it left is ours now. Removing a handle closes its connection.
  for (auto& [easy, transfer] : running_) curl_->multi_remove_handle(multi_, easy);
  running_.clear();
  notBegun_.clear();
  if (multi_) curl_->multi_cleanup(multi_);
}

std::uint64_t CurlTransferThread::start(std::string url, Done done) {
  auto transfer = std::make_shared<std::unique_ptr<Transfer>>(std::make_unique<Transfer>());
  const std::uint64_t id = nextId_.fetch_add(1);
  (*transfer)->id = id;
  (*transfer)->url = std::move(url);
  (*transfer)->done = std::move(done);
  worker_.post([this, transfer] { begin(std::move(*transfer)); });
  return id;
}

void CurlTransferThread::cancel(std::uint64_t id) {
  worker_.post([this, id] { abandon(id); });
}

bool CurlTransferThread::setUp() {
  // One attempt only: a libcurl that failed to load or set up fails the same way again.
  if (!setUpTried_) {
    setUpTried_ = true;
    const CurlLibrary* curl = CurlLibrary::load();
    if (curl && initCurlOnce(*curl)) {
      multi_ = curl->multi_init();
      if (multi_) curl_ = curl;
    }
  }
  return multi_ != nullptr;
}

void CurlTransferThread::pump(int wakeFd) {
  if (!multi_) {
    // No libcurl: only the wake-up is waited for.
    pollfd wakeUp{wakeFd, POLLIN, 0};
    ::poll(&wakeUp, 1, -1);
    return;
  }
  int stillRunning = 0;
  curl_->multi_perform(multi_, &stillRunning);
  finishCompleted();
  curl_waitfd wakeUp{wakeFd, CURL_WAIT_POLLIN, 0};
  curl_->multi_poll(multi_, &wakeUp, 1, kIdleWaitMs, nullptr);
}

void CurlTransferThread::begin(std::unique_ptr<Transfer> transfer) {
  if (closing_.load()) {
    notBegun_.push_back(std::move(transfer));
    return;
  }
  if (!setUp()) {
    finish(*transfer, std::nullopt);
    return;
  }
  transfer->easy = std::unique_ptr<CURL, EasyCleanup>(curl_->easy_init(), EasyCleanup{curl_});
  CURL* easy = transfer->easy.get();
  if (!easy || !configure(*curl_, easy, *transfer) ||
      curl_->multi_add_handle(multi_, easy) != CURLM_OK) {
    finish(*transfer, std::nullopt);
    return;
  }
  running_.emplace(easy, std::move(transfer));
}

void CurlTransferThread::abandon(std::uint64_t id) {
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->second->id != id) continue;
    // Removed before it finished, the handle leaves its connection closed; the transfer, its
    // handle, its body so far and its callback go with it.
    curl_->multi_remove_handle(multi_, it->first);
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    running_.erase(it);
    release(std::move(transfer));
    return;
  }
}

void CurlTransferThread::finishCompleted() {
  int left = 0;
  while (CURLMsg* message = curl_->multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    auto found = running_.find(message->easy_handle);
    if (found == running_.end()) continue;
    const bool ok = message->data.result == CURLE_OK && !found->second->tooLarge;
    auto transfer = std::move(found->second);
    running_.erase(found);
    curl_->multi_remove_handle(multi_, transfer->easy.get());
    Body body;
    try {
      if (ok) body = transfer->body.take();
    } catch (const std::bad_alloc&) {
      // No memory to hand the body on: the download fails.
    }
    finish(*transfer, std::move(body));
    release(std::move(transfer));
  }
}

}  // namespace sonovel::http
