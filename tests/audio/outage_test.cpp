// The sound server going away and coming back while the built agent plays, as the host sees it
// and as a recording of the server's output hears it: a loss stops the player and is told, a
// start with no server fails with the output's own text and never answers true in silence, and
// once the server is back the next start is heard at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "agent_process.hpp"
#include "platform/gst/song_tone.hpp"
#include "private_pulse.hpp"
#include "recording.hpp"

namespace sonovel::audio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What the host received for one request: the reply and the lines written before it.
struct Answer {
  json reply;
  std::vector<json> before;
};

Answer ask(AgentProcess& agent, json request, std::chrono::milliseconds timeout = 20s) {
  const int id = request["id"].get<int>();
  agent.send(request);
  Answer answer;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = agent.next(std::max(left, 0ms));
    if (!line) throw std::runtime_error("no reply to " + request.dump());
    if (line->contains("id") && (*line)["id"] == id) {
      answer.reply = *line;
      return answer;
    }
    answer.before.push_back(*line);
  }
}

bool anyPlaying(const std::vector<json>& lines) {
  for (const auto& line : lines) {
    if (line.value("ev", "") == "state" && line["playing"] == true) return true;
  }
  return false;
}

// The output's own description of a server that is not there (pulsesink's).
bool isNoServerText(const json& error) {
  return error.is_string() && error.get<std::string>().rfind("Failed to connect: ", 0) == 0;
}

// The first whole second the recording marks from `fromMs` on, with the pitch after it, and the
// wall time of the first sound after `fromMs`.
struct Heard {
  double firstSoundMs = NAN;
  std::int64_t firstSecond = -1;
  double pitch = 0;
};

Heard hear(Recorder& recorder, double fromMs) {
  recorder.stop();
  Heard heard;
  const auto start = recorder.soundAfter(fromMs);
  if (!start) return heard;
  heard.firstSoundMs = recorder.timeOf(*start);
  const auto markers = markersIn(recorder.samples(), *start, recorder.samples().size());
  if (markers.empty()) return heard;
  heard.firstSecond = markers[0].second;
  heard.pitch = pitchAt(recorder.samples(), markers[0].at, 0.3);
  return heard;
}

// A new server's null sink takes some 40 ms to run once the recorder connects: the request that
// is timed waits for it, so that the time heard is the agent's alone.
constexpr auto kRecorderSettles = 300ms;

class SoundOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivatePulse::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    pulse_ = std::make_unique<PrivatePulse>();
    agent_ = std::make_unique<AgentProcess>(agentBinary(),
                                            std::vector<std::string>{
                                                "PULSE_SERVER=" + pulse_->server(),
                                                "SONOVEL_AUDIO_OUTPUT=",
                                            });
    ASSERT_TRUE(agent_->next(10s));  // ready
  }

  // Restarts the server and answers the wall time at which it took connections again.
  double restartServer() {
    pulse_->restart();
    return wallMs();
  }

  int id_ = 1;
  std::unique_ptr<PrivatePulse> pulse_;
  std::unique_ptr<AgentProcess> agent_;
};

TEST_F(SoundOutage, ALossStopsThePlayerAndEveryStartFailsUntilTheServerReturns) {
  AgentProcess& agent = *agent_;
  const Answer played = ask(agent, {{"id", id_++}, {"cmd", "play"}, {"ids", {"17", "23"}}});
  ASSERT_EQ(played.reply["ok"], true) << played.reply.dump();
  const double playedMs = wallMs();
  std::this_thread::sleep_for(1500ms);

  // Killed mid-song: one state event, unasked, with the song still current and its position
  // (ticks written before the loss was noticed say it played).
  pulse_->crash();
  const double lostMs = wallMs();
  std::optional<json> lost;
  while ((lost = agent.next(10s))) {
    ASSERT_EQ((*lost)["ev"], "state") << lost->dump();
    if ((*lost)["playing"] == false) break;
  }
  const double toldMs = wallMs();
  ASSERT_TRUE(lost) << "the loss was not told";
  EXPECT_EQ((*lost)["nowId"], "17") << lost->dump();
  // Where it was when the server went (the reply came as the song began).
  const double stoppedAt = (*lost)["position"].get<double>();
  EXPECT_NEAR(stoppedAt, (lostMs - playedMs) / 1000.0, 0.1) << lost->dump();
  EXPECT_FALSE(agent.next(1500ms)) << "more than one event for the loss";

  // Told apart from a pause by the next start: it fails with the output's text, nothing plays.
  const Answer resumed = ask(agent, {{"id", id_++}, {"cmd", "resume"}});
  EXPECT_EQ(resumed.reply["ok"], false) << resumed.reply.dump();
  EXPECT_TRUE(isNoServerText(resumed.reply["error"])) << resumed.reply.dump();
  EXPECT_FALSE(anyPlaying(resumed.before));
  const Answer state = ask(agent, {{"id", id_++}, {"cmd", "state"}});
  EXPECT_EQ(state.reply["result"]["playing"], false) << state.reply.dump();
  EXPECT_EQ(state.reply["result"]["position"], stoppedAt) << state.reply.dump();

  // Back: the next resume is heard at once, from where the sound stopped.
  const double backMs = restartServer();
  Recorder recorder(pulse_->server());
  std::this_thread::sleep_for(kRecorderSettles);
  const double sentMs = wallMs();
  const Answer back = ask(agent, {{"id", id_++}, {"cmd", "resume"}});
  ASSERT_EQ(back.reply["ok"], true) << back.reply.dump();
  ASSERT_FALSE(back.before.empty());
  EXPECT_EQ(back.before.back()["playing"], true) << back.before.back().dump();
  std::this_thread::sleep_for(1300ms);

  // And the next song too: the first "next" after the return sounds at once, not in silence.
  const double nextMs = wallMs();
  const Answer next = ask(agent, {{"id", id_++}, {"cmd", "next"}});
  ASSERT_EQ(next.reply["ok"], true) << next.reply.dump();
  std::this_thread::sleep_for(1300ms);
  recorder.stop();

  const Heard resumedHeard = hear(recorder, sentMs);
  ASSERT_FALSE(std::isnan(resumedHeard.firstSoundMs)) << "nothing was heard after the resume";
  EXPECT_EQ(resumedHeard.firstSecond, static_cast<std::int64_t>(std::floor(stoppedAt)) + 1);
  EXPECT_NEAR(resumedHeard.pitch, gst::songPitch("17"), 2.0);
  EXPECT_LT(resumedHeard.firstSoundMs - sentMs, 100.0);
  // The song before sounds up to the skip; the new one begins with the marker of its second 0.
  const auto markers = markersIn(recorder.samples(), 0, recorder.samples().size());
  std::size_t first = 0;
  while (first < markers.size() && recorder.timeOf(markers[first].at) < nextMs) ++first;
  ASSERT_LT(first, markers.size()) << "nothing of the next song was heard";
  EXPECT_EQ(markers[first].second, 0);
  const double nextHeardMs = recorder.timeOf(markers[first].at);
  EXPECT_LT(nextHeardMs - nextMs, 100.0);
  EXPECT_NEAR(pitchAt(recorder.samples(), markers[first].at, 0.2), gst::songPitch("23"), 2.0);
  std::printf(
      "loss told %.1f ms after the kill; after the return, first sound %.1f ms after the resume "
      "(sent %.1f ms after the return); next song heard %.1f ms after the next\n",
      toldMs - lostMs, resumedHeard.firstSoundMs - sentMs, sentMs - backMs, nextHeardMs - nextMs);
}

TEST_F(SoundOutage, APipelineOpenedBeforeTheServerWasRestartedIsNeverUsed) {
  struct Case {
    const char* name;
    // Leaves the song standing open on the server, ready to start.
    std::vector<json> before;
    json start;
    std::int64_t firstSecond;
    const char* songId;
  };
  const double soon = 7.5;  // far from a marker, so the first one heard is whole
  const Case cases[] = {
      {"armed, then a hand-off",
       {{{"cmd", "arm"}, {"ids", {"23", "17"}}}},
       {{"cmd", "handoff"}, {"ids", {"23", "17"}}, {"position", soon}},
       8,
       "23"},
      {"paused, then a resume",
       {{{"cmd", "play"}, {"ids", {"17", "23"}}, {"startAt", soon}}, {{"cmd", "pause"}}},
       {{"cmd", "resume"}},
       8,
       "17"},
  };
  for (const Case& c : cases) {
    for (json request : c.before) {
      request["id"] = id_++;
      const Answer answer = ask(*agent_, request);
      ASSERT_EQ(answer.reply["ok"], true) << c.name << ": " << answer.reply.dump();
    }
    pulse_->crash();
    const double backMs = restartServer();
    Recorder recorder(pulse_->server());
    std::this_thread::sleep_for(kRecorderSettles);
    json start = c.start;
    start["id"] = id_++;
    if (start["cmd"] == "handoff") start["sampledAtMs"] = wallMs();
    const double sentMs = wallMs();
    const Answer answer = ask(*agent_, start);
    ASSERT_EQ(answer.reply["ok"], true) << c.name << ": " << answer.reply.dump();
    std::this_thread::sleep_for(1500ms);
    const Heard heard = hear(recorder, sentMs);
    ASSERT_FALSE(std::isnan(heard.firstSoundMs)) << c.name << ": nothing was heard";
    EXPECT_LT(heard.firstSoundMs - sentMs, 100.0) << c.name;
    EXPECT_EQ(heard.firstSecond, c.firstSecond) << c.name;
    EXPECT_NEAR(heard.pitch, gst::songPitch(c.songId), 2.0) << c.name;
    std::printf("%s: first sound %.1f ms after the request, sent %.1f ms after the return\n",
                c.name, heard.firstSoundMs - sentMs, sentMs - backMs);
    const Answer stopped = ask(*agent_, {{"id", id_++}, {"cmd", "stop"}});
    ASSERT_EQ(stopped.reply["ok"], true);
  }
}

TEST(NoSoundServer, EveryStartFailsWithTheOutputsTextUnlessTheSilentOutputIsAskedFor) {
  struct Case {
    const char* name;
    json request;
  };
  const Case cases[] = {
      {"play", {{"cmd", "play"}, {"ids", {"17", "23"}}}},
      {"play at a position", {{"cmd", "play"}, {"ids", {"17"}}, {"startAt", 3.0}}},
      // Songs not loaded yet: arming a song that stands loaded touches nothing and answers true.
      {"arm", {{"cmd", "arm"}, {"ids", {"29"}}}},
      {"handoff", {{"cmd", "handoff"}, {"ids", {"31"}}, {"position", 3.0}}},
      {"resume", {{"cmd", "resume"}}},
  };
  const std::string nowhere = "PULSE_SERVER=unix:/nonexistent/sonovel-pa.sock";
  {
    AgentProcess agent(agentBinary(), {nowhere, "SONOVEL_AUDIO_OUTPUT="});
    ASSERT_TRUE(agent.next(10s));
    int id = 1;
    for (const Case& c : cases) {
      json request = c.request;
      request["id"] = id++;
      const Answer answer = ask(agent, request);
      EXPECT_EQ(answer.reply["ok"], false) << c.name << ": " << answer.reply.dump();
      EXPECT_TRUE(isNoServerText(answer.reply["error"])) << c.name << ": " << answer.reply.dump();
      EXPECT_FALSE(anyPlaying(answer.before)) << c.name;
    }
  }
  // Asked for, the silent output plays at the song's pace.
  AgentProcess agent(agentBinary(), {nowhere, "SONOVEL_AUDIO_OUTPUT=silent"});
  ASSERT_TRUE(agent.next(10s));
  const Answer played = ask(agent, {{"id", 1}, {"cmd", "play"}, {"ids", {"17"}}});
  ASSERT_EQ(played.reply["ok"], true) << played.reply.dump();
  std::this_thread::sleep_for(300ms);
  const Answer state = ask(agent, {{"id", 2}, {"cmd", "state"}});
  EXPECT_EQ(state.reply["result"]["playing"], true) << state.reply.dump();
  EXPECT_GT(state.reply["result"]["position"].get<double>(), 0.2) << state.reply.dump();
}

}  // namespace
}  // namespace sonovel::audio
