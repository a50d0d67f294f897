// probe_media.h on Linux: MediaPlayer, AppKit and ImageIO do not exist here (sonovel-agent-apple
// keeps Now Playing and the remote commands in memory), so each fact of probe_media.mm is written
// under its own key as not measured, and the probe's other groups run as on a Mac.
#include "platform/apple/probe/probe_media.h"

#include <initializer_list>
#include <string>

namespace {

constexpr const char* why = "\"not measured: no MediaPlayer, AppKit or ImageIO on Linux\"";

struct Fact {
  const char* item;
  const char* key;
};

void notMeasured(sonovel_probe_emit emit, std::initializer_list<Fact> facts) {
  for (const Fact& fact : facts) emit(fact.item, fact.key, why);
}

}  // namespace

extern "C" void sonovel_probe_now_playing(sonovel_probe_emit emit) {
  notMeasured(emit, {{"4a", "nowPlayingInfo.beforeOurs"},
                     {"12", "commandCentre.sameObjects"},
                     {"11d", "artwork.inEntry"}});
}

extern "C" void sonovel_probe_now_playing_end(sonovel_probe_emit emit) {
  notMeasured(emit, {{"4a", "ourTitleStillThere"},
                     {"11d", "artwork.requests"},
                     {"8", "remote.presses"},
                     {"-", "mediaType.audio"},
                     {"-", "mediaType.video"}});
}

extern "C" void sonovel_probe_images(sonovel_probe_emit emit) {
  for (const std::string image : {"image.public.jpeg", "image.public.png"}) {
    for (const Fact& fact : {Fact{"11a", ".thread"}, Fact{"11b", ".describeMB"},
                             Fact{"11b", ".drawnMB"}, Fact{"11b", ".decoded"},
                             Fact{"11c", ".half"}, Fact{"11c", ".minus16"}}) {
      emit(fact.item, (image + fact.key).c_str(), why);
    }
  }
}

extern "C" void sonovel_probe_image_points(sonovel_probe_emit emit) {
  notMeasured(emit, {{"11e", "image.dpi144.decoderPoints"}, {"11e", "image.dpi144.nsImagePoints"}});
}
