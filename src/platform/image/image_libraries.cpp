/*
 * Binds the PNG, JPEG and WebP decoders to their shared libraries at run time. Each load() pairs
 * one library name with the resolver for its table, and the three are independent: a missing
 * libwebp leaves PNG and JPEG decoding working.
 */
#include "platform/image/image_libraries.hpp"

#include "support/loaded_library.hpp"

namespace sonovel::image::formats {

namespace {

bool resolveSpng(void* handle, SpngLibrary& spng) {
  // One missing symbol fails the whole table, so decodePng needs to test only the table pointer,
  // not each function.
  return resolveSymbol(handle, "spng_ctx_new", spng.ctx_new) &&
         resolveSymbol(handle, "spng_ctx_free", spng.ctx_free) &&
         resolveSymbol(handle, "spng_set_crc_action", spng.set_crc_action) &&
         resolveSymbol(handle, "spng_set_image_limits", spng.set_image_limits) &&
         resolveSymbol(handle, "spng_set_chunk_limits", spng.set_chunk_limits) &&
         resolveSymbol(handle, "spng_set_png_buffer", spng.set_png_buffer) &&
         resolveSymbol(handle, "spng_get_ihdr", spng.get_ihdr) &&
         resolveSymbol(handle, "spng_decoded_image_size", spng.decoded_image_size) &&
         resolveSymbol(handle, "spng_decode_image", spng.decode_image) &&
         resolveSymbol(handle, "spng_decode_row", spng.decode_row);
}

// decodeJpeg also reads tjPixelSize, but that is a constant table defined in turbojpeg.h itself,
// so it needs no lookup here.
bool resolveTurboJpeg(void* handle, TurboJpegLibrary& jpeg) {
  return resolveSymbol(handle, "tjInitDecompress", jpeg.initDecompress) &&
         resolveSymbol(handle, "tjDestroy", jpeg.destroy) &&
         resolveSymbol(handle, "tjDecompressHeader3", jpeg.decompressHeader3) &&
         resolveSymbol(handle, "tjDecompress2", jpeg.decompress2) &&
         resolveSymbol(handle, "tjGetErrorCode", jpeg.getErrorCode);
}

bool resolveWebp(void* handle, WebpLibrary& webp) {
  // WebPFree is required along with the decoder because the pixels WebPDecodeRGBA returns must be
  // released by the library that allocated them.
  return resolveSymbol(handle, "WebPGetInfo", webp.getInfo) &&
         resolveSymbol(handle, "WebPDecodeRGBA", webp.decodeRGBA) &&
         resolveSymbol(handle, "WebPFree", webp.free);
}

}  // namespace

const SpngLibrary* SpngLibrary::load() {
  return loadLibraryOnce<SpngLibrary>("libspng.so.0", resolveSpng);
}

const TurboJpegLibrary* TurboJpegLibrary::load() {
  return loadLibraryOnce<TurboJpegLibrary>("libturbojpeg.so.0", resolveTurboJpeg);
}

const WebpLibrary* WebpLibrary::load() {
  return loadLibraryOnce<WebpLibrary>("libwebp.so.7", resolveWebp);
}

}  // namespace sonovel::image::formats
