/* The simulator behind the MusicKit stand-in: the functions of the C bridge (sonovel_musickit.h),
 * as the tests implement them over the simulator, under the prefix sonovel_sim_ (see
 * simulated_names.h). Same contract as the bridge: main thread only, one callback per call,
 * always later, values lent for the call. */
#ifndef SONOVEL_SIMULATED_SERVICE_H
#define SONOVEL_SIMULATED_SERVICE_H

#include "sonovel_musickit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Account. */
int32_t sonovel_sim_authorization_status(void);
/* Asks the user if they have not been asked yet; never fails. */
void sonovel_sim_request_authorization(void* context, sonovel_mk_status_done done);
void sonovel_sim_current_subscription(void* context, sonovel_mk_subscription_done done);

/* Catalog: one request for the songs whose id is one of `ids` (at most 100); found songs in any
 * order. Every song handed to a callback of this header may later be put into the queue by id. */
void sonovel_sim_catalog_songs(const sonovel_mk_text* ids, size_t count, void* context,
                              sonovel_mk_songs_done done);

/* History and library, in the service's order. */
void sonovel_sim_recently_played_songs(int64_t limit, void* context, sonovel_mk_songs_done done);
void sonovel_sim_library_songs_by_play_count(int64_t limit, void* context,
                                            sonovel_mk_songs_done done);

/* A request to the Apple Music web API, signed for the user: "/v1/me/..." with a query without
 * its "?"; the body of the response. */
void sonovel_sim_web_api_data(sonovel_mk_text path, sonovel_mk_text query, double timeout_seconds,
                             void* context, sonovel_mk_data_done done);

/* Player. */
int32_t sonovel_sim_playback_status(void);
double sonovel_sim_playback_time(void);
void sonovel_sim_set_playback_time(double seconds);
/* Replaces the queue with the songs of `ids` (songs handed out before; other ids are left out),
 * standing at the first entry whose id is `start_id`. The player is then not playing. */
void sonovel_sim_set_queue(const sonovel_mk_text* ids, size_t count, sonovel_mk_text start_id);
void sonovel_sim_current_entry(void* context, sonovel_mk_entry_visitor visit);
void sonovel_sim_prepare_to_play(void* context, sonovel_mk_done done);
void sonovel_sim_play(void* context, sonovel_mk_done done);
void sonovel_sim_skip_to_next_entry(void* context, sonovel_mk_done done);
void sonovel_sim_skip_to_previous_entry(void* context, sonovel_mk_done done);
/* Act in order with the asynchronous player calls made before them. */
void sonovel_sim_pause(void);
void sonovel_sim_stop(void);

/* Observations: the player's state, or the queue the player holds at the time of the call. The
 * token is never 0; `context` must stay valid until the token is unobserved. */
/* Implemented by the MusicKit stand-in: a new simulator stands behind it; its player observes
 * that one from now on and holds no queue. */
void sonovel_standin_simulator_replaced(void);

uint64_t sonovel_sim_observe_state(void* context, sonovel_mk_change change);
uint64_t sonovel_sim_observe_queue(void* context, sonovel_mk_change change);
void sonovel_sim_unobserve(uint64_t token);

#ifdef __cplusplus
}
#endif

#endif /* SONOVEL_SIMULATED_SERVICE_H */
