#pragma once

#include "platform/artwork_source.hpp"

namespace sonovel {

// Artwork where nothing can be downloaded or decoded. Not thread-safe; main thread only.
class NoArtworkLoader final : public ArtworkLoader {
 public:
  bool isUrl(std::string_view) const override { return false; }
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> fetch(std::string) override {
    co_return std::nullopt;
  }
};

class NoImageDecoder final : public ImageDecoder {
 public:
  std::optional<Image> decode(const std::vector<std::uint8_t>&) const override {
    return std::nullopt;
  }
};

}  // namespace sonovel
