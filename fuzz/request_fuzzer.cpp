// Feeds arbitrary bytes through the request path: split into lines, repair, parse, serve the
// accepted requests as one batch on the simulator in virtual time, serialize. The lines are
// checked as the objects the agent writes; the reader's thread and the bytes Output writes are
// left to their own tests. Checks the protocol's promises, not only "no crash":
// exactly one reply per accepted line and none for any other, every reply shaped as a reply with
// the request's id, every written line one compact JSON object, and a consistent player after
// the end of input.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "channel/agent_assembly.hpp"
#include "channel/dispatcher.hpp"
#include "channel/output.hpp"
#include "channel/reader.hpp"
#include "channel/request_line.hpp"
#include "channel/serve.hpp"
#include "music/music.hpp"
#include "nowplaying/now_playing.hpp"
#include "platform/memory/memory_centre.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/virtual_runtime.hpp"
#include "support/no_artwork.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using nlohmann::json;

namespace {

// Requests per input; a longer input is cut so that one run stays short.
constexpr std::size_t kMaxRequests = 24;

[[noreturn]] void violated(const char* what, const json& line) {
  std::fprintf(stderr, "invariant violated: %s\n%s\n", what,
               compactJson(line).substr(0, 2000).c_str());
  std::abort();
}

// Every line the agent writes must be one compact JSON object that survives a round trip.
void checkLine(const json& line) {
  if (!line.is_object()) violated("a line that is not an object", line);
  const std::optional<std::string> text = serializeLine(line);
  if (!text) violated("a line that cannot be written", line);
  if (text->find('\n') != std::string::npos) violated("a line feed inside a line", line);
  if (json::parse(*text) != line) violated("a line that does not read back", line);
}

void checkEvent(const json& line) {
  checkLine(line);
  static const std::vector<std::string> kEvents = {"ready", "state", "started", "remote"};
  const auto ev = line.find("ev");
  if (ev == line.end() || !ev->is_string() ||
      std::find(kEvents.begin(), kEvents.end(), ev->get<std::string>()) == kEvents.end()) {
    violated("an event with an unknown name", line);
  }
  if (line.contains("id") || line.contains("ok")) violated("an event with id or ok", line);
  if (line["ev"] == "state") {
    const double position = line["position"].get<double>();
    if (!std::isfinite(position) || position < 0) violated("a state with a bad position", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  VirtualRuntime runtime;
  SimConfig config;
  config.initialStatus = AuthorizationStatus::authorized;
  Simulator simulator(runtime, config);
  InMemoryNowPlayingCentre centre;
  InMemoryRemoteCommandCentre commands;
  NoArtworkLoader loader;
  NoImageDecoder decoder;
  AssembledAgent assembled({runtime, simulator.service(), centre, commands, loader, decoder},
                           [](const json& line) { checkEvent(line); });
  assembled.start();
  Agent& agent = AssembledAgentTestSeam::agent(assembled);
  Music& music = AssembledAgentTestSeam::music(assembled);

  // The reader's own splitting and parsing, line by line.
  std::vector<json> requests;
  LineSplitter splitter;
  auto onLine = [&](std::string_view line) {
    if (requests.size() >= kMaxRequests) return;
    if (auto request = parseRequestLine(line)) requests.push_back(std::move(*request));
  };
  splitter.feed(std::string_view(reinterpret_cast<const char*>(data), size), onLine);
  splitter.finish(onLine);

  // One batch, as the reader hands the loop the lines it has read: serve() takes each request's
  // id itself; the id read here only checks the reply.
  std::vector<int> replies(requests.size(), 0);
  std::vector<LineWriter> writers;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!requests[i].is_object()) violated("an accepted line that is not an object", requests[i]);
    json id = requests[i].contains("id") ? requests[i]["id"] : json();
    // An id kept as the host's own text (-0) is what the reply must read back as.
    if (id.is_binary()) id = json::parse(id.get_binary().begin(), id.get_binary().end());
    writers.emplace_back([&replies, i, id](const json& line) {
      checkLine(line);
      ++replies[i];
      if (replies[i] > 1) violated("a second reply to one request", line);
      if (line.size() != 3 || !line.contains("id") || !line.contains("ok") ||
          !line["ok"].is_boolean() || !line.contains(line["ok"].get<bool>() ? "result" : "error")) {
        violated("a reply of the wrong shape", line);
      }
      if (line["id"] != id) violated("a reply with another id", line);
    });
  }
  runtime.post([&] {
    for (std::size_t i = 0; i < requests.size(); ++i) serve(agent, writers[i], requests[i]);
  });
  runtime.poll();

  // Every command finishes within a few virtual seconds; give them ample time.
  for (int step = 0; step < 600; ++step) {
    bool all = true;
    for (int count : replies) all = all && count == 1;
    if (all) break;
    runtime.runFor(std::chrono::milliseconds(100));
  }
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (replies[i] != 1) violated("a request without a reply", requests[i]);
  }

  // The end of input: the player stops and reports a consistent state.
  assembled.endOfInput([] {});
  const json state = music.snapshot();
  checkLine(state);
  if (state["playing"] != false) violated("still playing after the end", state);
  if (state.contains("nowId") && !Simulator::catalogSong(state["nowId"].get<std::string>())) {
    violated("a current song the catalog does not know", state);
  }
  if (MusicTestSeam::armedId(music)) violated("a song still armed after the end", state);
  return 0;
}
