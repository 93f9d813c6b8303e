/*
 * Builds what the inspector says about an audio channel as plain values: lines, chips, hints and
 * messages. Nothing is drawn or sent here; an item that can be clicked carries its op, and the
 * caller gets both together. `mesh_items` puts together the section for a mesh channel and takes
 * in `net_items` when there are link statistics. The mixes "main" and "replays" are known by name
 * and handled apart from the rest.
 */
#include "ovanti-zelmor/gui/side_panel/inspector/audio.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace zelmor::gui::inspector::audio {

namespace {

using K = MeshItem::Kind;

MeshItem item(K kind, std::string text, std::string value = {}) {
  MeshItem m;
  m.kind = kind;
  m.text = std::move(text);
  m.value = std::move(value);
  return m;
}
MeshItem line(std::string label, std::string value) { return item(K::line, std::move(label), std::move(value)); }
MeshItem gap(float points) {
  MeshItem m = item(K::advance, {});
  m.points = points;
  return m;
}

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string ms(std::optional<double> value) {
  // Rounding a NaN or an infinity into an integer is undefined, so both are shown as a dash, like
  // a missing value. 12.6 becomes "13 ms".
  if (!value || !std::isfinite(*value)) return "\u2014";
  return fmt::format("{} ms", static_cast<long long>(std::round(*value)));
}

std::vector<MeshItem> net_items(const zelmor_api::mesh::NetStats& net, bool concealed) {
  std::vector<MeshItem> out;
  out.push_back(line("Jitter \u00b7 buffer", fmt::format("{:.1f} ms \u00b7 {:.1f} ms", net.jitter_ms, net.buffer_ms)));
  // Decides the unit as well: with concealment the counts are given in units, without it in
  // packets.
  if (concealed) {
    out.push_back(line("Lost \u00b7 late \u00b7 concealed",
                       fmt::format("{} \u00b7 {} \u00b7 {} units", net.lost, net.late, net.concealed)));
  } else {
    out.push_back(line("Lost \u00b7 late", fmt::format("{} \u00b7 {} packets", net.lost, net.late)));
  }
  return out;
}

std::vector<MeshItem> read_items(const view::ChannelRow& row) {
  // Tests whether the counts are there, not whether they are above zero: a present 0 still gives
  // the line, and a missing partner is shown as 0.
  if (!row.read_skipped && !row.read_again) return {};
  return {line("Skipped \u00b7 played again",
               fmt::format("{} \u00b7 {} frames", row.read_skipped.value_or(0), row.read_again.value_or(0)))};
}

std::vector<MeshItem> mesh_items(const view::MeshRow& mesh, const std::optional<zelmor_api::mesh::NetStats>& net) {
  std::vector<MeshItem> out;
  const bool routed = mesh.hops.size() > 1;
  // The last hop is the one named for the edge, the lag and the revoke, while the first is shown
  // as the player. With hops {A, B} the lines say "Played by A" and "Lag from B". Without hops the
  // peer's name is used, or else its id.
  const std::string who = !mesh.hops.empty() ? mesh.hops.back() : mesh.peer_name.value_or(mesh.peer);
  const bool follows_us = mesh.edge;
  out.push_back(item(K::label, "Mesh", "peers hear you before Main\u2019s plugins"));
  out.push_back(gap(6));
  if (routed) {
    out.push_back(line("Played by", mesh.hops.front()));
    out.push_back(line("Route", mesh.route_words()));
  }
  if (mesh.mesh_names.size() > 1) out.push_back(line("Heard in", fmt::format("mesh {}", mesh.mesh_name)));
  const std::string it = routed ? who : "it";
  out.push_back(line("Edge", follows_us ? fmt::format("{} follows this zelmor", it)
                                        : fmt::format("this zelmor follows {}", it)));
  if (!follows_us) out.push_back(line("Listening lag \u0394", ms(mesh.delay_ms)));
  out.push_back(line(routed ? fmt::format("Lag from {}", who) : "Its lag", ms(mesh.lag_ms)));
  out.push_back(line("Round trip", ms(mesh.rtt_ms)));
  // A path other than these three adds no line.
  if (mesh.path == "relay") {
    out.push_back(line("Reached", "through a relay"));
  } else if (mesh.path == "direct") {
    out.push_back(line("Reached", "direct, machine to machine"));
  } else if (mesh.path == "overlay") {
    out.push_back(line("Reached", "over your network"));
    out.push_back(item(K::hint, "not encrypted: use on a tailnet, VPN or trusted LAN"));
    out.push_back(gap(5));
  }
  if (auto codec = mesh.codec_words()) out.push_back(line("Codec", *codec));
  // Without link statistics the row's own counts are shown, and only when above zero. With them
  // `net_items` supplies the same facts further down, so they don't appear twice.
  if (!net) {
    if (mesh.concealed > 0) out.push_back(line("Concealed", fmt::format("{} units lost on the way", mesh.concealed)));
    if (mesh.late > 0) out.push_back(line("Late", mesh.late_words()));
  }
  out.push_back(line("Main, Replays", follows_us ? (mesh.program_delay_ms > 0
                                                        ? fmt::format("on the beat, {} late", ms(mesh.program_delay_ms))
                                                        : std::string("live"))
                                                 : std::string("on this zelmor\u2019s beat")));
  if (net)
    for (auto& item : net_items(*net, true)) out.push_back(std::move(item));
  std::vector<std::string> onward;
  // What remains are the other meshes this one could be sent into: names {x, y, z} heard in x
  // leave y and z.
  for (const auto& m : mesh.mesh_names)
    if (m != mesh.mesh_name) onward.push_back(m);
  if (!onward.empty()) {
    out.push_back(gap(14));
    out.push_back(item(K::label, "Sends on", "into the hubs of another mesh"));
    out.push_back(gap(6));
    for (const auto& m : onward) {
      // A mesh already being sent to gets a line and a way to stop; another gets a chip to begin.
      // The mark includes the mesh's name, so that several stop items stay distinct.
      if (has(mesh.passed_on, m)) {
        out.push_back(line(fmt::format("Into mesh {}", m), "sending, crediting this zelmor"));
        MeshItem stop = item(K::quiet, "Stop sending");
        stop.mark = fmt::format("stop:{}", m);
        stop.op = op::MeshUnpublish{mesh.mesh_name, mesh.peer, mesh.stream_id, m};
        out.push_back(std::move(stop));
      } else {
        out.push_back(gap(2));
        MeshItem send = item(K::chip, fmt::format("Send into mesh {}", m));
        send.op = op::MeshRepublish{mesh.mesh_name, mesh.peer, mesh.stream_id, m};
        out.push_back(std::move(send));
        out.push_back(gap(4));
      }
    }
  }
  out.push_back(gap(14));
  MeshItem revoke = item(K::quiet, fmt::format("Revoke {}", who));
  revoke.mark = "revoke";
  revoke.danger = true;
  // An empty mesh name is sent as "default" here, unlike in the ops above, which pass it as it is.
  revoke.op = op::MeshRevoke{mesh.peer, mesh.mesh_name.empty() ? std::string("default") : mesh.mesh_name};
  out.push_back(std::move(revoke));
  out.push_back(item(K::hint, "Its link closes, and it stays out until you admit it again (+, Another zelmor)."));
  return out;
}

// Each chip with an op is a toggle: it removes the channel from a mix it is in and adds it to one
// it isn't, and the sign and the dashed edge show which.
std::vector<Chip> goes_to_chips(const view::ChannelRow& row, const view::View& view) {
  std::vector<Chip> out;
  const auto chip = [&](const std::string& mix, std::string_view shown) {
    const bool in = has(row.mixes, mix);
    Chip c;
    c.label = fmt::format("{}  {}", in ? "\u03a3" : "+", shown);
    c.dashed = !in;
    if (in) {
      c.op = op::RemoveFromMix{mix, row.id};
    } else {
      c.op = op::AddToMix{mix, row.id};
    }
    out.push_back(std::move(c));
  };
  chip("main", "Main");
  // Main already has its chip, whether or not the view lists it, and Replays is skipped because it
  // gets a chip below that has no op and can't be toggled.
  for (const auto& mix : view.mix_rows)
    if (mix.name != "main" && mix.name != "replays") chip(mix.name, mix.name);
  if (row.route) {
    Chip replays;
    replays.label = "\u03a3  Replays";
    out.push_back(std::move(replays));
  }
  return out;
}

// Being in Replays alone doesn't count. A mix other than Main counts only if the view has a row
// for it, so a leftover name in `row.mixes` is ignored.
bool played(const view::ChannelRow& row, const view::View& view) {
  if (has(row.mixes, "main")) return true;
  return std::any_of(view.mix_rows.begin(), view.mix_rows.end(), [&](const view::MixRow& m) {
    return m.name != "main" && m.name != "replays" && has(row.mixes, m.name);
  });
}

std::string gain_hint(const view::ChannelRow& row, bool clipped) {
  return fmt::format("{} {}",
                     has(row.mixes, "main") ? "Gain is where it enters Main."
                                            : "Not in Main: the gain is kept for when it joins.",
                     clipped ? "Turn the source down to stop the clipping." : "Double-click the fader for 0 dB.");
}

bool offset_applies(const view::ChannelRow& row) { return !row.video && !row.replay; }

op::SetInputOffset nudged(const view::ChannelRow& row, int step) {
  // Added up as a signed 64-bit number so that a step down can pass below zero before it is
  // clamped: 5 with a step of -10 gives 0, and 4995 with +10 gives 5000.
  const long long ms = static_cast<long long>(row.offset_ms) + step;
  return {row.id, static_cast<std::uint32_t>(std::clamp(ms < 1 ? 0LL : ms, 0LL, 5000LL))};
}

std::optional<Message> meter_message(const RowState& state, bool clipped) {
  using RK = RowState::Kind;
  // Clipping comes before the state, so it is shown even for a channel that also has a state to
  // report.
  if (clipped) return Message{"Clipped", true};
  switch (state.kind) {
    case RK::Silent:
    // `words()` is dereferenced unchecked, so it must have a value for each of the four kinds
    // named here. The flag is true for the kinds that need attention and false for a channel that
    // is merely silent or waiting.
    case RK::Waiting: return Message{*state.words(), false};
    case RK::NeedsAccess:
    case RK::Failed: return Message{*state.words(), true};
    default: return std::nullopt;
  }
}

}  // namespace zelmor::gui::inspector::audio
