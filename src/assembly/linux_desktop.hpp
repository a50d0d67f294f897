#pragma once

#include <memory>

#include "platform/http/curl_artwork_loader.hpp"
#include "platform/image/standard_image_decoder.hpp"
#include "platform/mpris/mpris_centre.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// What a Linux desktop gives every agent: the Now Playing entry and the media keys over MPRIS
// (kept in memory by the centre itself while no session bus answers), the standard image
// decoders, libcurl.
class LinuxDesktop {
 public:
  explicit LinuxDesktop(Runtime& runtime)
      : mpris_(mpris::MprisCentre::open(runtime)), loader_(runtime) {}

  NowPlayingCentre& centre() { return *mpris_; }
  RemoteCommandCentre& commands() { return *mpris_; }
  ArtworkLoader& loader() { return loader_; }
  const ImageDecoder& decoder() const { return decoder_; }

 private:
  std::unique_ptr<mpris::MprisCentre> mpris_;
  image::StandardImageDecoder decoder_;
  http::CurlArtworkLoader loader_;
};

}  // namespace sonovel
