#pragma once

#include <memory>

#include "platform/artwork_source.hpp"
#include "runtime/runtime.hpp"

namespace sonovel::http {

class CurlTransferThread;

// Downloads artwork with libcurl: http and https only (redirects too, at most 5 of them), bodies
// up to 20 MiB, whatever the HTTP status (a placeholder image may come with 404), ended after
// 60 s without data and after 5 minutes in all.
// The transfers run on one worker thread, all at once, and their results come back to the main
// thread through Runtime::post, so a slow server neither blocks the main thread nor holds up
// another download.
//
// libcurl is loaded, set up and given its worker thread by the first fetch, on that thread: an
// agent that never downloads artwork never pays for it, and the main thread never does. isUrl
// judges a text without it. Without libcurl every fetch ends with none.
//
// A fetch is cancellable like a sleep (awaitCompletion): when the coroutine waiting on it is
// cancelled, its transfer leaves libcurl at once (its connection closed, its body so far freed)
// and the coroutine resumes with operation_aborted. Destroying the loader aborts the downloads
// still running: the coroutines waiting on them never resume (their frames are destroyed with
// the transfers), so none of them runs on after its owner may be gone. Downloads that finished
// before keep their queued resumption. Destroy the loader before the runtime.
//
// Not thread-safe; call from the main thread only.
class CurlArtworkLoader final : public ArtworkLoader {
 public:
  explicit CurlArtworkLoader(Runtime& runtime);
  ~CurlArtworkLoader() override;

  bool isUrl(std::string_view text) const override;
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> fetch(std::string url) override;

 private:
  Runtime& runtime_;
  // The transfers' worker, made by the first fetch; only the loader keeps it.
  std::shared_ptr<CurlTransferThread> transfers_;
};

}  // namespace sonovel::http
