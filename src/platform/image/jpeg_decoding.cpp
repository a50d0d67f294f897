#include <memory>
#include <vector>

#include "platform/image/image_formats.hpp"
#include "platform/image/image_libraries.hpp"

namespace sonovel::image::formats {

std::optional<Image> decodeJpeg(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels) {
  const TurboJpegLibrary* jpeg = TurboJpegLibrary::load();
  if (jpeg == nullptr) return std::nullopt;
  std::unique_ptr<void, decltype(jpeg->destroy)> decoder(jpeg->initDecompress(), jpeg->destroy);
  if (!decoder) return std::nullopt;
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (jpeg->decompressHeader3(decoder.get(), bytes.data(), bytes.size(), &width, &height,
                              &subsampling, &colorspace) != 0) {
    return std::nullopt;
  }
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > maxPixels) {
    return std::nullopt;
  }
  // Only the size is kept, so decode to one byte per pixel where the library can (CMYK cannot be
  // turned into grey); every scan is still entropy-decoded, which is what proves the data.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const int pixelFormat = cmyk ? TJPF_CMYK : TJPF_GRAY;
  try {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height *
                                      tjPixelSize[pixelFormat]);
    // A progressive file with an absurd number of scans would cost minutes of CPU: refused.
    // Warnings (a missing end marker, stray bytes between markers) still leave a whole image, as
    // every viewer shows it; only fatal errors refuse the file.
    const int rc = jpeg->decompress2(decoder.get(), bytes.data(), bytes.size(), pixels.data(),
                                     width, 0, height, pixelFormat, TJFLAG_LIMITSCANS);
    if (rc != 0 && jpeg->getErrorCode(decoder.get()) != TJERR_WARNING) return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return Image{width, height, {}};
}

}  // namespace sonovel::image::formats
