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
// libcurl is loaded when first needed (isUrl or fetch), and its global set-up and the worker
// thread wait for the first fetch, so an agent that never shows artwork never pays for them.
// Without libcurl no text is a URL and every fetch ends with none.
//
// Destroying the loader aborts the downloads still running: the coroutines waiting on them never
// resume (their frames are destroyed through the executor), so none of them runs on after its
// owner may be gone. Downloads that finished before keep their queued resumption. Destroy the
// loader before the runtime.
//
// Not thread-safe; call from the main thread only.
class CurlArtworkLoader final : public ArtworkLoader {
 public:
  explicit CurlArtworkLoader(Runtime& runtime);
  ~CurlArtworkLoader() override;

  bool isUrl(std::string_view text) const override;
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> fetch(std::string url) override;

 private:
  // The worker, started on the first fetch; none before, or when libcurl could not be set up.
  CurlTransferThread* transfers();

  Runtime& runtime_;
  bool started_ = false;
  std::unique_ptr<CurlTransferThread> transfers_;
};

}  // namespace sonovel::http
