#include "platform/http/curl_artwork_loader.hpp"

#include <asio/error.hpp>
#include <system_error>

#include "platform/http/curl_transfer_thread.hpp"
#include "runtime/completion.hpp"
#include "support/main_thread.hpp"

namespace sonovel::http {

namespace {

using Body = std::optional<std::vector<std::uint8_t>>;

bool isSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

CurlArtworkLoader::CurlArtworkLoader(Runtime& runtime) : runtime_(runtime) {}

CurlArtworkLoader::~CurlArtworkLoader() = default;

bool CurlArtworkLoader::isUrl(std::string_view text) const {
  // An absolute URL as RFC 3986 begins one: a scheme (a letter, then letters, digits, "+", "-" or
  // "."), a colon and more. Judged here, without libcurl, so that the main thread never loads it;
  // the download refuses every scheme but http and https, and whatever libcurl cannot parse.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  const char first = text.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  for (char c : text.substr(0, colon)) {
    if (!isSchemeCharacter(c)) return false;
  }
  // No control character (libcurl would read only up to an embedded NUL), and no space.
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

asio::awaitable<Body> CurlArtworkLoader::fetch(std::string url) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  if (!transfers_) transfers_ = std::make_shared<CurlTransferThread>();
  std::function<CancelOperation(Completion<Body>)> start =
      [transfers = transfers_,
       url = std::move(url)](Completion<Body> done) mutable -> CancelOperation {
    const std::uint64_t id =
        transfers->start(std::move(url), [done](Body body) { done.succeed(std::move(body)); });
    // Takes the transfer out of libcurl, which closes its connection and frees its body; nothing
    // to do once the loader has gone, which aborted it.
    return [weak = std::weak_ptr(transfers), id] {
      if (std::shared_ptr<CurlTransferThread> alive = weak.lock()) alive->cancel(id);
    };
  };
  try {
    co_return co_await awaitCompletion<Body>(runtime_, std::move(start));
  } catch (const std::system_error& error) {
    if (error.code() == asio::error::operation_aborted) throw;
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

}  // namespace sonovel::http
