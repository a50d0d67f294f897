// The protocol document against the command table: the same commands in the same order, with the
// same arguments, and each example request line shown as the table holds it.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "channel/dispatcher.hpp"
#include "channel/request_line.hpp"

using namespace sonovel;

namespace {

std::string protocolDocument() {
  std::ifstream file(std::string(SONOVEL_SOURCE_DIR) + "/docs/protocol.md");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Row {
  std::string name;
  std::string arguments;
};

// The rows of the table under "## Commands": its first cell without the quotes, and its second.
std::vector<Row> commandRows(const std::string& document) {
  std::vector<Row> rows;
  std::istringstream lines(document.substr(document.find("## Commands")));
  std::string line;
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (line.rfind("| \"", 0) == 0) {
      inTable = true;
      const std::size_t second = line.find(" | ", 2);
      const std::size_t third = line.find(" | ", second + 3);
      const std::string name = line.substr(2, second - 2);
      rows.push_back(
          {name.substr(1, name.size() - 2), line.substr(second + 3, third - second - 3)});
    } else if (inTable) {
      break;
    }
  }
  return rows;
}

}  // namespace

TEST(ProtocolDocument, ListsTheCommandTable) {
  const std::string document = protocolDocument();
  ASSERT_FALSE(document.empty()) << "docs/protocol.md not found";
  const std::vector<Row> rows = commandRows(document);
  ASSERT_EQ(rows.size(), commands().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Command& command = commands()[i];
    EXPECT_EQ(rows[i].name, command.name) << "row " << i;
    EXPECT_EQ(rows[i].arguments, command.arguments) << command.name;
    EXPECT_NE(document.find(std::string(command.example)), std::string::npos)
        << command.name << ": the document does not show " << command.example;
    // The example is a request the agent accepts, for that command.
    const auto request = parseRequestLine(command.example);
    ASSERT_TRUE(request) << command.example;
    EXPECT_EQ(request->value("cmd", ""), command.name);
    EXPECT_EQ(&commandOf(*request), &command) << command.name;
  }
}

// The schema of the protocol lists the same commands, each request with the same arguments as the
// command table, and a result for each.
TEST(ProtocolSchema, ListsTheCommandTable) {
  std::ifstream file(std::string(SONOVEL_SOURCE_DIR) + "/docs/protocol.schema.json");
  ASSERT_TRUE(file) << "docs/protocol.schema.json not found";
  const nlohmann::json schema = nlohmann::json::parse(file);
  const nlohmann::json& requests = schema.at("$defs").at("requests");
  const nlohmann::json& results = schema.at("$defs").at("results");
  const nlohmann::json& choices = schema.at("$defs").at("request").at("oneOf");
  ASSERT_EQ(requests.size(), commands().size());
  ASSERT_EQ(results.size(), commands().size());
  ASSERT_EQ(choices.size(), commands().size());
  for (std::size_t i = 0; i < commands().size(); ++i) {
    const std::string name(commands()[i].name);
    EXPECT_EQ(choices[i].at("$ref"), "#/$defs/requests/" + name) << "in the command table's order";
    EXPECT_TRUE(results.contains(name)) << name;
    ASSERT_TRUE(requests.contains(name)) << name;
    // The argument names of the table's cell: the first word of each "; "-separated part.
    std::set<std::string> expected;
    std::istringstream parts{std::string(commands()[i].arguments)};
    for (std::string part; std::getline(parts, part, ';');) {
      std::istringstream words(part);
      std::string word;
      if (words >> word && word != "—") expected.insert(word);
    }
    const nlohmann::json& properties = requests[name].at("properties");
    std::set<std::string> listed;
    for (const auto& item : properties.items()) {
      if (item.key() != "id" && item.key() != "cmd") listed.insert(item.key());
    }
    EXPECT_EQ(listed, expected) << name;
    EXPECT_EQ(properties.at("cmd").at("const"), name);
  }
}
