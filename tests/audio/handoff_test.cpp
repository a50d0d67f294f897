// A hand-off through the built agent, heard: the recording of the sound server's output says
// which song and which second played when, and that must be what the reply says.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "agent_process.hpp"
#include "platform/gst/song_tone.hpp"
#include "private_pulse.hpp"
#include "recording.hpp"

namespace sonovel::audio {
namespace {

using namespace std::chrono_literals;

TEST(AudioHandoff, TheRecordingShowsTheSongAndSecondTheReplyNamesWhenItSays) {
  if (!PrivatePulse::installed()) GTEST_SKIP() << "pulseaudio is not installed";
  PrivatePulse pulse;
  Recorder recorder(pulse.server());
  AgentProcess agent(agentBinary(), {"PULSE_SERVER=" + pulse.server()});
  ASSERT_TRUE(agent.next(10s));  // ready

  // Arming loads GStreamer and opens the pipeline; the hand-off only starts it.
  agent.send({{"id", 1}, {"cmd", "arm"}, {"ids", {"17", "23"}}});
  const auto armed = agent.reply(1, 20s);
  ASSERT_TRUE(armed);
  ASSERT_EQ((*armed)["ok"], true) << armed->dump();

  const double position = 12.3;
  const double sampledAtMs = wallMs() - 200.0;
  const double sentMs = wallMs();
  agent.send({{"id", 2},
              {"cmd", "handoff"},
              {"ids", {"17", "23"}},
              {"position", position},
              {"sampledAtMs", sampledAtMs}});
  const auto handoff = agent.reply(2, 20s);
  ASSERT_TRUE(handoff);
  ASSERT_EQ((*handoff)["ok"], true) << handoff->dump();
  const auto& result = (*handoff)["result"];
  ASSERT_TRUE(result.contains("startedAtMs")) << result.dump();
  const double target = result["target"].get<double>();
  const double startedAtMs = result["startedAtMs"].get<double>();

  // Two whole seconds of the song heard, then the recording ends.
  std::this_thread::sleep_for(2200ms);
  recorder.stop();

  const auto start = recorder.soundAfter(sentMs);
  ASSERT_TRUE(start) << "nothing was heard";
  const double heardStartMs = recorder.timeOf(*start);
  EXPECT_NEAR(startedAtMs, heardStartMs, 3.0) << "the reply's start against the recorded one";

  const auto markers = markersIn(recorder.samples(), *start, recorder.samples().size());
  ASSERT_GE(markers.size(), 2u);
  // The first whole second after the seek position, then the next.
  const auto firstSecond = static_cast<std::int64_t>(std::floor(target)) + 1;
  EXPECT_EQ(markers[0].second, firstSecond);
  EXPECT_EQ(markers[1].second, firstSecond + 1);
  // Heard at the pace of the song from the recorded start at the seek position.
  const double markerMs = recorder.timeOf(markers[0].at);
  EXPECT_NEAR(markerMs - heardStartMs, (static_cast<double>(firstSecond) - target) * 1000.0, 1.0);

  EXPECT_NEAR(pitchAt(recorder.samples(), markers[0].at, 0.5), gst::songPitch("17"), 2.0);
  std::printf(
      "heard start %.2f ms after the reply's; heard position %.1f ms off the host's\n",
      heardStartMs - startedAtMs,
      (static_cast<double>(firstSecond) - position - (markerMs - sampledAtMs) / 1000.0) * 1000.0);
}

}  // namespace
}  // namespace sonovel::audio
