#pragma once

#include <optional>
#include <string_view>

#include "platform/music_service.hpp"
#include "platform/sim/sim_context.hpp"

namespace sonovel::sim {

// The song the simulated catalog holds under `id`: any number of 1 to 18 ASCII digits.
std::optional<Song> catalogSong(std::string_view id);

// The simulated catalog. Not thread-safe; call from the main thread only.
class SimCatalog final : public Catalog {
 public:
  explicit SimCatalog(Context& context) : context_(context) {}
  asio::awaitable<std::vector<Song>> songs(std::vector<std::string> ids) override;

 private:
  // The song the catalog holds under `id` now, with the songs added and removed by the knobs.
  std::optional<Song> lookUp(std::string_view id) const;

  Context& context_;
};

}  // namespace sonovel::sim
