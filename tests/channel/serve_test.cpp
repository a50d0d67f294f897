#include "channel/serve.hpp"

#include <gtest/gtest.h>

#include "channel/agent_assembly.hpp"
#include "platform/memory/memory_centre.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/virtual_runtime.hpp"
#include "support/no_artwork.hpp"
#include "support/recorder.hpp"

using namespace sonovel;
using nlohmann::json;

namespace {

// The agent's request path on the simulator, in virtual time.
struct Rig {
  VirtualRuntime runtime;
  Simulator simulator{runtime};
  test::Recorder events;
  InMemoryNowPlayingCentre centre;
  InMemoryRemoteCommandCentre commands;
  NoArtworkLoader loader;
  NoImageDecoder decoder;
  AssembledAgent assembled{{runtime, simulator.service(), centre, commands, loader, decoder},
                           events.sink()};
  Agent& agent = assembled.agent();

  // Serves `request` and returns its replies (there must be exactly one).
  std::vector<json> serve(const json& request) {
    test::Recorder replies;
    json id = request.contains("id") ? request["id"] : json();
    runtime.run(serveRequest(agent, replies.sink(), request, id), std::chrono::seconds(30));
    return replies.lines;
  }
};

}  // namespace

TEST(ServeRequest, EveryRequestGetsExactlyOneReplyOfTheRightShape) {
  struct Case {
    const char* request;
    const char* reply;
  } const cases[] = {
      {R"({"id":7,"cmd":"state"})",
       R"({"id":7,"ok":true,"result":{"playing":false,"position":0,"duration":0}})"},
      {R"({"cmd":"status"})", R"({"id":null,"ok":true,"result":"notDetermined"})"},
      {R"({"id":{"a":[1]},"cmd":"Status"})",
       R"({"id":{"a":[1]},"ok":false,"error":"知らない命令: Status"})"},
      {R"({"id":1,"cmd":5})", R"({"id":1,"ok":false,"error":"知らない命令: "})"},
      {R"({"id":1})", R"({"id":1,"ok":false,"error":"知らない命令: "})"},
      {R"({"id":2,"cmd":"play","ids":"1"})", R"({"id":2,"ok":false,"error":"曲がありません"})"},
      {R"({"id":3,"cmd":"seek","position":-5})", R"({"id":3,"ok":true,"result":true})"},
      {R"({"id":4,"cmd":"nowPlaying","info":[1,2]})", R"({"id":4,"ok":true,"result":true})"},
      {R"({"id":5,"cmd":"prepare","ids":[1,"x"]})", R"({"id":5,"ok":true,"result":true})"},
  };
  for (const auto& c : cases) {
    Rig rig;
    const auto replies = rig.serve(json::parse(c.request));
    ASSERT_EQ(replies.size(), 1u) << c.request;
    EXPECT_EQ(replies[0], json::parse(c.reply)) << c.request;
  }
}

TEST(ServeRequest, AResultThatCannotBeWrittenBecomesAnErrorReply) {
  // The largest position with the earliest sample time overflows the hand-off's target to
  // infinity; the reply says so instead of going missing.
  Rig rig;
  const auto replies = rig.serve(json::parse(
      R"({"id":9,"cmd":"handoff","ids":["5"],"position":1.7976931348623157e308,"sampledAtMs":-1.7976931348623157e308})"));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (json{{"id", 9}, {"ok", false}, {"error", kUnwritableResult}}));
}

TEST(ServeRequest, AnErrorTextHoldingUPlus0000ReachesTheReplyWhole) {
  const std::string nul("\0", 1);
  // The host's command name, and the service's own description of a failure.
  Rig unknown;
  auto replies = unknown.serve(json{{"id", 1}, {"cmd", "sta" + nul + "te"}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["error"], std::string(kUnknownCommand) + "sta" + nul + "te");

  Rig failing;
  failing.simulator.config().failures[SimOperation::prepareToPlay] = {"not" + nul + "ready"};
  replies = failing.serve(json{{"id", 2}, {"cmd", "arm"}, {"ids", {"5"}}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["error"], "not" + nul + "ready");
}
