/*
 * Builds the two lists of RTP targets out of the destination rows. static_targets walks the config
 * rows and asks a callback for each address, while program_targets walks the router's table and
 * looks up the config row by name. Both bound the offset to 0..5000 ms and derive the output key
 * from the destination's name, so a destination found in both lists carries one key.
 */
#include "ovanti-zelmor/live/router/rtp_targets/rtp_targets.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/shell/instance/instance.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"
#include "ovanti-zelmor/osc/dest_table/router.hpp"

namespace zelmor::router {

std::uint64_t output_key(std::string_view destination) {
  return instance::fnv1a(destination);
}

namespace {

bool sends_rtp(const config::DestConfig& d) {
  return d.enabled && d.rtp_port && *d.rtp_port != 0 && d.send_of() != config::Sends::osc;
}

}  // namespace

std::vector<StaticTarget> static_targets(const std::vector<config::DestConfig>& dests,
                                         const mixes::Crossings& crossings, const AddressOf& address) {
  std::vector<StaticTarget> out;
  for (const config::DestConfig& d : dests) {
    if (!sends_rtp(d) || !d.mix) continue;
    const std::string mix(ovanti_base::text::trim_white_space(*d.mix));
    if (mix.empty()) continue;
    const std::optional<ovanti_platform::host::IpAddr> ip = address(d);
    if (!ip) continue;
    StaticTarget t;
    t.addr = ovanti_platform::host::SockAddr{*ip, *d.rtp_port};
    t.mix = mix;
    // `main` has no slot, and a mix the crossings do not know is still listed, by name alone.
    if (mix != "main") {
      if (const auto slot = crossings.slot(mix)) t.slot = *slot;
    }
    // std::clamp passes NaN through, so the finite test comes first: 7200 becomes 5000, NaN
    // becomes 0, and lround's result fits the unsigned field.
    const float ms = std::isfinite(d.offset_ms) ? std::clamp(d.offset_ms, 0.0f, 5000.0f) : 0.0f;
    t.delay_ms = static_cast<std::uint32_t>(std::lround(ms));
    t.output = output_key(d.name);
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<RtpTarget> program_targets(const std::vector<dest_table::StaticDest>& table,
                                       const std::vector<config::DestConfig>& dests) {
  std::vector<RtpTarget> out;
  for (const dest_table::StaticDest& s : table) {
    if (!s.resolved || !s.sends_rtp || !s.addr) continue;
    RtpTarget t{ovanti_platform::host::SockAddr{s.addr->ip, s.rtp_port, 0, 0}};
    const auto row = std::ranges::find(dests, s.name, &config::DestConfig::name);
    // One that plays no mix (its mix taken out) is sent nothing: never `main` in its place.
    if (row != dests.end() && row->mix && ovanti_base::text::trim_white_space(*row->mix).empty()) continue;
    // A table entry without a config row of its name is kept, with offset 0 and no output key.
    if (row != dests.end()) {
      t.offset_ms = std::isfinite(row->offset_ms) ? std::clamp(row->offset_ms, 0.0f, 5000.0f) : 0.0f;
      t.output = output_key(s.name);
    }
    out.push_back(t);
  }
  return out;
}

}  // namespace zelmor::router
