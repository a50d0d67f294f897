#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/music_service.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/runtime.hpp"

namespace sonovel::test {

// The music service an engine test plays on, with the simulator behind it. Not thread-safe; use
// from the test's thread only.
class ServiceFront {
 public:
  virtual ~ServiceFront() = default;
  virtual MusicService& service() = 0;
};

// One way for the engine to reach the simulator: directly, or through a platform's adapters in
// front of it. `make` builds the front over `sim`, on `runtime`; the front must go before them.
struct Backend {
  const char* name;  // the last part of each test's name: letters and digits only
  std::function<std::unique_ptr<ServiceFront>(Runtime& runtime, sim::Simulator& sim)> make;
};

// Every backend the engine's tests run on (backends.cpp): a new backend is one more row there.
const std::vector<Backend>& engineBackends();

inline void PrintTo(const Backend& backend, std::ostream* os) {
  *os << backend.name;
}
inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param.name;
}

// An engine test that runs once on every backend: TEST_P(Suite, Case) with `using Suite =
// EngineTest;` and ENGINE_TEST_ON_EVERY_BACKEND(Suite) once in the file. GetParam() is the backend.
class EngineTest : public ::testing::TestWithParam<Backend> {};

#define ENGINE_TEST_ON_EVERY_BACKEND(suite)                                        \
  INSTANTIATE_TEST_SUITE_P(Backends, suite,                                        \
                           ::testing::ValuesIn(::sonovel::test::engineBackends()), \
                           ::sonovel::test::backendName)

}  // namespace sonovel::test
