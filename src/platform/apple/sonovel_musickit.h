/* The music service of macOS (MusicKit) as plain C, so that C++ can call it without Swift's C++
 * interoperability. The Swift shim (MusicKitShim.swift) implements every function with @_cdecl;
 * the tests implement the same functions over the simulator on Linux.
 *
 * Contract, binding on every implementation:
 * - Main thread only: call every function on the main thread, and every callback runs on the main
 *   thread.
 * - Every asynchronous function calls its callback exactly once, later (never inside the call
 *   that started it), whether it succeeds or fails.
 * - Pointers handed to a callback, or to a visitor, are borrowed for the duration of that call
 *   only: copy what you keep. Pointers passed into a function are read before it returns.
 * - Texts are UTF-8 with an explicit length and may hold any byte, NUL included. A text whose
 *   data is NULL is absent (an optional text); an empty text has non-NULL data and size 0.
 * - A failure is reported as `error` (non-NULL) carrying the platform's localized description,
 *   unchanged; on success `error` is NULL and the other arguments hold the answer.
 * - Values are passed through unchanged: a playback time that is NaN stays NaN, and a status the
 *   platform adds in a later release is passed as a number outside the named ones.
 * - An observation calls its change callback later, on a later turn of the main queue, for every
 *   change; after sonovel_mk_unobserve returns it is never called again. Unobserving a token
 *   twice, or the token 0, does nothing.
 */
#ifndef SONOVEL_MUSICKIT_H
#define SONOVEL_MUSICKIT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sonovel_mk_text {
  const char* data;
  size_t size;
} sonovel_mk_text;

/* A song of the catalog, the library, the history or the player's queue. */
typedef struct sonovel_mk_song {
  sonovel_mk_text id; /* catalog identifier, or a library identifier for library songs */
  sonovel_mk_text title;
  sonovel_mk_text artist_name;
  bool has_duration;
  double duration; /* seconds */
  bool has_play_count;
  int64_t play_count;
  /* The JSON encoding of the song's play parameters (an object), or absent. */
  sonovel_mk_text play_parameters;
} sonovel_mk_song;

/* Authorization status; any other value is a status this header does not name yet. */
enum {
  SONOVEL_MK_AUTHORIZATION_NOT_DETERMINED = 0,
  SONOVEL_MK_AUTHORIZATION_DENIED = 1,
  SONOVEL_MK_AUTHORIZATION_RESTRICTED = 2,
  SONOVEL_MK_AUTHORIZATION_AUTHORIZED = 3
};

/* Playback status; any other value is a status this header does not name yet. */
enum {
  SONOVEL_MK_PLAYBACK_STOPPED = 0,
  SONOVEL_MK_PLAYBACK_PLAYING = 1,
  SONOVEL_MK_PLAYBACK_PAUSED = 2,
  SONOVEL_MK_PLAYBACK_INTERRUPTED = 3,
  SONOVEL_MK_PLAYBACK_SEEKING_FORWARD = 4,
  SONOVEL_MK_PLAYBACK_SEEKING_BACKWARD = 5
};

/* What the player's current queue entry holds. */
enum {
  SONOVEL_MK_ENTRY_NONE = 0,    /* no current entry */
  SONOVEL_MK_ENTRY_NO_ITEM = 1, /* an entry without an item */
  SONOVEL_MK_ENTRY_SONG = 2,    /* `song` is set */
  SONOVEL_MK_ENTRY_OTHER = 3    /* an item that is not a song; `other_kind` names its kind */
};

typedef void (*sonovel_mk_done)(void* context, const sonovel_mk_text* error);
typedef void (*sonovel_mk_songs_done)(void* context, const sonovel_mk_song* songs, size_t count,
                                      const sonovel_mk_text* error);
typedef void (*sonovel_mk_status_done)(void* context, int32_t status);
typedef void (*sonovel_mk_subscription_done)(void* context, bool can_play_catalog_content,
                                             const sonovel_mk_text* error);
typedef void (*sonovel_mk_data_done)(void* context, const uint8_t* body, size_t size,
                                     const sonovel_mk_text* error);
/* Called synchronously, inside sonovel_mk_current_entry, exactly once. */
typedef void (*sonovel_mk_entry_visitor)(void* context, int32_t kind, const sonovel_mk_song* song,
                                         sonovel_mk_text other_kind);
typedef void (*sonovel_mk_change)(void* context);

/* Account. */
int32_t sonovel_mk_authorization_status(void);
/* Asks the user if they have not been asked yet; never fails. */
void sonovel_mk_request_authorization(void* context, sonovel_mk_status_done done);
void sonovel_mk_current_subscription(void* context, sonovel_mk_subscription_done done);

/* Catalog: one request for the songs whose id is one of `ids` (at most 100); found songs in any
 * order. Every song handed to a callback of this header may later be put into the queue by id. */
void sonovel_mk_catalog_songs(const sonovel_mk_text* ids, size_t count, void* context,
                              sonovel_mk_songs_done done);

/* History and library, in the service's order. */
void sonovel_mk_recently_played_songs(int64_t limit, void* context, sonovel_mk_songs_done done);
void sonovel_mk_library_songs_by_play_count(int64_t limit, void* context,
                                            sonovel_mk_songs_done done);

/* A request to the Apple Music web API, signed for the user: "/v1/me/..." with a query without
 * its "?"; the body of the response. */
void sonovel_mk_web_api_data(sonovel_mk_text path, sonovel_mk_text query, double timeout_seconds,
                             void* context, sonovel_mk_data_done done);

/* Player. */
int32_t sonovel_mk_playback_status(void);
double sonovel_mk_playback_time(void);
void sonovel_mk_set_playback_time(double seconds);
/* Replaces the queue with the songs of `ids` (songs handed out before, however long before;
 * other ids are left out), standing at the first entry whose id is `start_id`. The player is then
 * not playing. When the start song cannot be queued, the player holds no song and every player
 * call on that queue fails with the reason: never another song than the one asked. */
void sonovel_mk_set_queue(const sonovel_mk_text* ids, size_t count, sonovel_mk_text start_id);
void sonovel_mk_current_entry(void* context, sonovel_mk_entry_visitor visit);
void sonovel_mk_prepare_to_play(void* context, sonovel_mk_done done);
void sonovel_mk_play(void* context, sonovel_mk_done done);
void sonovel_mk_skip_to_next_entry(void* context, sonovel_mk_done done);
void sonovel_mk_skip_to_previous_entry(void* context, sonovel_mk_done done);
/* Act at once, also while an asynchronous player call is waiting: the reads after them see
 * them, and the waiting call goes on when the player answers. */
void sonovel_mk_pause(void);
void sonovel_mk_stop(void);

/* Observations: the player's state, or the queue the player holds at the time of the call. The
 * token is never 0; `context` must stay valid until the token is unobserved. */
uint64_t sonovel_mk_observe_state(void* context, sonovel_mk_change change);
uint64_t sonovel_mk_observe_queue(void* context, sonovel_mk_change change);
void sonovel_mk_unobserve(uint64_t token);

#ifdef __cplusplus
}
#endif

#endif /* SONOVEL_MUSICKIT_H */
