#pragma once

#include <sys/uio.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace sonovel {

// Writes whole lines to one file descriptor. Safe from any thread.
//
// A host that stops reading never holds up the thread that sends, whatever the descriptor is (a
// pipe, a socket, a terminal, a file) and on every system: a sender appends its line, under
// `outLock`, to the lines that wait, in order, and a writer thread of the output's own (started on
// first need) writes them, blocking until the host takes them, with `outLock` released. So the
// order is kept and nothing is lost. While nothing waits, a sender writes its line itself, under
// `outLock`, where that cannot block: to a socket, what it takes without waiting (MSG_DONTWAIT);
// to a pipe, a line of at most PIPE_BUF bytes once poll() says there is room (such a write is
// whole or waits, and the room is there), which spares a short reply the writer thread's wake-up.
// What it does not take waits for the writer thread. Only where that thread cannot be had, or
// there is no memory to keep a line, does the sender write the line itself once what waits is
// written, blocking as a plain write does.
//
// Bounds: the reader of requests stops reading while more than kMaxWaitingBytes wait
// (waitForRoom), so what replies need stays near that; events sent while more than
// kDropEventsAbove wait are dropped (a `state` event comes again with the next change, and every
// second while playing); replies are never dropped.
class Output {
 public:
  // The reader of requests waits while more than this many bytes of lines wait to be written.
  static constexpr std::size_t kMaxWaitingBytes = 1u << 20;  // 1 MiB
  // Events are dropped while more than this many bytes wait.
  static constexpr std::size_t kDropEventsAbove = 16u << 20;  // 16 MiB

  // What a line is: a reply is never dropped, an event may be while the host does not read.
  enum class Kind { reply, event };

  explicit Output(int fd);
  // Writes what still waits (blocking until the host takes it), then ends the writer thread.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Starts the writer thread unless it runs already; false when no thread can be had (then every
  // sender writes its own lines, blocking until the host takes them). The first line sent starts
  // it too. Safe from any thread.
  bool start() noexcept;

  // {"ev":"ready","status":"notDetermined"} -> one compact line
  // Writes `object` as one compact JSON line. A value that cannot be written as JSON (a
  // non-finite number) is dropped; so is a line the host can no longer receive. Invalid UTF-8 in
  // a text is written as U+FFFD. Never throws.
  void send(const nlohmann::json& object, Kind kind = Kind::reply) noexcept;
  // Writes `json`, one value already in compact JSON (valid UTF-8, no line feed), as one line.
  void sendText(std::string_view json, Kind kind = Kind::reply) noexcept;

  // Blocks until at most `bytes` wait to be written, or the host has gone. Safe from any thread
  // but one whose batch is open.
  void waitForRoom(std::size_t bytes = kMaxWaitingBytes) const;

  // While a batch is open on a thread, the lines that thread sends to this output are kept, in
  // their order, and handed over together when the batch closes: the replies and events of
  // requests served together cost one write. Lines of other threads go out at once, as ever, and
  // never split a kept line. A batch opened while another is open on the same thread adds
  // nothing.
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
  friend struct OutputTestSeam;

  // Bytes handed over and not yet taken by the host. Safe from any thread.
  std::size_t waiting() const;
  void writeLine(std::string_view json) noexcept;
  void writeAll(std::string_view bytes) noexcept;
  void write(iovec* parts, int count) noexcept;
  // How a sender may write the descriptor at once, chosen on the first write.
  enum class Mode { unknown, socket, pipe, queued };
  // Under outLock, with nothing waiting: writes what the descriptor takes at once without
  // blocking (advancing `parts`); false once the host has gone.
  bool writeAtOnce(iovec*& parts, int& count);
  // Under outLock: starts the writer thread on first need; whether it runs.
  bool startLocked() noexcept;
  // Writes all of `parts` to the descriptor, blocking (in poll() too, on a descriptor the host
  // made non-blocking) until the host takes them; false once the host has gone or the descriptor
  // failed. Only the writer thread, outside outLock; or a sender whose line cannot be queued (no
  // writer thread, no memory), under outLock once nothing waits.
  bool writeBlocking(iovec* parts, int count) const;
  void writerLoop();

  int fd_;
  Mode mode_ = Mode::unknown;  // guarded by outLock
  mutable std::mutex outLock;
  std::condition_variable work_;             // pending_ grew, or the output goes
  mutable std::condition_variable changed_;  // what waits was written, or the host went
  std::string pending_;                      // guarded by outLock: in order, after writing_
  std::size_t writing_ = 0;                  // guarded by outLock: bytes the writer is writing
  bool idle_ = false;                        // guarded by outLock: the writer waits for work
  bool gone_ = false;                        // guarded by outLock: the host has gone
  bool stopping_ = false;                    // guarded by outLock
  bool tried_ = false;                       // guarded by outLock: the writer was started once
  std::thread writer_;                       // started under outLock
};

// Reads what the output holds, for tests only. Safe from any thread.
struct OutputTestSeam {
  // Bytes handed over and not yet taken by the host.
  static std::size_t waiting(const Output& output) { return output.waiting(); }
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
