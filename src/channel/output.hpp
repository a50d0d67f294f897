#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace sonovel {

// Writes whole lines to one file descriptor. Safe from any thread: `outLock` is held for the
// write of one line and for nothing else.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}

  // {"ev":"ready","status":"notDetermined"} -> one compact line
  // Writes `object` as one compact JSON line, unbuffered, completing partial writes. A value that
  // cannot be written as JSON (a non-finite number) is dropped; so is a line the host can no
  // longer receive. Invalid UTF-8 in a text is written as U+FFFD. Never throws.
  void send(const nlohmann::json& object) noexcept;

 private:
  void writeLine(const std::string& json) noexcept;

  int fd_;
  std::mutex outLock;
};

// The agent's standard output.
Output& standardOutput();
// send on standard output.
void send(const nlohmann::json& object) noexcept;

// Whether `value` can be written as JSON: every number in it is finite. Safe from any thread.
bool isWritable(const nlohmann::json& value);

// Compact JSON of `value`, or none when it cannot be serialized. Safe from any thread.
std::optional<std::string> serializeLine(const nlohmann::json& value);

}  // namespace sonovel
