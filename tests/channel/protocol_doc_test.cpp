// The protocol document, the schema and the Swift client against the command table: the same
// commands in the same order, with the same arguments and defaults, each example request line
// shown as the table holds it, and the forced state events where the table declares them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "channel/dispatcher.hpp"
#include "channel/request_line.hpp"

using namespace sonovel;

namespace {

std::string sourceFile(const std::string& path) {
  std::ifstream file(std::string(SONOVEL_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string protocolDocument() {
  return sourceFile("docs/protocol.md");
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

// How the schema gives each kind of argument: its reference, or its type.
const std::map<ArgumentKind, std::string> kSchemaType = {
    {ArgumentKind::ids, "#/$defs/ids"},
    {ArgumentKind::integer, "#/$defs/integer"},
    {ArgumentKind::real, "#/$defs/real"},
    {ArgumentKind::info, "object"},
};

}  // namespace

TEST(ProtocolDocument, ListsTheCommandTable) {
  const std::string document = protocolDocument();
  ASSERT_FALSE(document.empty()) << "docs/protocol.md not found";
  const std::vector<Row> rows = commandRows(document);
  ASSERT_EQ(rows.size(), commands().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Command& command = commands()[i];
    EXPECT_EQ(rows[i].name, command.name) << "row " << i;
    EXPECT_EQ(rows[i].arguments, describe(command.arguments)) << command.name;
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
    const nlohmann::json& properties = requests[name].at("properties");
    std::set<std::string> listed;
    for (const auto& item : properties.items()) {
      if (item.key() != "id" && item.key() != "cmd") listed.insert(item.key());
    }
    std::set<std::string> declared;
    for (const ArgumentSpec& spec : commands()[i].arguments) {
      declared.insert(std::string(spec.name));
    }
    EXPECT_EQ(listed, declared) << name;
    for (const ArgumentSpec& spec : commands()[i].arguments) {
      const std::string label = name + "." + std::string(spec.name);
      if (!properties.contains(spec.name)) continue;
      const nlohmann::json& property = properties.at(spec.name);
      EXPECT_EQ(property.value("$ref", property.value("type", "")), kSchemaType.at(spec.kind))
          << label;
      // A number by default is the schema's "default"; the other defaults are described only.
      if (spec.fallback == Fallback::number) {
        EXPECT_EQ(property.value("default", nlohmann::json()), spec.number) << label;
      } else {
        EXPECT_FALSE(property.contains("default")) << label;
      }
    }
    EXPECT_EQ(properties.at("cmd").at("const"), name);
  }
}

// The state event's row of the document's event table names the commands whose rows declare a
// forced state event, in the command table's order.
TEST(ProtocolDocument, NamesTheCommandsThatForceAStateEvent) {
  const std::string document = protocolDocument();
  const std::string row = document.substr(document.find("| \"state\" | the playing flag"));
  const std::size_t from = row.find("forced after ");
  const std::size_t to = row.find(" and at the end");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::string declared;
  for (const Command& command : commands()) {
    if (command.before != Before::stateEvent) continue;
    if (!declared.empty()) declared += ", ";
    declared += "\"" + std::string(command.name) + "\"";
  }
  EXPECT_EQ(row.substr(from + 13, to - from - 13), declared);
}

// The Swift client's request builders leave each argument at the agent's default: a number
// default is the parameter's default value, an instant or an optional real defaults to nil (the
// argument is then left out), and the list of songs has none.
TEST(SwiftClient, RequestBuildersKeepTheTablesDefaults) {
  const std::string source = sourceFile("clients/swift/Sources/SonovelAgent/Requests.swift");
  ASSERT_FALSE(source.empty()) << "Requests.swift not found";
  for (const Command& command : commands()) {
    if (command.arguments.empty()) continue;
    const std::string name(command.name);
    // "public static func seek(to position: Double = 0) -> Self": the parameter list.
    const std::regex builder("public static func " + name + "\\(([^)]*)\\) -> Self");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(source, found, builder)) << name;
    const std::string parameters = found[1];
    std::map<std::string, std::string> defaults;  // parameter name: its default ("" for none)
    const std::regex parameter(R"((\w+): [^,=]+?(?: = ([^,]+?))?\s*(?:,|$))");
    for (std::sregex_iterator it(parameters.begin(), parameters.end(), parameter), end; it != end;
         ++it) {
      defaults[(*it)[1]] = (*it)[2];
    }
    for (const ArgumentSpec& spec : command.arguments) {
      const std::string label = name + "." + std::string(spec.name);
      const std::string argument(spec.name);
      ASSERT_TRUE(defaults.contains(argument)) << label << " in: " << parameters;
      switch (spec.fallback) {
        case Fallback::number:
          ASSERT_FALSE(defaults[argument].empty()) << label;
          EXPECT_EQ(std::stod(defaults[argument]), spec.number) << label;
          break;
        case Fallback::now:
        case Fallback::absent:
          EXPECT_EQ(defaults[argument], "nil") << label;
          break;
        case Fallback::empty:
        case Fallback::cleared:
          EXPECT_EQ(defaults[argument], "") << label;
          break;
      }
    }
  }
}
