#include "platform/image/standard_image_decoder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "platform/image/image_formats.hpp"
#include "support/free_memory.hpp"

namespace sonovel::image {

namespace {

enum class Format { png, jpeg, webp, unknown };

bool startsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix,
                std::size_t at = 0) {
  // The length is tested first, so empty or short input gives false and is never read past its
  // end.
  return bytes.size() >= at + prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin() + at);
}

Format sniff(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::uint8_t, 8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr std::array<std::uint8_t, 3> jpeg = {0xff, 0xd8, 0xff};
  static constexpr std::array<std::uint8_t, 4> riff = {'R', 'I', 'F', 'F'};
  static constexpr std::array<std::uint8_t, 4> webp = {'W', 'E', 'B', 'P'};
  if (startsWith(bytes, png)) return Format::png;
  if (startsWith(bytes, jpeg)) return Format::jpeg;
  // Bytes 4 to 7 hold the RIFF size, which varies by file, so they are skipped; with the tag at 8,
  // at least 12 bytes are needed.
  if (startsWith(bytes, riff) && startsWith(bytes, webp, 8)) return Format::webp;
  return Format::unknown;
}

}  // namespace

namespace {

std::optional<Image> decodeAs(Format format, std::span<const std::uint8_t> data,
                              std::uint64_t maxPixels) {
  switch (format) {
    case Format::png:
      return formats::decodePng(data, maxPixels);
    case Format::jpeg:
      return formats::decodeJpeg(data, maxPixels);
    case Format::webp:
      return formats::decodeWebp(data, maxPixels);
    case Format::unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Image> StandardImageDecoder::decode(const std::vector<std::uint8_t>& bytes) const {
  const std::span<const std::uint8_t> data(bytes);
  const Format format = sniff(data);
  if (format == Format::unknown) return std::nullopt;
  std::optional<Image> image = decodeAs(format, data, kMaxPixels);
  // What a large image took while it was decoded (a progressive JPEG's coefficients, up to
  // hundreds of MiB) would stay with the allocator for good. A small image decoded whole took
  // little, and the allocator's every arena is left alone for it; a failed decoding may have
  // taken what its header announced.
  const bool small =
      data.size() < kLargeBlockBytes && image &&
      std::uint64_t(image->width) * std::uint64_t(image->height) * 4 < kLargeBlockBytes;
  if (!small) returnFreeMemory();
  return image;
}

}  // namespace sonovel::image
