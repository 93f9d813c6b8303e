/*
 * Turns the configured tables into rows, judges them, and compares or splits them. from_config
 * finds or creates a row for each channel table, lays the table's keys over it through merge_into,
 * and numbers the rows once at the end. validate is a separate step: reading does not refuse a bad
 * table, so a caller has to ask. It walks the rows in order, checking each against an index of
 * those before it, and stops at the first problem. The split functions separate mutes, which
 * belong to a routing, from the rest of the configuration.
 */
#include "ovanti-zelmor/setup/inputs/inputs.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ovanti-base/excerpt.hpp"
#include "ovanti-base/text.hpp"
#include "video-in/source.hpp"
#include "zelmor-api/state/name_rule.hpp"
#include "zelmor-api/state/names.hpp"
#include "zelmor-api/state/settings.hpp"

namespace zelmor::inputs {
namespace {

using ovanti_base::text::q;

bool blank(const std::optional<std::string>& text) {
  return !text || trim(*text).empty();
}

constexpr std::string_view APP_OWN =
    "an app's own channel (of = \"<its input>\") is audio, with only an offset and a mute of its own";

std::optional<std::vector<Rewrite>> to_rewrites(const std::optional<std::vector<tables::Rewrite>>& list) {
  // An absent list and an empty one stay distinct: entry_for falls back to the table-wide rewrites
  // for the first and applies no rewrites for the second.
  if (!list) return std::nullopt;
  std::vector<Rewrite> out;
  for (const tables::Rewrite& r : *list) out.push_back(to_rewrite(r));
  return out;
}

// The first problem of one row, in the order the table is judged.
// What the rows before the one checked hold, indexed: a file of many
// channels is checked in step with its length.
struct Earlier {
  std::unordered_set<std::string> names;
  std::unordered_set<std::uint16_t> ports;
  std::unordered_set<std::uint16_t> rtp_ports;
  std::unordered_map<std::string, std::string> video_sources;  // source → channel

  void add(const InputChannel& r) {
    names.insert(r.name);
    if (r.port) ports.insert(*r.port);
    if (std::optional<std::uint16_t> rtp = r.rtp_port()) rtp_ports.insert(*rtp);
    // try_emplace keeps the first channel that used a source, which is the one the refusal names.
    if (r.kind == InputKind::video && r.device) video_sources.try_emplace(*r.device, r.name);
  }
};

// Returns the first problem found, or nothing for a good row. The order matters beyond the
// wording: later steps rely on earlier ones, such as the video checks dereferencing the source
// only after it is known not to be blank.
std::optional<std::string> row_problem(const InputChannel& r, const Earlier& earlier, std::uint16_t shared) {
  if (Result<void> name = check_name(r.name); !name) return name.error().to_string();
  if (earlier.names.contains(r.name)) return "named twice";
  const bool audio = r.kind == InputKind::audio;
  const bool video = r.kind == InputKind::video;
  if (r.port) {
    std::uint16_t p = *r.port;
    if (r.kind != InputKind::osc) return "only an OSC channel has a port";
    if (p == 0 || p == shared) {
      return fmt::format("port {} is not a port of its own (the shared one is [osc] listen_port)", p);
    }
    // An earlier RTP input holds its port as surely as an OSC one: either order of the two rows is refused.
    if (earlier.ports.contains(p) || earlier.rtp_ports.contains(p)) {
      return fmt::format("port {} is another channel's", p);
    }
    if (r.of) return std::string(APP_OWN);
  } else {
    bool device_kind = r.kind == InputKind::midi || r.kind == InputKind::device || r.kind == InputKind::pad;
    if (device_kind && (r.device || r.tap_mute)) {
      return "a device's channel has no source or tap_mute: the device is its source";
    }
    if (r.of) {
      // An app's own channel is told apart by `of` alone, so whatever would describe a capture of
      // its own is refused. Its missing source is accepted because this branch is taken before the
      // one that demands a source.
      if (!audio || blank(r.of) || r.device || r.tap_mute || r.device_channels || r.clip || r.one_mix) {
        return std::string(APP_OWN);
      }
    } else if (audio && blank(r.device)) {
      return "an audio channel needs a source (a device, app:<app>, all-except:<apps>, rtp:<port>, "
             "ndi:<sender>)";
    }
  }
  // Stays empty for every row but an audio one with a source, so the checks below that need a
  // particular kind of source refuse all other rows too.
  std::optional<AudioSource> source;
  if (audio && r.device) {
    auto parsed = AudioSource::parse(*r.device);
    if (!parsed) return parsed.error().to_string();
    source = *parsed;
  }
  if (source) {
    if (const RtpSpec* rtp = std::get_if<RtpSpec>(&*source)) {
      // The mirror of the OSC port check above. With an OSC row on port 9000, a later source
      // rtp:9000 is refused, as is one on the shared port or on an earlier RTP input's port.
      const bool taken =
          rtp->port == shared || earlier.ports.contains(rtp->port) || earlier.rtp_ports.contains(rtp->port);
      if (taken)
        return fmt::format("rtp port {} is another input's (an OSC port or an RTP input)", rtp->port);
    }
  }
  if (video) {
    if (blank(r.device)) {
      return "a video channel needs a source (camera:<id>, screen:<display>, window:<id>, app:<bundle id>, "
             "ndi:<name>; list_video_sources)";
    }
    if (auto ref = zelmor_video_in::source::SourceRef::parse(*r.device); !ref) return ref.error().to_string();
    if (r.port || r.tap_mute) return "a video channel has a source, not a port or a tap_mute";
    if (r.mute || r.filter || !r.prefix.empty() || r.rewrites) {
      return "a video channel has no mute, filter, prefix or rewrites";
    }
    for (auto [key, value] : {std::pair{"width", r.video.width}, std::pair{"height", r.video.height}}) {
      // An unset size passes; both limits are allowed, so 16 and 8192 are accepted and 15 is not.
      if (value && (*value < 16 || *value > 8192))
        return fmt::format("{} {} is not a video size (16..=8192)", key, *value);
    }
    // Written as the negation of the valid range, with infinities and NaN excluded by isfinite.
    if (r.video.fps && !(std::isfinite(*r.video.fps) && *r.video.fps >= 1.0f && *r.video.fps <= 240.0f)) {
      return fmt::format("fps {} is not a frame rate (1..=240)", ovanti_base::text::number(*r.video.fps));
    }
    // Two video rows may not share the same source text. The comparison is of the exact text, so
    // two spellings of one source count as different.
    if (auto e = earlier.video_sources.find(*r.device); e != earlier.video_sources.end()) {
      return fmt::format("{} is already {}'s source", *r.device, e->second);
    }
  } else if (!r.video.is_default()) {
    return "only a video channel has a width, height or fps";
  }
  if (r.clip) {
    if (!(audio || video) || !r.device || !is_clip(*r.device)) {
      return "only a clip (source clip:<file>) has a bpm, bars or start_beat";
    }
    if (std::optional<std::string> problem = r.clip->check()) return problem;
  }
  const bool device_source = source && std::holds_alternative<DeviceSource>(*source);
  if (r.device_channels) {
    const auto& list = *r.device_channels;
    if (!device_source && !(source && std::holds_alternative<NdiSource>(*source))) {
      return "only a device's or an NDI sender's audio channel has device_channels";
    }
    std::string shown = fmt::format("[{}]", fmt::join(list, ", "));
    // Size and duplicates are judged before the range, so [70, 70] is refused as two equal
    // channels and [70] for its number. What passes here is what pick_of turns into a pick;
    // otherwise the capture key would silently lose it.
    if (list.empty() || list.size() > 2 || (list.size() == 2 && list[0] == list[1])) {
      return fmt::format("device_channels {}: one channel, or two different ones (left, right)", shown);
    }
    for (std::uint16_t c : list) {
      if (c < 1 || c > 64) return fmt::format("device_channels {}: channels are numbered 1..={}", shown, 64);
    }
  }
  if (r.buffer_frames) {
    if (!device_source) return "only a device's audio channel has a buffer_frames";
    if (auto checked = zelmor_api::state::BufferFrames::check(*r.buffer_frames); !checked) return checked.error();
  }
  if (r.device_uid && !device_source) return "only a device's audio channel has a device_uid";
  const Tap* tap = source ? std::get_if<Tap>(&*source) : nullptr;
  if (r.tap_mute && !tap) return "only an app tap (source app:… or all-except:…) has a tap_mute";
  // A tap of one app has nothing to combine: app:a is refused, while app:a,b and any all-except:
  // source pass.
  if (r.one_mix && !(tap && (tap->all_except || tap->apps.size() >= 2))) {
    return "only an app tap of several apps (all-except:…, or app:a,b) has one_mix";
  }
  // Absent lists are checked as empty ones. The table-wide filter and rewrites are checked once in
  // validate, not for each row.
  if (Result<void> rules = check_rules(r.filter.value_or(std::vector<std::string>{}),
                                       r.rewrites.value_or(std::vector<Rewrite>{}));
      !rules) {
    return rules.error().to_string();
  }
  return std::nullopt;
}

}  // namespace

namespace {

// A new row for a table that names no row yet.
InputChannel made_for(const ChannelConfig& c) {
  // Without an explicit kind, a source or an `of` makes the row audio and anything else makes it
  // OSC. Video is not inferred, so a table with only source = "camera:1" starts as an audio row.
  InputKind kind =
      c.kind ? static_cast<InputKind>(*c.kind) : ((c.source || c.of) ? InputKind::audio : InputKind::osc);
  return InputChannel::make(c.name, kind);
}

// The table's keys over the row's.
void merge_into(InputChannel& r, const ChannelConfig& c);

}  // namespace

Rewrite to_rewrite(const tables::Rewrite& r) {
  Rewrite out{r.from, r.to, std::nullopt, r.keep};
  if (r.range)
    out.range = std::array<float, 2>{static_cast<float>((*r.range)[0]), static_cast<float>((*r.range)[1])};
  return out;
}

// All "local" tables feed one list. A name that appears again updates its existing row instead of
// adding a second, and a later table's filter or rewrites replace an earlier one's whole.
Inputs Inputs::from_config(const std::vector<InputConfig>& tables, std::vector<std::string>* warnings) {
  Inputs out;
  for (const InputConfig& t : tables) {
    if (t.name != "local") {
      if (warnings) {
        warnings->push_back(fmt::format(
            "[[input]] {}: only the local hub's channels are configurable yet; skipped", q(t.name)));
      }
      continue;
    }
    if (t.filter) out.filter = t.filter;
    if (t.rewrite) out.rewrite = to_rewrites(t.rewrite);
    // Rows found by name through an index: a file of many channels reads in
    // step with its length.
    std::unordered_map<std::string_view, std::size_t> at;
    at.reserve(out.channels.size() + t.channel.size());
    for (std::size_t i = 0; i < out.channels.size(); ++i) at.try_emplace(out.channels[i].name, i);
    for (const ChannelConfig& c : t.channel) {
      auto found = at.find(c.name);
      if (found == at.end()) {
        out.channels.push_back(made_for(c));
        // The name is the table's, which outlives the index.
        found = at.emplace(std::string_view(c.name), out.channels.size() - 1).first;
      }
      merge_into(out.channels[found->second], c);
    }
  }
  // Done once after all tables, since a later table can still change a row's kind or `of`, and
  // both decide whether it gets a number.
  out.number_keys();
  return out;
}

// Numbers are left as they are: an appended row has no key, and a changed kind does not alter one,
// until number_keys runs.
void Inputs::merge(const ChannelConfig& c) {
  auto it =
      std::find_if(channels.begin(), channels.end(), [&](const InputChannel& r) { return r.name == c.name; });
  if (it == channels.end()) {
    channels.push_back(made_for(c));
    it = channels.end() - 1;
  }
  merge_into(*it, c);
}

namespace {

// A key absent from the table leaves the row's value alone, so merging can set or replace an
// optional field but not unset it directly. The order of the first steps matters: set_source reads
// the kind, so the kind goes first.
void merge_into(InputChannel& r, const ChannelConfig& c) {
  if (c.kind) r.kind = static_cast<InputKind>(*c.kind);
  if (c.port) r.port = c.port;
  // Must come before device_uid and buffer_frames, as set_source may clear both; a table giving a
  // new source together with its id would otherwise lose the id.
  if (c.source) r.set_source(c.source);
  if (c.device_uid) r.device_uid = c.device_uid;
  if (c.tap_mute) r.tap_mute = static_cast<TapMute>(*c.tap_mute);
  if (c.one_mix) r.one_mix = *c.one_mix;
  if (c.of) r.of = c.of;
  if (c.device_channels) r.device_channels = c.device_channels;
  if (c.buffer_frames) r.buffer_frames = c.buffer_frames;
  if (c.width) r.video.width = c.width;
  if (c.height) r.video.height = c.height;
  if (c.fps) r.video.fps = static_cast<float>(*c.fps);
  if (c.bpm || c.bars || c.start_beat) {
    // Starts from the row's clip so that single keys can change: a row with bpm 120 and bars 4,
    // given only bars 8, keeps its bpm.
    VideoClip clip = r.clip.value_or(VideoClip{});
    if (c.bpm) clip.bpm = *c.bpm;
    if (c.bars) clip.bars = c.bars;
    if (c.start_beat) clip.start_beat = c.start_beat;
    r.clip = clip;
  }
  // Too large an offset is cut rather than refused: 7000 becomes 5000. The limit applies to the
  // row's existing value as well.
  r.offset_ms = std::min(c.offset_ms.value_or(r.offset_ms), MAX_OFFSET_MS);
  if (c.mute) r.mute = *c.mute;
  if (c.filter) r.filter = c.filter;
  if (c.prefix) r.prefix = *c.prefix;
  if (c.rewrite) r.rewrites = to_rewrites(c.rewrite);
  if (c.enabled) r.enabled = *c.enabled;
}

}  // namespace

// The pointer is into `channels`; adding or removing rows can invalidate it. Null means no row has
// the name.
const InputChannel* Inputs::get(std::string_view name) const {
  auto it =
      std::find_if(channels.begin(), channels.end(), [&](const InputChannel& r) { return r.name == name; });
  return it == channels.end() ? nullptr : &*it;
}

// `kind` counts only when a row is created; an existing row keeps its own. A new row has no key
// until number_keys runs, and the reference does not survive a later growth of `channels`.
InputChannel& Inputs::entry(std::string_view name, InputKind kind) {
  auto it =
      std::find_if(channels.begin(), channels.end(), [&](const InputChannel& r) { return r.name == name; });
  if (it != channels.end()) return *it;
  channels.push_back(InputChannel::make(std::string(name), kind));
  return channels.back();
}

Entry Inputs::entry_for(const InputChannel* row) const {
  // A row's own list replaces the table-wide one and is not added to it, so an empty list on the
  // row switches the table-wide filter off for it. Rewrites follow the same rule, but the prefix
  // has no table-wide fallback.
  const std::optional<std::vector<std::string>>& f = row && row->filter ? row->filter : filter;
  const std::optional<std::vector<Rewrite>>& rw = row && row->rewrites ? row->rewrites : rewrite;
  return Entry::make(f.value_or(std::vector<std::string>{}),
                     row ? std::string_view(row->prefix) : std::string_view(),
                     rw.value_or(std::vector<Rewrite>{}));
}

void Inputs::number_keys() {
  std::uint32_t next = 0;
  for (InputChannel& r : channels) {
    // Rows without a number do not use one up: OSC, MIDI, audio gives 0, none, 1. The numbers
    // follow position, so reordering or removing rows calls for a new run.
    bool keyed =
        (r.kind == InputKind::osc || r.kind == InputKind::audio || r.kind == InputKind::video) && !r.of;
    r.key = keyed ? std::optional<std::uint32_t>(next++) : std::nullopt;
  }
}

// Table-wide rules are judged before any row, so a bad shared filter is reported even when a row
// is wrong too.
Result<void> Inputs::validate(std::uint16_t shared_port) const {
  auto table_wide = [](const ovanti_base::Error& e) {
    return ovanti_base::fail(fmt::format("[[input]] local: {}", e.to_string()));
  };
  if (auto parsed =
          filter::Filter::parse(std::span<const std::string>(filter.value_or(std::vector<std::string>{})));
      !parsed) {
    return table_wide(parsed.error());
  }
  for (const Rewrite& r : rewrite.value_or(std::vector<Rewrite>{})) {
    if (std::optional<std::string> problem = check_rewrite(r))
      return table_wide(ovanti_base::Error(*problem));
  }
  Earlier earlier;
  for (const InputChannel& r : channels) {
    if (std::optional<std::string> problem = row_problem(r, earlier, shared_port)) {
      return ovanti_base::fail(fmt::format("[[input.channel]] {}: {}", q(r.name), *problem));
    }
    // Added only after the row has passed, so a row is not compared with itself. Of two rows in
    // conflict, the later one is refused.
    earlier.add(r);
  }
  return {};
}

Inputs Inputs::config_half() const {
  Inputs copy = *this;
  for (InputChannel& r : copy.channels) r.mute = false;
  return copy;
}

// Mutes are left out because they belong to a routing, and keys because number_keys derives them
// from position. Row order still counts: the same rows in another order are not the same
// configuration.
bool same_config(const Inputs& a, const Inputs& b) {
  auto reduced = [](const Inputs& in) {
    Inputs half = in.config_half();
    for (InputChannel& r : half.channels) r.key.reset();
    return half;
  };
  return reduced(a) == reduced(b);
}

// Works in two directions. A row with a stored id takes on the name the device with that id has
// now; a row without one learns the id of the device that bears its name. A device that is not
// present leaves its row unchanged, and the result tells whether any row was altered.
bool Inputs::follow_devices(const std::vector<AudioDevice>& present) {
  bool changed = false;
  for (InputChannel& r : channels) {
    if (r.kind != InputKind::audio || !r.device) continue;
    auto parsed = AudioSource::parse(*r.device);
    if (!parsed || !std::holds_alternative<DeviceSource>(*parsed) || r.device->empty()) continue;
    if (r.device_uid) {
      for (const AudioDevice& d : present) {
        if (d.uid == *r.device_uid && d.name != *r.device) {
          // Assigned directly, not through set_source, which would see a different text and forget
          // the very id that found the device.
          r.device = d.name;
          changed = true;
          break;
        }
      }
    } else {
      for (const AudioDevice& d : present) {
        // An empty id is not stored, since it would stop the row from learning a real one later.
        if (d.name == *r.device && !d.uid.empty()) {
          r.device_uid = d.uid;
          changed = true;
          break;
        }
      }
    }
  }
  return changed;
}

Result<void> check_name(std::string_view name) {
  if (auto problem = zelmor_api::state::name_problem(name, "channel")) return ovanti_base::fail(*problem);
  return {};
}

// Reports the filter's problem before any rewrite's, then the first bad rewrite in list order.
// Shared by the row checks and callers that hold only the lists.
Result<void> check_rules(const std::vector<std::string>& filter, const std::vector<Rewrite>& rewrites) {
  if (auto parsed = filter::Filter::parse(std::span<const std::string>(filter)); !parsed) {
    return std::unexpected(parsed.error());
  }
  for (const Rewrite& r : rewrites) {
    if (std::optional<std::string> problem = check_rewrite(r)) return ovanti_base::fail(*problem);
  }
  return {};
}

// The counterpart of routing_half: `mute` is the single key removed, and everything else,
// `enabled` included, stays with the configuration.
ChannelConfig config_half(const ChannelConfig& table) {
  ChannelConfig copy = table;
  copy.mute.reset();
  return copy;
}

ChannelConfig routing_half(const ChannelConfig& table) {
  ChannelConfig half;
  half.name = table.name;
  half.mute = table.mute;
  return half;
}

InputConfig config_half(const InputConfig& table) {
  InputConfig copy = table;
  for (ChannelConfig& c : copy.channel) c = config_half(c);
  return copy;
}

// A channel counts as known if any configured table has its name, whatever that table is called.
// With "a" and "b" here and only "a" configured, the result holds just "a". A known channel
// without a mute is still kept, with its name alone.
InputConfig routing_half(const InputConfig& table, const std::vector<InputConfig>& configured) {
  InputConfig half;
  half.name = table.name;
  for (const ChannelConfig& c : table.channel) {
    bool known = std::any_of(configured.begin(), configured.end(), [&](const InputConfig& in) {
      return std::any_of(in.channel.begin(), in.channel.end(),
                         [&](const ChannelConfig& k) { return k.name == c.name; });
    });
    if (known) half.channel.push_back(routing_half(c));
  }
  return half;
}

}  // namespace zelmor::inputs
