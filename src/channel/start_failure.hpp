#pragma once

#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

namespace sonovel {

// The exit status of an agent that could not start (a bad command line, or a descriptor or a
// thread the system refused): it ends before its first line.
inline constexpr int kCannotStartStatus = 2;

// Says on standard error, in one write, why the agent cannot start: "<program>: cannot start:
// <why>", the program named as it was started (`argv0`, without its folder). Safe from any
// thread; nothing is said when there is no memory left for the line.
inline void reportCannotStart(const char* argv0, std::string_view why) noexcept {
  const char* program = argv0 != nullptr && *argv0 != '\0' ? argv0 : "sonovel-agent";
  if (const char* slash = std::strrchr(program, '/')) program = slash + 1;
  try {
    std::string text = std::string(program) + ": cannot start: ";
    text.append(why);
    text += '\n';
    (void)!::write(STDERR_FILENO, text.data(), text.size());
  } catch (...) {
  }
}

}  // namespace sonovel
