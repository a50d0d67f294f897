// sonovel-agent-sim on Linux: the simulated music service, on the Asio main loop, with the
// desktop's Now Playing entry and media keys.
#include <utility>

#include "assembly/linux_desktop.hpp"
#include "assembly/platform.hpp"
#include "platform/sim/sim_scenario.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/asio_runtime.hpp"

namespace sonovel {
namespace {

class LinuxSimPlatform final : public Platform {
 public:
  explicit LinuxSimPlatform(sim::SimConfig config)
      : simulator_(runtime_, std::move(config)), desktop_(runtime_) {}

  Backends backends() override {
    return {runtime_, simulator_.service(), desktop_.centre(), desktop_.commands(),
            desktop_.loader(), desktop_.decoder()};
  }
  void run() override { runtime_.run(); }

 private:
  AsioRuntime runtime_;
  sim::Simulator simulator_;
  LinuxDesktop desktop_;
};

}  // namespace

std::unique_ptr<Platform> makePlatform(int argc, const char* const* argv) {
  sim::SimConfig config;
  if (!sim::applyScenarioArgument(argc, argv, config)) return nullptr;
  return std::make_unique<LinuxSimPlatform>(std::move(config));
}

}  // namespace sonovel
