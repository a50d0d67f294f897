#include "channel/serve.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "channel/agent_assembly.hpp"
#include "channel/line_recorder.hpp"
#include "channel/output.hpp"
#include "channel/reader.hpp"
#include "channel/request_flow.hpp"
#include "channel/request_line.hpp"
#include "channel/served.hpp"
#include "channel/wire.hpp"
#include "platform/memory/memory_centre.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/virtual_runtime.hpp"
#include "support/no_artwork.hpp"
#include "support/packet_sockets.hpp"

using namespace sonovel;
using namespace sonovel::sim;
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
                           events.writer()};
  Agent& agent = AssembledAgentTestSeam::agent(assembled);

  // Serves `request` and returns its replies (there must be exactly one).
  std::vector<json> serve(const json& request) {
    test::Recorder replies;
    test::serveAndWait(runtime, agent, replies.writer(), request);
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

TEST(ServeRequest, TheStateCommandWritesNoEventAndLeavesTheNextOneDue) {
  Rig rig;
  rig.simulator.setQueueEntries({QueueEntry{Item{*Simulator::catalogSong("1001")}}}, 0);
  MusicTestSeam::watchQueue(AssembledAgentTestSeam::music(rig.assembled));
  test::Recorder replies;
  serve(rig.agent, replies.writer(), json{{"id", 1}, {"cmd", "state"}});
  ASSERT_EQ(replies.lines.size(), 1u);
  EXPECT_EQ(replies.lines[0]["result"].value("nowId", ""), "1001");
  EXPECT_TRUE(rig.events.lines.empty());
  // The host read the state in a reply, not in an event: the state is still new to the events.
  MusicTestSeam::emit(AssembledAgentTestSeam::music(rig.assembled), false);
  ASSERT_EQ(rig.events.events("state").size(), 1u);
  EXPECT_EQ(rig.events.events("state")[0].value("nowId", ""), "1001");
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

TEST(Replies, AreTheBytesTheJsonWriterWritesForTheirObject) {
  // The reply is written without building its object; the host must see the same bytes the
  // object would give, its keys sorted.
  const json ids[] = {nullptr,
                      7,
                      -3,
                      std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::uint64_t>::max(),
                      1.5,
                      1e300,
                      -0.0,
                      2.0,
                      "7",
                      std::string("x\0y\"\\/\n\u2028", 11),
                      json::parse(R"({"b":[1,{"a":null}],"a":true})"),
                      json::array(),
                      false};
  const json results[] = {true, "notDetermined",
                          json::parse(R"({"playing":true,"position":42.5,"duration":215})")};
  const std::string errors[] = {"知らない命令: ", std::string("not\0ready", 9), "a\xFF\"q\""};
  for (const json& id : ids) {
    for (const json& result : results) {
      EXPECT_EQ(successReply(id, result.dump()),
                (json{{"id", id}, {"ok", true}, {"result", result}}).dump())
          << id.dump();
    }
    for (const std::string& error : errors) {
      EXPECT_EQ(errorReply(id, error), (json{{"id", id}, {"ok", false}, {"error", error}})
                                           .dump(-1, ' ', false, json::error_handler_t::replace))
          << id.dump();
    }
  }
}

TEST(Replies, TheStateResultAndEventAreTheBytesOfTheirObjects) {
  // The state's result and event are written without building their objects; the host must see
  // the same bytes the object would give, its keys sorted, and read back the very numbers.
  std::vector<StateSnapshot> snapshots = {
      {},
      {true, 42.5, 215, "321"},
      {false, 1e-7, 1797379200123.5, ""},
      {true, 3, 0.1 + 0.2, std::string("q\"\\\n\0\u2028", 8)},
      {false, 0, 0, "a\xFF"},  // invalid UTF-8 from a platform becomes U+FFFD
  };
  // Numbers whose text is easy to get wrong, each as a position and as a duration: where the
  // writer switches to an exponent, the extremes, a negative zero, and one whose JSON text is not
  // its shortest round-trip form (a writer of shortest digits gives other bytes for it).
  for (const double value :
       {0.1 + 0.2, 399.50041818878867, 1797379200123.5, std::nextafter(1.0, 2.0), 0.0001, 0.00001,
        1e15, 1e16, 123456789012345680.0, 9007199254740993.0, 5e-324, 2.2250738585072014e-308,
        std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), -0.0}) {
    snapshots.push_back({true, value, 215, "1"});
    snapshots.push_back({false, 0, value, std::nullopt});
  }
  for (const StateSnapshot& s : snapshots) {
    json object = {{"playing", s.playing}, {"position", s.position}, {"duration", s.duration}};
    if (s.nowId) object["nowId"] = *s.nowId;
    const std::string result = stateJson(s);
    EXPECT_EQ(result, object.dump(-1, ' ', false, json::error_handler_t::replace));
    object["ev"] = "state";
    EXPECT_EQ(stateJson(s, StateLine::event),
              object.dump(-1, ' ', false, json::error_handler_t::replace));
    const json read = json::parse(result);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read.at("position").get<double>()),
              std::bit_cast<std::uint64_t>(s.position))
        << result;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read.at("duration").get<double>()),
              std::bit_cast<std::uint64_t>(s.duration))
        << result;
  }
  // A number the line could not carry is written as 0, so that the line can always be written.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(stateJson({true, inf, 10, "1"}),
            R"({"duration":10.0,"nowId":"1","playing":true,"position":0.0})");
  EXPECT_EQ(stateJson({true, 1, std::nan(""), std::nullopt}, StateLine::event),
            R"({"duration":0.0,"ev":"state","playing":true,"position":1.0})");
}

namespace {

// The agent writing to an Output over a packet socket, so that every write the output makes can
// be read back on its own.
struct WrittenRig {
  int fds[2] = {-1, -1};
  VirtualRuntime runtime;
  Simulator simulator{runtime};
  InMemoryNowPlayingCentre centre;
  InMemoryRemoteCommandCentre commands;
  NoArtworkLoader loader;
  NoImageDecoder decoder;
  std::optional<Output> output;
  std::optional<AssembledAgent> assembled;

  WrittenRig() {
    EXPECT_TRUE(test::connectedPacketSockets(fds));
    output.emplace(fds[0]);
    assembled.emplace(Backends{runtime, simulator.service(), centre, commands, loader, decoder},
                      *output);
  }
  ~WrittenRig() {
    assembled.reset();
    close(fds[0]);
    close(fds[1]);
  }

  // Each write made so far, in order, once the output's writer has written what waits.
  std::vector<std::string> writes() {
    output->waitForRoom(0);
    std::vector<std::string> all;
    std::string buffer(1 << 20, '\0');
    for (ssize_t n; (n = recv(fds[1], buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;) {
      all.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    }
    return all;
  }
};

std::vector<json> parseAll(const std::vector<const char*>& lines) {
  std::vector<json> parsed;
  for (const char* line : lines) parsed.push_back(json::parse(line));
  return parsed;
}

}  // namespace

TEST(ServeBatch, RequestsStartInOrderAndTheBatchIsOneWrite) {
  const std::string state = R"({"duration":0.0,"playing":false,"position":0.0})";
  const std::string stateEvent = R"({"duration":0.0,"ev":"state","playing":false,"position":0.0})";
  struct Case {
    std::vector<const char*> requests;
    std::string written;  // the one write of the batch
    std::string later;    // what the waiting commands write once they have waited
  } const cases[] = {
      // A command that may wait but does not is answered before the request after it.
      {{R"({"id":1,"cmd":"prepare","ids":[]})", R"({"id":2,"cmd":"state"})"},
       "{\"id\":1,\"ok\":true,\"result\":true}\n{\"id\":2,\"ok\":true,\"result\":" + state + "}\n",
       ""},
      // One that waits lets the others by; a command's forced state event comes before its reply.
      {{R"({"id":1,"cmd":"prepare","ids":["5"]})", R"({"id":2,"cmd":"state"})",
        R"({"id":3,"cmd":"stop"})", R"({"cmd":"x"})"},
       "{\"id\":2,\"ok\":true,\"result\":" + state + "}\n" + stateEvent +
           "\n{\"id\":3,\"ok\":true,\"result\":true}\n"
           "{\"error\":\"知らない命令: x\",\"id\":null,\"ok\":false}\n",
       "{\"id\":1,\"ok\":true,\"result\":true}\n"},
      // An error found before the command runs, and a request with neither id nor command.
      {{R"({"id":[1e300],"cmd":"play","ids":"1"})", R"({})"},
       "{\"error\":\"曲がありません\",\"id\":[1e+300],\"ok\":false}\n"
       "{\"error\":\"知らない命令: \",\"id\":null,\"ok\":false}\n",
       ""},
  };
  for (const auto& c : cases) {
    WrittenRig rig;
    rig.assembled->acceptBatch(parseAll(c.requests));
    rig.runtime.poll();
    const std::vector<std::string> writes = rig.writes();
    ASSERT_EQ(writes.size(), 1u) << c.requests[0];
    EXPECT_EQ(writes[0], c.written);
    rig.runtime.runFor(std::chrono::milliseconds(900));  // short of the first tick
    std::string later;
    for (const std::string& write : rig.writes()) later += write;
    EXPECT_EQ(later, c.later) << c.requests[0];
  }
}

TEST(ServeBatch, TheLastRequestsAreAnsweredBeforeTheEndOfInputStopsThePlayer) {
  WrittenRig rig;
  rig.assembled->acceptBatch(parseAll({R"({"id":1,"cmd":"play","ids":["5"]})"}));
  rig.runtime.runFor(std::chrono::seconds(2));
  Player& player = rig.simulator.service().player;
  ASSERT_EQ(player.playbackStatus(), PlaybackStatus::playing);
  rig.writes();

  rig.assembled->acceptBatch(parseAll({R"({"id":2,"cmd":"status"})"}));
  std::optional<PlaybackStatus> atExit;
  rig.runtime.post([&] { rig.assembled->endOfInput([&] { atExit = player.playbackStatus(); }); });
  rig.runtime.poll();
  EXPECT_EQ(atExit, PlaybackStatus::stopped);
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{
                              "{\"id\":2,\"ok\":true,\"result\":\"notDetermined\"}\n",
                              R"({"duration":125.0,"ev":"state","nowId":"5","playing":false,)"
                              R"("position":0.0})"
                              "\n"}));
}

TEST(ServeBatch, ARequestStillWaitingWhenTheAgentGoesEndsWithItAndIsNotAnswered) {
  WrittenRig rig;
  rig.assembled->acceptBatch(parseAll({R"({"id":1,"cmd":"play","ids":["5"]})",
                                       R"({"id":2,"cmd":"handoff","ids":["6"],"position":3})"}));
  rig.runtime.poll();
  EXPECT_EQ(OwnedTasksTestSeam::running(AssembledAgentTestSeam::agent(*rig.assembled).requests),
            2u);
  rig.writes();
  rig.assembled.reset();
  rig.runtime.runFor(std::chrono::seconds(10));
  EXPECT_TRUE(rig.writes().empty());
}

TEST(ServeBatch, ARequestHoldsItsPlaceInTheFlowUntilItsReplyIsWritten) {
  // The reader reads on only as requests are answered: one served that still waits for the
  // service keeps its place, and gives it back with its reply, or when the agent goes.
  WrittenRig rig;
  RequestFlow flow;
  std::vector<RequestFlow::Ticket> tickets;
  for (int i = 0; i < 2; ++i) tickets.push_back(flow.admit(40));
  rig.assembled->acceptBatch(
      parseAll({R"({"id":1,"cmd":"prepare","ids":["5"]})", R"({"id":2,"cmd":"state"})"}),
      std::move(tickets));
  EXPECT_EQ(RequestFlowTestSeam::waitingRequests(flow), 2u);  // queued
  rig.runtime.poll();
  // "state" answered; "prepare" waits for the service
  EXPECT_EQ(RequestFlowTestSeam::waitingRequests(flow), 1u);
  rig.writes();
  rig.runtime.runFor(std::chrono::milliseconds(900));
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{"{\"id\":1,\"ok\":true,\"result\":true}\n"}));
  EXPECT_EQ(RequestFlowTestSeam::waitingRequests(flow), 0u);

  tickets.push_back(flow.admit(40));
  rig.assembled->acceptBatch(parseAll({R"({"id":3,"cmd":"handoff","ids":["6"],"position":3})"}),
                             std::move(tickets));
  rig.runtime.poll();
  EXPECT_EQ(RequestFlowTestSeam::waitingRequests(flow), 1u);
  rig.assembled.reset();
  rig.runtime.runFor(std::chrono::seconds(10));
  EXPECT_EQ(RequestFlowTestSeam::waitingRequests(flow), 0u);  // cancelled, unanswered
}

static Agent& agentOf(WrittenRig& rig) { return AssembledAgentTestSeam::agent(*rig.assembled); }

TEST(ServeBatch, ALongRequestThatWaitsDoesNotStopTheReader) {
  // A "prepare" whose line alone is past the flow's bytes waits for the catalog (virtual time does
  // not move on here); a "state" sent after it is read and answered all the same.
  WrittenRig rig;
  RequestFlow flow;
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  std::string prepare = R"({"id":1,"cmd":"prepare","ids":[)";
  while (prepare.size() <= RequestFlow::kMaxWaitingBytes) prepare += "\"5\",";
  prepare += "\"5\"]}\n";
  auto writeAll = [](int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(fd, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  };
  std::thread writer([&] { writeAll(in[1], prepare); });
  std::thread reader([&] {
    readRequestBatches(
        in[0],
        [&](std::vector<json> batch, std::vector<RequestFlow::Ticket> tickets) {
          rig.assembled->acceptBatch(std::move(batch), std::move(tickets));
        },
        [] {}, flow);
  });
  // Runs the main loop, without moving virtual time, until `done`; a generous bound only turns a
  // reader that never reads on into a failure instead of a hang.
  auto serveUntil = [&](auto done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) {
      rig.runtime.poll();
      std::this_thread::yield();
    }
    return done();
  };
  const bool prepareWaits =
      serveUntil([&] { return OwnedTasksTestSeam::running(agentOf(rig).requests) == 1; });
  writer.join();
  writeAll(in[1], "{\"id\":2,\"cmd\":\"state\"}\n");
  std::string written;
  const bool stateAnswered = serveUntil([&] {
    for (const std::string& write : rig.writes()) written += write;
    return written.find("{\"id\":2,") != std::string::npos;
  });
  EXPECT_TRUE(prepareWaits);
  EXPECT_TRUE(stateAnswered);
  EXPECT_EQ(written.find("{\"id\":1,"), std::string::npos);  // the "prepare" still waits
  // Its reply frees a reader that did stop, so that it ends either way.
  close(in[1]);
  rig.runtime.runFor(std::chrono::seconds(2));
  reader.join();
  rig.runtime.poll();
  for (const std::string& write : rig.writes()) written += write;
  EXPECT_NE(written.find("{\"id\":1,\"ok\":true"), std::string::npos);
  close(in[0]);
}

TEST(ServeBatch, AnIntegerIdComesBackDigitForDigit) {
  struct Case {
    const char* line;
    const char* id;  // as the reply writes it
  } const cases[] = {
      {R"({"id":-0,"cmd":"state"})", "-0"},
      {R"({"id" : -0 ,"cmd":"state"})", "-0"},
      {R"({"id":0,"cmd":"state"})", "0"},
      {R"({"id":-0.0,"cmd":"state"})", "-0.0"},
      {R"({"id":-7,"cmd":"state"})", "-7"},
      // The member the parser keeps is the last "id", however its key is written.
      {R"({"id":1,"x":{"id":2},"s":"\"id\":3","\u0069d":-0,"cmd":"state"})", "-0"},
      {R"({"id":-0,"id":0,"cmd":"state"})", "0"},
  };
  for (const auto& c : cases) {
    WrittenRig rig;
    std::optional<json> request = parseRequestLine(c.line);
    ASSERT_TRUE(request) << c.line;
    std::vector<json> batch;
    batch.push_back(std::move(*request));
    rig.assembled->acceptBatch(std::move(batch));
    rig.runtime.poll();
    const std::vector<std::string> writes = rig.writes();
    ASSERT_EQ(writes.size(), 1u) << c.line;
    EXPECT_EQ(writes[0].substr(0, writes[0].find(",\"ok\"")), std::string("{\"id\":") + c.id)
        << c.line;
  }
}
