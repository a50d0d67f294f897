#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/now_playing_centre.hpp"

namespace sonovel {

// Fetches artwork bytes from an address. Not thread-safe; call from the main thread only.
class ArtworkLoader {
 public:
  virtual ~ArtworkLoader() = default;
  // Whether `text` is a valid absolute URL (the download may still refuse its scheme).
  virtual bool isUrl(std::string_view text) const = 0;
  // The body, or none on any failure; gives the main thread up while it waits. Cancellable like a
  // sleep: when the waiting coroutine's task is cancelled, the download is let go and the wait
  // ends by throwing asio::system_error(operation_aborted), its only exception.
  virtual asio::awaitable<std::optional<std::vector<std::uint8_t>>> fetch(std::string url) = 0;
};

// Decodes image bytes. Safe from any thread (keeps no state).
class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  // The image, or none when the bytes are not an image it can decode.
  virtual std::optional<Image> decode(const std::vector<std::uint8_t>& bytes) const = 0;
};

}  // namespace sonovel
