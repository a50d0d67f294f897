#include <memory>
#include <vector>

#include "platform/image/image_formats.hpp"
#include "platform/image/image_libraries.hpp"

namespace sonovel::image::formats {

namespace {

// No side of a PNG we accept is longer than this; the pixel cap is the tighter bound in practice.
constexpr std::uint32_t kMaxSide = 1u << 16;
// Ancillary chunks are kept in memory (and text and profile chunks inflated), so their sizes are
// capped too; image data streams through and is not held.
constexpr std::size_t kMaxChunkBytes = 32u << 20;
constexpr std::size_t kMaxChunkCacheBytes = 64u << 20;

}  // namespace

std::optional<Image> decodePng(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels) {
  const SpngLibrary* spng = SpngLibrary::load();
  if (spng == nullptr) return std::nullopt;
  std::unique_ptr<spng_ctx, decltype(spng->ctx_free)> ctx(spng->ctx_new(0), spng->ctx_free);
  if (!ctx) return std::nullopt;
  if (spng->set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR) != 0 ||
      spng->set_image_limits(ctx.get(), kMaxSide, kMaxSide) != 0 ||
      spng->set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkCacheBytes) != 0 ||
      spng->set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) {
    return std::nullopt;
  }
  spng_ihdr ihdr{};
  if (spng->get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  if (std::uint64_t{ihdr.width} * ihdr.height > maxPixels) return std::nullopt;

  // Decoding row by row in the file's own pixel format checks every byte of image data (inflate,
  // filters, CRCs) while holding one row instead of the whole image.
  std::size_t imageSize = 0;
  if (spng->decoded_image_size(ctx.get(), SPNG_FMT_PNG, &imageSize) != 0) return std::nullopt;
  if (spng->decode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE) != 0) {
    return std::nullopt;
  }
  try {
    std::vector<std::uint8_t> row(imageSize / ihdr.height);
    int rc = 0;
    do {
      rc = spng->decode_row(ctx.get(), row.data(), row.size());
    } while (rc == 0);
    if (rc != SPNG_EOI) return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return Image{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), {}};
}

}  // namespace sonovel::image::formats
