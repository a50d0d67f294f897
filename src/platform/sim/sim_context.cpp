#include "platform/sim/sim_context.hpp"

#include "platform/helper_error.hpp"

namespace sonovel::sim {

Context::Context(Runtime& rt, SimConfig c)
    : runtime(rt), config(std::move(c)), randomState_(config.seed) {}

// splitmix64: tiny, and the same sequence on every standard library (the standard distributions
// are not), so a seed names the same delays everywhere.
std::uint64_t Context::nextRandom() {
  std::uint64_t z = (randomState_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::chrono::nanoseconds Context::draw(const SimDelay& delay) {
  const auto low = std::max<std::int64_t>(0, delay.min.count());
  const auto high = std::max<std::int64_t>(low, delay.max.count());
  const auto span = static_cast<std::uint64_t>(high - low);
  // Whole microseconds keep the drawn delays readable in test failures.
  const std::uint64_t steps = span / 1000;
  const std::uint64_t step = steps == 0 ? 0 : nextRandom() % (steps + 1);
  return std::chrono::nanoseconds(low + static_cast<std::int64_t>(step * 1000));
}

asio::awaitable<void> Context::wait(SimDelay delay) {
  co_await runtime.sleepFor(draw(delay));
}

void Context::failIfRefused() const {
  const AuthorizationStatus now = status();
  if (now != AuthorizationStatus::authorized && now != AuthorizationStatus::notDetermined) {
    throw HelperError(kAccessRefusedText);
  }
}

void Context::failIfConfigured(SimOperation operation) {
  const auto configured = config.failures.find(operation);
  if (configured == config.failures.end()) {
    failureCounts_.erase(operation);
    return;
  }
  auto& count = failureCounts_[operation];
  if (!(count.failure == configured->second)) count = FailureCount{configured->second, 0};
  const int call = count.calls++;
  const SimFailure& failure = count.failure;
  if (call < failure.succeedFirst) return;
  if (failure.times >= 0 && call >= failure.succeedFirst + failure.times) return;
  throw HelperError(failure.text);
}

}  // namespace sonovel::sim
