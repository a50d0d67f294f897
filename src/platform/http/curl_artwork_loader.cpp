#include "platform/http/curl_artwork_loader.hpp"

#include <curl/curl.h>

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/http/curl_library.hpp"
#include "platform/http/curl_transfer_thread.hpp"
#include "support/main_thread.hpp"

namespace sonovel::http {

namespace {

using Body = std::optional<std::vector<std::uint8_t>>;

std::unique_ptr<CurlTransferThread> startTransfers() {
  // Without libcurl the agent still runs; it just shows no artwork.
  const CurlLibrary* curl = CurlLibrary::load();
  if (!curl) return nullptr;
  try {
    return std::make_unique<CurlTransferThread>(*curl);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

CurlArtworkLoader::CurlArtworkLoader(Runtime& runtime) : runtime_(runtime) {}

CurlArtworkLoader::~CurlArtworkLoader() = default;

CurlTransferThread* CurlArtworkLoader::transfers() {
  // One attempt only: a libcurl that failed to set up fails the same way again.
  if (!started_) {
    started_ = true;
    transfers_ = startTransfers();
  }
  return transfers_.get();
}

bool CurlArtworkLoader::isUrl(std::string_view text) const {
  // libcurl would read only up to an embedded NUL and judge a different text.
  if (text.find('\0') != std::string_view::npos) return false;
  const CurlLibrary* curl = CurlLibrary::load();
  if (!curl) return false;
  std::unique_ptr<CURLU, decltype(curl->url_cleanup)> url(curl->url(), curl->url_cleanup);
  if (!url) return false;
  // No flags: a scheme is required (the text must be absolute) and must be one libcurl knows.
  return curl->url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) == CURLUE_OK;
}

asio::awaitable<Body> CurlArtworkLoader::fetch(std::string url) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  CurlTransferThread* transfers = this->transfers();
  if (!transfers) co_return std::nullopt;
  try {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Body)>(
        [this, transfers](auto handler, std::string url) {
          // The handler moves between threads inside a shared pointer because std::function
          // wants copies; it is only ever invoked on the main thread.
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          Runtime& runtime = runtime_;
          auto resume = [&runtime, shared](Body body) {
            runtime.post(
                [shared, body = std::move(body)]() mutable { (*shared)(std::move(body)); });
          };
          try {
            transfers->start(std::move(url), resume);
          } catch (const std::exception&) {
            resume(std::nullopt);
          }
        },
        asio::use_awaitable, std::move(url));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace sonovel::http
