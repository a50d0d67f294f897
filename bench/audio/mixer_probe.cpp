// The design alternative to a new pipeline per start, measured: one output that runs all the
// time (a silent live source into audiomixer into pulsesink) where each song joins the mixer at
// a scheduled running time (a pad offset). Starts 30 songs this way against a private PulseAudio
// and prints how far the heard start lies from the scheduled one, and what the output costs while
// idle. Not used by the agent: it shows why the agent does not use it.
//
// Usage: bench_audio_mixer_probe [starts] [margin ms] [pulsesink buffer-time µs]
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gst/song_tone.hpp"
#include "private_pulse.hpp"
#include "recording.hpp"
#include "stats.hpp"

using namespace sonovel;
using namespace std::chrono_literals;

namespace {

struct Song {
  std::int64_t nextFrame = 0;
  double pitch = 440.0;
};

void needData(GstAppSrc* source, guint, gpointer data) {
  auto* song = static_cast<Song*>(data);
  constexpr int kFrames = 960;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kFrames * 4, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  auto* out = reinterpret_cast<gint16*>(map.data);
  for (int i = 0; i < kFrames; ++i) {
    const auto v =
        static_cast<gint16>(std::lround(gst::songSample(song->pitch, song->nextFrame + i) * 32767));
    out[2 * i] = out[2 * i + 1] = v;
  }
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(song->nextFrame, GST_SECOND, gst::kSampleRate);
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(kFrames, GST_SECOND, gst::kSampleRate);
  song->nextFrame += kFrames;
  gst_app_src_push_buffer(source, buffer);
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::atoi(argv[1]) : 30;
  const double marginMs = argc > 2 ? std::atof(argv[2]) : 40.0;
  const std::string bufferUs = argc > 3 ? argv[3] : "200000";
  if (!audio::PrivatePulse::installed()) {
    std::printf("pulseaudio is not installed: no mixer figures\n");
    return 0;
  }
  audio::PrivatePulse pulse;
  ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  const std::string description =
      "audiotestsrc is-live=true wave=silence samplesperbuffer=480 ! "
      "audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved ! "
      "audiomixer name=mix ! pulsesink name=out buffer-time=" +
      bufferUs;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    std::printf("cannot build the mixer pipeline: %s\n", error ? error->message : "?");
    return 1;
  }
  GstElement* mixer = gst_bin_get_by_name(GST_BIN(pipeline), "mix");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
  std::this_thread::sleep_for(500ms);

  GstClock* clock = gst_pipeline_get_clock(GST_PIPELINE(pipeline));
  GstQuery* latencyQuery = gst_query_new_latency();
  GstClockTime latency = 0;
  if (gst_element_query(pipeline, latencyQuery)) {
    gboolean live = FALSE;
    gst_query_parse_latency(latencyQuery, &live, &latency, nullptr);
  }
  gst_query_unref(latencyQuery);

  // Before the recorder starts: its thread would count in this process's time.
  const double idleCpu0 = cpuSeconds();
  std::this_thread::sleep_for(3s);
  const double idleCpu = (cpuSeconds() - idleCpu0) / 3.0 * 100.0;
  audio::Recorder recorder(pulse.server());

  struct Planned {
    double expectedWallMs;
    double scheduledAtWallMs;
  };
  std::vector<Planned> planned;
  std::vector<Song> songs(static_cast<std::size_t>(starts));
  std::vector<GstElement*> sources;
  for (int i = 0; i < starts; ++i) {
    Song& song = songs[static_cast<std::size_t>(i)];
    song.pitch = gst::songPitch(std::to_string(i));
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstCaps* caps =
        gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved");
    g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes",
                 static_cast<guint64>(19200), nullptr);
    gst_caps_unref(caps);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = &needData;
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, &song, nullptr);
    gst_bin_add(GST_BIN(pipeline), source);
    GstPad* sinkPad = gst_element_request_pad_simple(mixer, "sink_%u");
    GstPad* sourcePad = gst_element_get_static_pad(source, "src");
    // Now on the pipeline's clock and on the wall clock, read back to back.
    const GstClockTime now = gst_clock_get_time(clock);
    const double nowWall = audio::wallMs();
    const GstClockTime base = gst_element_get_base_time(pipeline);
    const auto offset = static_cast<gint64>(now - base + static_cast<GstClockTime>(marginMs * 1e6));
    gst_pad_set_offset(sourcePad, offset);
    gst_pad_link(sourcePad, sinkPad);
    gst_element_sync_state_with_parent(source);
    // A buffer of running time T is heard when the clock reads base + T + latency.
    planned.push_back({nowWall + marginMs + static_cast<double>(latency) / 1e6, nowWall});
    gst_object_unref(sourcePad);
    std::this_thread::sleep_for(1200ms);
    // The song leaves the mixer before the next one comes.
    gst_element_set_state(source, GST_STATE_NULL);
    gst_element_release_request_pad(mixer, sinkPad);
    gst_object_unref(sinkPad);
    gst_bin_remove(GST_BIN(pipeline), source);
    std::this_thread::sleep_for(300ms);
  }
  recorder.stop();
  gst_element_set_state(pipeline, GST_STATE_NULL);

  std::vector<double> errors;
  int missing = 0;
  for (const auto& p : planned) {
    const auto start = recorder.soundAfter(p.scheduledAtWallMs);
    if (!start || recorder.timeOf(*start) > p.expectedWallMs + 500) {
      ++missing;
      continue;
    }
    errors.push_back(recorder.timeOf(*start) - p.expectedWallMs);
  }
  std::printf(
      "\n## Always-running output (audiomixer), %d scheduled starts, margin %.0f ms, "
      "pulsesink buffer-time %s µs, pipeline latency %.1f ms\n\n",
      starts, marginMs, bufferUs.c_str(), static_cast<double>(latency) / 1e6);
  std::printf("| measure | p50 | p95 of abs | max of abs | n |\n|---|---|---|---|---|\n");
  std::printf("| heard start − scheduled (ms) | %.2f | %.2f | %.2f | %zu |\n",
              audio::quantile(errors, 0.5), audio::quantile(audio::absolute(errors), 0.95),
              audio::quantile(audio::absolute(errors), 1.0), errors.size());
  std::printf("| starts not heard within 0.5 s of the schedule | %d | | | |\n", missing);
  std::printf("| CPU of the idle running output | %.2f %% | | | |\n", idleCpu);
  return 0;
}
