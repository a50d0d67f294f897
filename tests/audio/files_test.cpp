// What the built agent leaves in the user's folders while it plays through the sound server: the
// libraries it plays with may write files of their own there, and only those that no setting
// avoids do (docs/protocol.md, "Command line and environment").
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "agent_process.hpp"
#include "private_pulse.hpp"

namespace sonovel::audio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::optional<json> replyTo(AgentProcess& agent, json request) {
  const int id = request["id"].get<int>();
  agent.send(request);
  return agent.reply(id, 20s);
}

std::string mapsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ORC, which GStreamer's audio conversion runs its kernels with, compiles them at run time into
// memory it maps through a temporary file of its own (in $XDG_RUNTIME_DIR, else $HOME, else /tmp;
// removed at once, but still mapped). The agent has it run their prebuilt versions instead.
TEST(AgentFiles, PlayingThroughTheSoundServerMapsNoFileOfOrcs) {
  if (!PrivatePulse::installed()) GTEST_SKIP() << "pulseaudio is not installed";
  PrivatePulse pulse;
  char folderTemplate[] = "/tmp/sonovel-files-XXXXXX";
  ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
  const std::filesystem::path home = folderTemplate;
  std::filesystem::create_directory(home / "run");
  // Whatever the environment of the test says, the agent decides.
  ::unsetenv("ORC_CODE");
  {
    AgentProcess agent(agentBinary(), {"PULSE_SERVER=" + pulse.server(), "HOME=" + home.string(),
                                       "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                       "XDG_CACHE_HOME=" + (home / "cache").string(),
                                       "XDG_CONFIG_HOME=" + (home / "config").string()});
    ASSERT_TRUE(agent.next(10s).has_value());  // ready
    ASSERT_TRUE(replyTo(agent, {{"id", 1}, {"cmd", "authorize"}}).has_value());
    const auto played = replyTo(agent, {{"id", 2}, {"cmd", "play"}, {"ids", {"17"}}});
    ASSERT_TRUE(played.has_value());
    ASSERT_EQ((*played)["ok"], true) << played->dump();
    // A second of sound (the agent's state says so), so that every element of the pipeline has run.
    bool aSecondPlayed = false;
    while (!aSecondPlayed) {
      const std::optional<nlohmann::json> line = agent.next(10s);
      ASSERT_TRUE(line.has_value()) << "no state a second into the song";
      aSecondPlayed = line->value("ev", "") == "state" && line->value("position", 0.0) >= 1.0;
    }
    const std::string maps = mapsOf(agent.pid());
    ASSERT_NE(maps.find("libgstaudio"), std::string::npos) << "GStreamer is not loaded";
    EXPECT_EQ(maps.find("orcexec"), std::string::npos) << maps;
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace sonovel::audio
