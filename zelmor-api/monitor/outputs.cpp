#include "zelmor-api/monitor/outputs.hpp"

#include "zelmor-api/white_space.hpp"

namespace zelmor_api::monitor {
namespace {
// Made once, on first use, even when threads race to it.
const std::shared_ptr<const std::string>& shared_main() {
  static const auto text = std::make_shared<const std::string>("main");
  return text;
}
const std::shared_ptr<const std::string>& shared_replays() {
  static const auto text = std::make_shared<const std::string>("replays");
  return text;
}
}  // namespace

MonitorMix::MonitorMix() : text_(shared_main()) {}

MonitorMix MonitorMix::make(std::string_view text) {
  return MonitorMix(std::make_shared<const std::string>(trim_white_space(text)));
}

MonitorMix MonitorMix::replays() { return MonitorMix(shared_replays()); }

std::optional<MonitorMix> MonitorMix::parse(std::string_view text) {
  auto trimmed = trim_white_space(text);
  if (trimmed == "main") return MonitorMix();
  if (trimmed == "replays") return replays();
  return std::nullopt;
}

std::vector<MonitorOutput> MonitorOutput::unhosted(const std::vector<std::string>& devices) {
  std::vector<MonitorOutput> rows;
  rows.reserve(devices.size());
  for (const auto& device : devices) {
    MonitorOutput row;
    row.device = device;
    row.status = OutputStatus::off;
    row.error = "this hub plays nothing (no audio sender)";
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::vector<std::uint16_t>> own_channels(const std::vector<std::uint16_t>& channels) {
  if (channels == std::vector<std::uint16_t>{1, 2}) return std::nullopt;
  return channels;
}

}  // namespace zelmor_api::monitor
