#include "nowplaying/now_playing.hpp"

namespace sonovel {

NowPlaying::NowPlaying(Runtime& runtime, NowPlayingCentre& centre, RemoteCommandCentre& commands,
                       ArtworkLoader& loader, const ImageDecoder& decoder, Sink send)
    : runtime_(runtime), centre_(centre), commands_(commands), loader_(loader), decoder_(decoder),
      send_(std::move(send)) {}

void NowPlaying::set(const nlohmann::json&) {}
void NowPlaying::remote(bool) {}
void NowPlaying::add(RemoteCommand, std::string) {}

}  // namespace sonovel
