#include "ovanti-zelmor/osc/shared_io/generator.hpp"

#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::shared_io {

std::pair<Sender, Receiver> signal_channel(std::shared_ptr<ovanti_rt::Parker> wake) {
  return ovanti_rt::locked_queue<Stamped>(kSignalCapacity, std::move(wake));
}

void start_all(const std::vector<std::shared_ptr<Generator>>& generators, const Sender& sender) {
  constexpr std::string_view target = "zelmor_hub::generators";
  for (const std::shared_ptr<Generator>& g : generators) {
    if (auto started = g->start(sender); !started) {
      logger::warn(target, "generator {} unavailable, continuing without it: {}", g->name(),
                   started.error().to_string());
      continue;
    }
    logger::info(target, "generator {} started", g->name());
  }
}

}  // namespace zelmor::shared_io
