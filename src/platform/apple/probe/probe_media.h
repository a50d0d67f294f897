/* The parts of sonovel-macos-probe written in Objective-C++ (probe_media.mm), over the agent's own
 * MediaPlayerCentre and AppKitImageDecoder: Now Playing, remote commands and artwork, and ImageIO
 * on a worker thread. Each fact is handed to `emit` as a key and a JSON value. */
#ifndef SONOVEL_PROBE_MEDIA_H
#define SONOVEL_PROBE_MEDIA_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*sonovel_probe_emit)(const char* item, const char* key, const char* json_value);

/* On the main thread, while MusicKit plays: MusicKit's own entry (4a), the command objects (12),
 * then the agent's entry and remote-command targets through its MediaPlayerCentre, and an artwork
 * whose handler reports each request (11d, 11e). The targets report each press (4b, 8) until
 * sonovel_probe_now_playing_end, which also tells whether the agent's entry is still there. */
void sonovel_probe_now_playing(sonovel_probe_emit emit);
void sonovel_probe_now_playing_end(sonovel_probe_emit emit);
/* On the calling thread (a worker): items 11a, 11b and 11c, on images it makes. */
void sonovel_probe_images(sonovel_probe_emit emit);

#ifdef __cplusplus
}
#endif

#endif /* SONOVEL_PROBE_MEDIA_H */
