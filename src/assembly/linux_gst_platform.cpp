// sonovel-agent on Linux: the simulated catalog, account and history with a player that sounds
// through GStreamer, on the Asio main loop, with the desktop's Now Playing entry and media keys.
#include "assembly/linux_desktop.hpp"
#include "assembly/platform.hpp"
#include "platform/gst/backend_loader.hpp"
#include "platform/gst/gst_player.hpp"
#include "platform/sim/sim_scenario.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/asio_runtime.hpp"

namespace sonovel {
namespace {

class LinuxGstPlatform final : public Platform {
 public:
  LinuxGstPlatform()
      : simulator_(runtime_),
        player_(runtime_),
        service_{player_, simulator_.service().catalog, simulator_.service().account,
                 simulator_.service().webApi, simulator_.service().history},
        desktop_(runtime_) {}

  Backends backends() override {
    return {runtime_, service_, desktop_.centre(), desktop_.commands(), desktop_.loader(),
            desktop_.decoder()};
  }
  void run() override { runtime_.run(); }

 private:
  AsioRuntime runtime_;
  sim::Simulator simulator_;
  gst::GstPlayer player_;
  MusicService service_;
  LinuxDesktop desktop_;
};

}  // namespace

std::unique_ptr<Platform> makePlatform(int argc, const char* const* argv) {
  // Its player is not simulated: a scenario cannot be honoured.
  if (!sim::refuseScenarioArgument(argc, argv)) return nullptr;
  // Before the platform starts any thread.
  gst::avoidLibraryFiles();
  return std::make_unique<LinuxGstPlatform>();
}

}  // namespace sonovel
