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
 * then the agent's entry and remote-command targets through its MediaPlayerCentre, its artwork
 * replaced by one of the same bounds whose handler reports each request the system makes (11d,
 * 11e). The targets act on nothing and report each press with its time (4b, 8) until
 * sonovel_probe_now_playing_end, which also tells whether the agent's entry is still there and
 * counts the presses and the artwork requests. */
void sonovel_probe_now_playing(sonovel_probe_emit emit);
void sonovel_probe_now_playing_end(sonovel_probe_emit emit);
/* On the calling thread (a worker): items 11a, 11b and 11c, on images it makes. */
void sonovel_probe_images(sonovel_probe_emit emit);
/* On the main thread: the size in points of a 144-dpi image as the agent's decoder gives it (from
 * the file's resolution) and as NSImage(data:) gives it (11e). */
void sonovel_probe_image_points(sonovel_probe_emit emit);

#ifdef __cplusplus
}
#endif

#endif /* SONOVEL_PROBE_MEDIA_H */
