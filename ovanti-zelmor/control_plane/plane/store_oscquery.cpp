// The OSCQuery server as the store hosts it: the console hands its switch
// over once at start, the setup's `[oscquery] enabled` (set by
// `set_oscquery_enabled` or the first use of OSC) turns it on and off, and
// the last store job of shutdown lets it go. Its requests read the addresses
// seen and the actions (store_controllers.cpp) through store jobs.
#include "ovanti-zelmor/control_plane/oscquery/host.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"

namespace zelmor::plane {

// Takes over the console's OSCQuery switch (releasing an earlier one),
// applies `[oscquery] enabled` to it and commits.
zelmor_api::state::OscQueryState Store::host_oscquery(std::unique_ptr<oscquery::OscQueryHost> host) {
  services_.host_oscquery(std::move(host), core_.setup().oscquery);
  commit_touching(Touch::nothing);
  zelmor_api::state::OscQueryState shown{core_.setup().oscquery, std::nullopt, std::nullopt};
  services_.show_oscquery(shown);
  return shown;
}

// ---- the services part ----

namespace parts {

Services::Services() = default;
Services::Services(std::optional<permissions::Permissions> permissions, shaders::packs::ShaderPacks packs)
    : permissions_(std::move(permissions)), shader_packs_(std::move(packs)) {}
Services::Services(Services&&) noexcept = default;
Services& Services::operator=(Services&&) noexcept = default;
Services::~Services() = default;

void Services::host_oscquery(std::unique_ptr<oscquery::OscQueryHost> host, bool on) {
  // The earlier switch goes first, so that the new one can take the same port.
  oscquery_.reset();
  host->apply(on);
  oscquery_ = std::move(host);
}

void Services::unhost_oscquery() {
  oscquery_.reset();
}

void Services::apply_oscquery(bool on) {
  if (oscquery_) oscquery_->apply(on);
}

void Services::show_oscquery(zelmor_api::state::OscQueryState& shown) const {
  if (!oscquery_) return;
  shown.endpoint = oscquery_->endpoint();
  shown.error = oscquery_->error();
}

void Services::observe_seen(const std::vector<zelmor_api::frames::SeenAddr>& seen, Instant now) {
  for (const zelmor_api::frames::SeenAddr& record : seen) {
    Seen& kept = seen_[record.addr];
    ++kept.count;
    kept.last = now;
    kept.row = record;
  }
}

void Services::forget_seen(const std::vector<std::string>& evicted) {
  for (const std::string& gone : evicted) seen_.erase(gone);
}

std::vector<zelmor_api::frames::SeenAddr> Services::seen_addrs() const {
  std::vector<zelmor_api::frames::SeenAddr> rows;
  rows.reserve(seen_.size());
  for (const auto& [addr, seen] : seen_) {
    rows.push_back(seen.row);
    rows.back().addr = addr;
  }
  return rows;
}

}  // namespace parts

}  // namespace zelmor::plane
