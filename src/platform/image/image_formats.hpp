#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/now_playing_centre.hpp"

namespace sonovel::image::formats {

// Each decoder checks the bytes in full and refuses images of more than `maxPixels` before it
// allocates pixel memory. None of them throws.
std::optional<Image> decodePng(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels);
std::optional<Image> decodeJpeg(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels);
std::optional<Image> decodeWebp(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels);

}  // namespace sonovel::image::formats
