#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/now_playing_centre.hpp"

namespace sonovel::image::formats {

// An image of width x height pixels shown at that size in points: these decoders read no
// resolution from the file.
inline Image pixelSized(int width, int height) {
  return Image{width, height, {}, static_cast<double>(width), static_cast<double>(height)};
}

// Each decoder checks the bytes in full and refuses images of more than `maxPixels` before it
// allocates pixel memory. None of them throws.
std::optional<Image> decodePng(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels);
std::optional<Image> decodeJpeg(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels);
std::optional<Image> decodeWebp(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels);

}  // namespace sonovel::image::formats
