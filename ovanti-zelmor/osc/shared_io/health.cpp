#include "ovanti-zelmor/osc/shared_io/health.hpp"

#include <algorithm>

namespace zelmor::shared_io {

Health::Health(std::shared_ptr<osc_in::Health> ports) : ports_(std::move(ports)) {}

void Health::set(const std::string& key, std::optional<Note> note) {
  std::lock_guard lock(said_->mutex);
  std::erase_if(said_->inputs, [&](const auto& pair) { return pair.first == key; });
  if (note) said_->inputs.emplace_back(key, std::move(*note));
}

void Health::keep(const std::vector<std::string>& keys) {
  std::lock_guard lock(said_->mutex);
  std::erase_if(said_->inputs,
                [&](const auto& pair) { return std::ranges::find(keys, pair.first) == keys.end(); });
}

std::optional<Note> Health::note(const std::string& key) const {
  std::lock_guard lock(said_->mutex);
  for (const auto& [k, note] : said_->inputs) {
    if (k == key) return note;
  }
  return std::nullopt;
}

void Health::set_port(std::uint16_t port, std::optional<Note> note) {
  if (note) {
    ports_->note(port, std::move(*note));
  } else {
    ports_->clear(port);
  }
}

std::optional<Note> Health::port_note(std::uint16_t port) const {
  return ports_->of(port);
}

}  // namespace zelmor::shared_io
