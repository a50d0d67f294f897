#pragma once

#include <sys/uio.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sonovel {

// Writes whole lines to one file descriptor. Safe from any thread: `outLock` is held for the
// write of one line (or of one batch's lines) and for nothing else.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}

  // {"ev":"ready","status":"notDetermined"} -> one compact line
  // Writes `object` as one compact JSON line, unbuffered, completing partial writes. A value that
  // cannot be written as JSON (a non-finite number) is dropped; so is a line the host can no
  // longer receive. Invalid UTF-8 in a text is written as U+FFFD. Never throws.
  void send(const nlohmann::json& object) noexcept;
  // Writes `json`, one value already in compact JSON (valid UTF-8, no line feed), as one line.
  void sendText(std::string_view json) noexcept;

  // While a batch is open on a thread, the lines that thread sends to this output are kept, in
  // their order, and written together when the batch closes: the replies and events of requests
  // served together cost one write. Lines of other threads go out at once, as ever, and never
  // split a kept line. A batch opened while another is open on the same thread adds nothing.
  class Batch {
   public:
    explicit Batch(Output& output) noexcept;
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    Output* output_;
    bool opened_;
  };

 private:
  void writeLine(std::string_view json) noexcept;
  void writeAll(std::string_view bytes) noexcept;
  void write(iovec* parts, int count) noexcept;

  int fd_;
  std::mutex outLock;
};

// The agent's standard output.
Output& standardOutput();

// Whether `value` can be written as JSON: every number in it is finite. Safe from any thread.
bool isWritable(const nlohmann::json& value);

// Compact JSON of `value`, or none when it cannot be serialized. Safe from any thread.
std::optional<std::string> serializeLine(const nlohmann::json& value);

// Compact JSON of `value`, as every line is written: the keys sorted, invalid UTF-8 in a text
// written as U+FFFD. A number that is not finite comes out as null: see isWritable. Safe from any
// thread.
inline std::string compactJson(const nlohmann::json& value) {
  // Texts are UTF-8 by construction; should a platform ever hand us invalid bytes, they become
  // U+FFFD rather than costing the host its line.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sonovel
