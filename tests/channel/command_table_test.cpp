// The command table's rows kept by serving: a command whose row declares a forced state event
// writes one before its reply, after its handler, even when the state looks unchanged; a failing
// one writes none. And the handlers read their arguments through the rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "channel/agent_assembly.hpp"
#include "channel/dispatcher.hpp"
#include "channel/line_recorder.hpp"
#include "channel/served.hpp"
#include "platform/memory/memory_centre.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/virtual_runtime.hpp"
#include "support/no_artwork.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using nlohmann::json;

namespace {

// A started agent on the simulator, in virtual time, every line it writes in one record.
struct Rig {
  explicit Rig(SimConfig config = {}) : simulator(runtime, std::move(config)) {
    assembled.start();
  }

  VirtualRuntime runtime;
  Simulator simulator;
  test::Recorder lines;
  InMemoryNowPlayingCentre centre;
  InMemoryRemoteCommandCentre commands;
  NoArtworkLoader loader;
  NoImageDecoder decoder;
  AssembledAgent assembled{{runtime, simulator.service(), centre, commands, loader, decoder},
                           lines.writer()};

  // Serves `request` and gives the lines written from its start to its reply.
  std::vector<json> serve(const std::string& request) {
    const std::size_t from = lines.lines.size();
    test::serveAndWait(runtime, AssembledAgentTestSeam::agent(assembled), lines.writer(),
                       json::parse(request));
    return {lines.lines.begin() + static_cast<std::ptrdiff_t>(from), lines.lines.end()};
  }
};

const char* const kPlay = R"({"id":1,"cmd":"play","ids":["1","2","3"],"startIndex":1})";

}  // namespace

// The commands that change the player, as the protocol document lists them.
const std::vector<std::string> kChangingThePlayer = {"play", "handoff", "pause", "resume",
                                                     "next", "previous", "seek", "stop"};

TEST(CommandTable, ACommandThatChangesThePlayerWritesAForcedStateEventBeforeItsReply) {
  std::vector<std::string> declaring;
  for (const Command& command : commands()) {
    if (command.before == Before::stateEvent) declaring.emplace_back(command.name);
  }
  EXPECT_EQ(declaring, kChangingThePlayer);
  for (const std::string& name : kChangingThePlayer) {
    const Command& command = commandOf(json{{"cmd", name}});
    // Served twice after a start: the second leaves playing and the song as the first reported
    // them, so only a forced event is written then.
    Rig rig;
    rig.serve(kPlay);
    for (int time = 0; time < 2; ++time) {
      const std::vector<json> written = rig.serve(std::string(command.example));
      ASSERT_GE(written.size(), 2u) << name << " " << time;
      const json& reply = written.back();
      EXPECT_EQ(reply.value("ok", false), true) << name << " " << reply.dump();
      const json& before = written[written.size() - 2];
      ASSERT_EQ(before.value("ev", ""), "state") << name << " " << time << " " << before.dump();
      // It shows the state the command left.
      const json snapshot = rig.serve(R"({"id":0,"cmd":"state"})").back().at("result");
      EXPECT_EQ(before.value("playing", false), snapshot.value("playing", false)) << name;
      EXPECT_EQ(before.value("nowId", ""), snapshot.value("nowId", "")) << name;
    }
  }
}

TEST(CommandTable, AFailingCommandWritesNoForcedStateEvent) {
  // Commands that fail before they change anything: any state event would be a forced one.
  const struct {
    const char* request;
    SimOperation operation;
  } cases[] = {
      {R"({"id":2,"cmd":"resume"})", SimOperation::play},
      {R"({"id":3,"cmd":"next"})", SimOperation::skipToNextEntry},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.serve(kPlay);
    rig.runtime.runFor(std::chrono::milliseconds(500));
    rig.simulator.config().failures[c.operation] = {"refused"};
    const std::vector<json> written = rig.serve(c.request);
    ASSERT_FALSE(written.empty()) << c.request;
    EXPECT_EQ(written.back().value("error", ""), "refused") << c.request;
    for (std::size_t i = 0; i + 1 < written.size(); ++i) {
      EXPECT_NE(written[i].value("ev", ""), "state") << c.request << " " << written[i].dump();
    }
  }
}

TEST(CommandTable, EveryExampleIsAnsweredThroughItsRow) {
  // A handler reading an argument its row does not declare would answer with an error.
  for (const Command& command : commands()) {
    Rig rig;
    rig.serve(kPlay);
    const json reply = rig.serve(std::string(command.example)).back();
    EXPECT_EQ(reply.value("ok", false), true) << command.name << " " << reply.dump();
  }
}
