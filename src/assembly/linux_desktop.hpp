#pragma once

#include <memory>

#include "platform/http/curl_artwork_loader.hpp"
#include "platform/image/standard_image_decoder.hpp"
#include "platform/memory/memory_centre.hpp"
#include "platform/mpris/mpris_centre.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// What a Linux desktop gives every agent: the Now Playing entry and the media keys over MPRIS,
// or in memory, silently, when no session bus answers; the standard image decoders; libcurl.
class LinuxDesktop {
 public:
  explicit LinuxDesktop(Runtime& runtime)
      : mpris_(mpris::MprisCentre::open(runtime)), loader_(runtime) {}

  NowPlayingCentre& centre() {
    return mpris_ ? static_cast<NowPlayingCentre&>(*mpris_) : memoryCentre_;
  }
  RemoteCommandCentre& commands() {
    return mpris_ ? static_cast<RemoteCommandCentre&>(*mpris_) : memoryCommands_;
  }
  ArtworkLoader& loader() { return loader_; }
  const ImageDecoder& decoder() const { return decoder_; }

 private:
  std::unique_ptr<mpris::MprisCentre> mpris_;
  InMemoryNowPlayingCentre memoryCentre_;
  InMemoryRemoteCommandCentre memoryCommands_;
  image::StandardImageDecoder decoder_;
  http::CurlArtworkLoader loader_;
};

}  // namespace sonovel
