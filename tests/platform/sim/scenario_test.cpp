// Scenario files: what each key sets, and the message a bad file gets instead of a half-set
// simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim_scenario.hpp"
#include "sim_fixture.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;

namespace {

TEST(Scenario, EachKeySetsItsKnobAndLeavesTheOthersAtTheirDefaults) {
  struct Case {
    const char* text;
    std::function<bool(const SimConfig&)> holds;
  };
  const SimConfig defaults;
  const Case cases[] = {
      {R"({})",
       [&](const SimConfig& c) {
         return c.seed == defaults.seed && c.rate == defaults.rate &&
                c.startLatency.min == defaults.startLatency.min && c.failures.empty() &&
                c.addedSongs.empty() && c.removedSongs.empty() &&
                c.initialStatus == AuthorizationStatus::notDetermined;
       }},
      {R"({"seed": 18446744073709551615})",
       [](const SimConfig& c) { return c.seed == 18446744073709551615ULL; }},
      {R"({"rate": 1.02})", [](const SimConfig& c) { return c.rate == 1.02; }},
      {R"({"lengthWithoutDuration": null})",
       [](const SimConfig& c) { return !c.lengthWithoutDuration; }},
      {R"({"lengthWithoutDuration": 12.5})",
       [](const SimConfig& c) { return c.lengthWithoutDuration == 12.5; }},
      {R"({"account": {"initialStatus": "denied"}})",
       [](const SimConfig& c) {
         return c.initialStatus == AuthorizationStatus::denied &&
                c.authorizeAnswer == AuthorizationStatus::authorized;
       }},
      {R"({"account": {"authorizeAnswer": "restricted"}})",
       [](const SimConfig& c) { return c.authorizeAnswer == AuthorizationStatus::restricted; }},
      {R"({"subscription": {"answer": "cannotPlay"}})",
       [](const SimConfig& c) { return c.subscription == SimSubscription::cannotPlay; }},
      {R"({"subscription": {"answer": "fails", "failureText": "No network."}})",
       [](const SimConfig& c) {
         return c.subscription == SimSubscription::fails &&
                c.subscriptionFailureText == "No network.";
       }},
      {R"({"delays": {"startLatency": [400, 400.5], "catalog": [0, 0]}})",
       [](const SimConfig& c) {
         return c.startLatency.min == 400ms && c.startLatency.max == 400500us &&
                c.catalogDelay.max == 0ms && c.prepareDelay.min == 80ms;
       }},
      {R"({"failures": {"play": {"text": "再生できません"}}})",
       [](const SimConfig& c) {
         return c.failures.size() == 1 &&
                c.failures.at(SimOperation::play) == SimFailure{"再生できません", 0, -1};
       }},
      {R"({"failures": {"catalog": {"text": "Offline.", "succeedFirst": 2, "times": 1}}})",
       [](const SimConfig& c) {
         return c.failures.at(SimOperation::catalog) == SimFailure{"Offline.", 2, 1};
       }},
      {R"({"catalog": {"remove": ["0042"], "add": [{"id": "x1", "title": "T", "artist": "A"},
           {"id": "7", "title": "Seven", "artist": "B", "duration": 61.5}]}})",
       [](const SimConfig& c) {
         return c.removedSongs == std::set<std::string>{"42"} && c.addedSongs.size() == 2 &&
                !c.addedSongs[0].duration && c.addedSongs[1].duration == 61.5 &&
                c.addedSongs[1].artistName == "B";
       }},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_TRUE(c.holds(parseScenario(c.text, "s.json"))) << c.text;
    } catch (const ScenarioError& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
}

TEST(Scenario, ABadFileIsRefusedWithTheFileTheKeyAndWhatWasExpected) {
  struct Case {
    const char* text;
    std::vector<const char*> said;  // pieces of the message, besides the file's name
  };
  const Case cases[] = {
      {"", {"not JSON"}},
      {"{\"seed\": 1,}", {"not JSON"}},
      {"[]", {"expected a JSON object at the top", "got []"}},
      {R"({"sede": 1})", {"\"sede\": unknown key", "\"seed\""}},
      {R"({"account": {"initalStatus": "denied"}})",
       {"\"account.initalStatus\": unknown key", "\"initialStatus\""}},
      {R"({"account": {"initialStatus": "Denied"}})",
       {"\"account.initialStatus\": expected one of", "\"denied\"", "got \"Denied\""}},
      {R"({"account": "denied"})", {"\"account\": expected an object"}},
      {R"({"seed": -1})", {"\"seed\": expected an integer from 0", "got -1"}},
      {R"({"seed": 1.5})", {"\"seed\": expected an integer"}},
      {R"({"seed": "1"})", {"\"seed\": expected an integer"}},
      {R"({"rate": 0})", {"\"rate\": expected a number", "from 0.01 to 100"}},
      {R"({"rate": 1e300})", {"\"rate\": expected a number", "from 0.01 to 100"}},
      {R"({"lengthWithoutDuration": 1e300})",
       {"\"lengthWithoutDuration\": expected a number of seconds above 0 and at most 1000000"}},
      {R"({"rate": true})", {"\"rate\": expected a number"}},
      {R"({"delays": {"startLatency": [-1, 5]}})",
       {"\"delays.startLatency\": expected [min, max] in milliseconds", "got [-1,5]"}},
      {R"({"delays": {"startLatency": [90, 40]}})",
       {"\"delays.startLatency\": expected", "0 <= min <= max", "got [90,40]"}},
      {R"({"delays": {"startLatency": 50}})", {"\"delays.startLatency\": expected [min, max]"}},
      {R"({"delays": {"start": [1, 2]}})", {"\"delays.start\": unknown key", "\"startLatency\""}},
      {R"({"delays": {"prepare": [0, 1e300]}})", {"\"delays.prepare\": expected"}},
      {R"({"failures": {"pley": {"text": "x"}}})", {"\"failures.pley\": unknown key", "\"play\""}},
      {R"({"failures": {"play": {}}})", {"\"failures.play.text\": expected the error text"}},
      {R"({"failures": {"play": {"text": "x", "times": -2}}})",
       {"\"failures.play.times\": expected an integer from -1"}},
      {R"({"subscription": {"answer": "maybe"}})", {"\"subscription.answer\": expected one of"}},
      {R"({"catalog": {"remove": ["abc"]}})",
       {"\"catalog.remove[0]\": expected the identifier of a numbered song"}},
      {R"({"catalog": {"add": [{"id": "1", "title": "T"}]}})",
       {"\"catalog.add[0].artist\": expected a text (the key is required)"}},
      {R"({"catalog": {"add": [{"id": "1", "title": "T", "artist": "A", "duration": 0}]}})",
       {"\"catalog.add[0].duration\": expected a number of seconds"}},
      {R"({"catalog": {"add": [{"id": "1", "title": "T", "artist": "A", "duration": 1e300}]}})",
       {"\"catalog.add[0].duration\": expected a number of seconds above 0 and at most"}},
      {R"({"catalog": {"add": [{"id": "", "title": "T", "artist": "A"}]}})",
       {"\"catalog.add[0].id\": expected a non-empty text"}},
      {R"({"catalog": {"add": [{"id": "a", "title": "T", "artist": "A"},
                               {"id": "a", "title": "U", "artist": "A"}]}})",
       {"\"catalog.add[1].id\": expected an id not added before"}},
      {R"({"catalog": {"remove": ["5"], "add": [{"id": "5", "title": "T", "artist": "A"}]}})",
       {"\"catalog.add[0].id\": expected an id that \"catalog.remove\" does not remove"}},
  };
  for (const Case& c : cases) {
    try {
      parseScenario(c.text, "dir/s.json");
      ADD_FAILURE() << c.text << ": accepted";
    } catch (const ScenarioError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("dir/s.json: ", 0), 0u) << message;
      for (const char* piece : c.said) {
        EXPECT_NE(message.find(piece), std::string::npos) << message << "\n  lacks: " << piece;
      }
    }
  }
}

TEST(Scenario, AFileThatCannotBeReadIsNamed) {
  try {
    loadScenario("no/such/scenario.json");
    ADD_FAILURE() << "a missing file was read";
  } catch (const ScenarioError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("no/such/scenario.json: cannot be read", 0), 0u)
        << e.what();
  }
}

TEST(Scenario, OnlyARegularFileUpToTheLimitIsRead) {
  const std::string folder = ::testing::TempDir();
  const std::string fifo = folder + "sonovel_scenario_fifo";
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = folder + "sonovel_scenario_large.json";
  {
    // Sparse: one byte past the limit, of which only the last is written.
    std::ofstream out(large, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(kMaxScenarioBytes));
    out.put(' ');
  }
  struct Case {
    std::string path;
    std::string said;
  } const cases[] = {
      {"/dev/zero", "/dev/zero: not a regular file"},  // endless: never read
      {fifo, fifo + ": not a regular file"},           // no writer: never waited for
      {folder, folder + ": not a regular file"},
      {large, large + ": larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto began = std::chrono::steady_clock::now();
    try {
      loadScenario(c.path);
      ADD_FAILURE() << "was read";
    } catch (const ScenarioError& e) {
      EXPECT_EQ(std::string(e.what()), c.said);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  }
  std::remove(fifo.c_str());
  std::remove(large.c_str());
}

TEST(Scenario, ManyAddedSongsAreReadInLinearTime) {
  // Four times the songs take about four times as long in linear time, sixteen times in
  // quadratic time (each id compared with every one before it: 40,000 songs took seconds).
  const auto scenarioOf = [](int songs) {
    std::string text = R"({"catalog": {"add": [)";
    for (int i = 0; i < songs; ++i) {
      if (i > 0) text += ',';
      text += R"({"id": "a)" + std::to_string(i) + R"(", "title": "T", "artist": "A"})";
    }
    return text + "]}}";
  };
  const auto secondsToRead = [&](int songs) {
    const std::string text = scenarioOf(songs);
    double best = 1e9;
    for (int run = 0; run < 2; ++run) {
      const auto began = std::chrono::steady_clock::now();
      const SimConfig config = parseScenario(text, "many.json");
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
      EXPECT_EQ(config.addedSongs.size(), static_cast<std::size_t>(songs));
    }
    return best;
  };
  const double few = secondsToRead(15'000);
  const double many = secondsToRead(60'000);
  EXPECT_LT(many, 8 * few) << few << " s for 15,000 songs, " << many << " s for 60,000";
  // The same id twice is still refused, wherever it comes.
  const std::string text = scenarioOf(1'000);
  const std::string twice =
      text.substr(0, text.size() - 3) + R"(, {"id": "a5", "title": "T", "artist": "A"}]}})";
  EXPECT_THROW(parseScenario(twice, "twice.json"), ScenarioError);
}

// The command line: the option's two spellings, its absence, and a missing path.
TEST(Scenario, TheCommandLineOption) {
  const std::string path = ::testing::TempDir() + "sonovel_scenario_test.json";
  std::ofstream(path) << R"({"rate": 2})";
  const std::string joined = "--scenario=" + path;
  struct Case {
    std::vector<const char*> argv;
    bool ok;
    double rate;
  };
  const Case cases[] = {
      {{"agent"}, true, 1.0},
      {{"agent", "--other"}, true, 1.0},
      {{"agent", "--scenario", path.c_str()}, true, 2.0},
      {{"agent", joined.c_str()}, true, 2.0},
      {{"agent", "--scenario"}, false, 1.0},
      {{"agent", "--scenario", "no/such/file.json"}, false, 1.0},
  };
  for (const Case& c : cases) {
    SimConfig config;
    EXPECT_EQ(applyScenarioArgument(static_cast<int>(c.argv.size()), c.argv.data(), config), c.ok)
        << c.argv.back();
    EXPECT_EQ(config.rate, c.rate) << c.argv.back();
    // An agent without the simulated player refuses exactly the lines that ask for a scenario.
    const bool asks = c.argv.size() > 1 && std::string(c.argv[1]).starts_with("--scenario");
    EXPECT_EQ(refuseScenarioArgument(static_cast<int>(c.argv.size()), c.argv.data()), !asks);
  }
  std::remove(path.c_str());
}

// The catalog knobs as a request sees them: added songs by their exact id (replacing a numbered
// song of that id), removed numbered songs under every text that names them.
TEST(ScenarioCatalog, AddedAndRemovedSongs) {
  VirtualRuntime rt;
  Simulator sim(rt, parseScenario(R"({"catalog": {
      "remove": ["42", "1000"],
      "add": [{"id": "7", "title": "Seven", "artist": "B", "duration": 61.5},
              {"id": "x1", "title": "No length", "artist": "A"}]}})",
                                  "s.json"));
  const auto songs =
      rt.run(sim.service().catalog.songs({"42", "0042", "1000", "7", "007", "x1", "X1", "43"}));
  ASSERT_EQ(songs.size(), 3u);
  EXPECT_EQ(songs[0].id, "7");
  EXPECT_EQ(songs[0].title, "Seven");
  EXPECT_EQ(songs[0].duration, 61.5);
  EXPECT_EQ(songs[1].id, "x1");
  EXPECT_EQ(songs[1].artistName, "A");
  EXPECT_FALSE(songs[1].duration);
  EXPECT_EQ(songs[1].playParameters, R"({"id":"x1","kind":"song"})");
  EXPECT_EQ(songs[2].id, "43");
}

}  // namespace
