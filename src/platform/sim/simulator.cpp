/*
 * Assembles the simulated music service from its parts and forwards the public calls to them. The
 * player, catalog, account, web API and history are all built on one context, which also holds the
 * knobs and the log.
 */
#include "platform/sim/simulator.hpp"

#include "platform/sim/sim_account.hpp"
#include "platform/sim/sim_catalog.hpp"
#include "platform/sim/sim_context.hpp"
#include "platform/sim/sim_history.hpp"
#include "platform/sim/sim_player.hpp"

namespace sonovel::sim {

struct Simulator::Parts {
  Parts(Runtime& runtime, SimConfig config)
      : context(runtime, std::move(config)),
        player(context),
        catalog(context),
        account(context),
        webApi(context),
        history(context) {}

  // Members are built in this order and destroyed in reverse: the context comes first because the
  // five parts take it in their constructors, and `service` last because it is built from those
  // parts.
  sim::Context context;
  sim::SimPlayer player;
  sim::SimCatalog catalog;
  sim::SimAccount account;
  sim::SimWebApi webApi;
  sim::SimHistory history;
  MusicService service{player, catalog, account, webApi, history};
};

Simulator::Simulator(Runtime& runtime, SimConfig config)
    : parts_(std::make_unique<Parts>(runtime, std::move(config))) {}
// Defaulted here, where Parts is complete; unique_ptr could not delete it from the header.
Simulator::~Simulator() = default;

MusicService& Simulator::service() {
  return parts_->service;
}
// The context's live knobs: the constructor took its SimConfig by value, so later edits to the
// caller's own object change nothing.
SimConfig& Simulator::config() {
  return parts_->context.config;
}
const SimLog& Simulator::log() const {
  return parts_->context.log;
}

// The `sim::` is needed: unqualified, the name would find this member and recurse without end.
std::optional<Song> Simulator::catalogSong(std::string_view id) {
  return sim::catalogSong(id);
}

double Simulator::truePosition() const {
  return parts_->player.truePosition();
}
std::optional<SimStart> Simulator::lastStart() const {
  return parts_->player.lastStart();
}
void Simulator::setQueueEntries(std::vector<QueueEntry> entries, std::size_t index) {
  parts_->player.setQueueEntries(std::move(entries), index);
}
void Simulator::setCurrentEntry(std::optional<QueueEntry> entry) {
  parts_->player.setCurrentEntry(std::move(entry));
}
void Simulator::forceReads(std::vector<double> values) {
  parts_->player.forceReads(std::move(values));
}
void Simulator::lateReads(std::vector<std::chrono::nanoseconds> lateness) {
  parts_->player.lateReads(std::move(lateness));
}

}  // namespace sonovel::sim
