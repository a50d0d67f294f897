// The protocol document against the command table: the same commands in the same order, with the
// same arguments, and each example request line shown as the table holds it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "channel/command_table.hpp"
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
  ASSERT_EQ(rows.size(), kCommands.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CommandDoc& command = kCommands[i];
    EXPECT_EQ(rows[i].name, command.name) << "row " << i;
    EXPECT_EQ(rows[i].arguments, command.arguments) << command.name;
    EXPECT_NE(document.find(std::string(command.example)), std::string::npos)
        << command.name << ": the document does not show " << command.example;
    // The example is a request the agent accepts, for that command.
    const auto request = parseRequestLine(command.example);
    ASSERT_TRUE(request) << command.example;
    EXPECT_EQ(request->value("cmd", ""), command.name);
  }
}
