#pragma once

#include <spng.h>
#include <turbojpeg.h>
#include <webp/decode.h>

namespace sonovel::image::formats {

// The decoders' functions, each library resolved at run time on the first image of its format.
// The agent does not link them: resolving three libraries at start-up would cost every start for
// the sake of the first artwork. The headers still give the types and constants.
//
// Thread-safe: load() may be called from any thread; the table it returns never changes. Null
// when the library or one of these functions is missing: images of that format are then refused.
struct SpngLibrary {
  static const SpngLibrary* load();

  decltype(&::spng_ctx_new) ctx_new;
  decltype(&::spng_ctx_free) ctx_free;
  decltype(&::spng_set_crc_action) set_crc_action;
  decltype(&::spng_set_image_limits) set_image_limits;
  decltype(&::spng_set_chunk_limits) set_chunk_limits;
  decltype(&::spng_set_png_buffer) set_png_buffer;
  decltype(&::spng_get_ihdr) get_ihdr;
  decltype(&::spng_decoded_image_size) decoded_image_size;
  decltype(&::spng_decode_image) decode_image;
  decltype(&::spng_decode_row) decode_row;
};

struct TurboJpegLibrary {
  static const TurboJpegLibrary* load();

  decltype(&::tjInitDecompress) initDecompress;
  decltype(&::tjDestroy) destroy;
  decltype(&::tjDecompressHeader3) decompressHeader3;
  decltype(&::tjDecompress2) decompress2;
  decltype(&::tjGetErrorCode) getErrorCode;
};

struct WebpLibrary {
  static const WebpLibrary* load();

  decltype(&::WebPGetInfo) getInfo;
  decltype(&::WebPDecodeRGBA) decodeRGBA;
  decltype(&::WebPFree) free;
};

}  // namespace sonovel::image::formats
