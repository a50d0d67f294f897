#pragma once

#include "runtime/virtual_runtime.hpp"

namespace sonovel::test {

// Runs the Swift shim in the runtime's virtual time, on the test's thread: every job of Swift's
// global executor becomes work of the runtime, the shim's time-outs are sleepers of its clock,
// and the main dispatch queue, where the shim's main-actor work and the MusicKit stand-in's calls
// of the simulator run, is drained whenever the runtime runs ready work. (Swift's own sleeps do
// not pass through the runtime's hooks: code under test must not sleep on Swift's clocks.) One at
// a time per process.
class SwiftOnVirtualTime {
 public:
  explicit SwiftOnVirtualTime(VirtualRuntime& runtime);
  ~SwiftOnVirtualTime();
  SwiftOnVirtualTime(const SwiftOnVirtualTime&) = delete;
  SwiftOnVirtualTime& operator=(const SwiftOnVirtualTime&) = delete;

 private:
  VirtualRuntime& runtime_;
};

}  // namespace sonovel::test
