/*
 * Builds the list of hubs with their channel rows and gives channel ids their numbers.
 * `LocalHub::set_inputs` turns the inputs table into stored rows, and `LocalHub::channels` joins
 * them with the app, MIDI, pad and device rows whenever it is asked. `Hubs::add` checks and keys
 * an attached hub's rows once, and `Hubs::inputs` turns everything into state records. Nothing is
 * erased from `keys_`, so an id that leaves and returns has its old number. Local rows get their
 * keys only when `key_local` runs.
 */
#include "ovanti-zelmor/setup/channels/channels.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "video-in/source.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::channels {
namespace {

namespace st = zelmor_api::state;
using inputs::InputKind;

using ovanti_base::text::q;

std::unexpected<HubError> error(HubError::Kind kind, std::string_view text) {
  return std::unexpected(HubError{kind, std::string(text)});
}

bool lists_as_row(const inputs::InputChannel& c) {
  return (c.kind == InputKind::osc || c.kind == InputKind::audio || c.kind == InputKind::video) && !c.of;
}

}  // namespace

Spec Spec::make(std::string name, std::string row_text, Format format) {
  Spec s;
  s.name = std::move(name);
  s.row_text = std::move(row_text);
  // `kind_name` views string literals, which outlive any `Spec`. The format is read in these
  // branches before it is moved into the shared pointer below.
  if (const auto* a = std::get_if<AudioFormat>(&format)) {
    st::AudioKind kind;
    kind.sample_rate = a->sample_rate;
    kind.channels = a->channels;
    s.kind = kind;
    s.kind_name = "audio";
  } else if (const auto* v = std::get_if<VideoFormat>(&format)) {
    st::VideoKind kind;
    kind.source_kind = v->kind;
    kind.want = v->video;
    s.kind = kind;
    s.kind_name = "video";
  } else {
    st::OscKind kind;
    kind.port = std::get<OscFormat>(format).port;
    s.kind = kind;
    s.kind_name = "osc";
  }
  s.format = std::make_shared<const Format>(std::move(format));
  return s;
}

// Specs built separately hold different pointers, so equal pointers are only the quick way;
// otherwise the formats themselves are compared. A null format equals only another null one.
bool Spec::operator==(const Spec& o) const {
  return kind == o.kind && name == o.name && row_text == o.row_text && kind_name == o.kind_name &&
         (format == o.format || (format && o.format && *format == *o.format));
}

st::Channel Spec::row(std::string_view hub, ChannelKey key) const {
  st::Channel c;
  c.name = name;
  c.id = st::channel_id(hub, name);
  c.key = zelmor_api::frames::ChannelKey{key};
  c.source = row_text;
  c.kind = kind;
  return c;
}

std::string HubError::message() const {
  switch (kind) {
    case Kind::not_a_name:
      return fmt::format("{} is not a hub or channel name (empty, or holds '{}' or '/')", q(text),
                         zelmor_api::state::ID_DOT);
    case Kind::already_attached:
      return fmt::format("a hub named {} is already attached", q(text));
    case Kind::two_channels:
      return fmt::format("two channels named {}", q(text));
    case Kind::no_such_hub:
      return fmt::format("no hub named {}", q(text));
    case Kind::local_hub:
      return "the local hub cannot be removed";
    case Kind::would_not_attach:
      break;
  }
  return fmt::format("the hub would not attach: {}", text);
}

// The dot joins hub and channel in an id, as in `replay·a`, so a name that held it could make two
// ids look alike.
std::expected<void, HubError> check_name(std::string_view name) {
  if (name.empty() || zelmor_api::state::is_id(name) ||
      name.find('/') != std::string_view::npos) {
    return error(HubError::Kind::not_a_name, name);
  }
  return {};
}

// Texts and formats are fixed here from `osc_port` and `audio`, so a later change to either shows
// only once this has run again. No keys are given out; inside a `Hubs`, `key_local` has to follow.
void LocalHub::set_inputs(const inputs::Inputs& table) {
  input_rows.clear();
  for (const inputs::InputChannel& c : table.channels) {
    if (!lists_as_row(c)) continue;
    if (c.kind == InputKind::osc) {
      if (c.port) {
        input_rows.push_back(Spec::make(c.name, fmt::format("{} · OSC :{}", c.name, *c.port),
                                        OscFormat{std::nullopt, c.port}));
      } else {
        std::string text = c.filter ? fmt::format("{} · OSC :{} (its filter's)", c.name, osc_port)
                                    : fmt::format("{} · OSC :{}", c.name, osc_port);
        input_rows.push_back(Spec::make(c.name, std::move(text), OscFormat{}));
      }
    } else if (c.kind == InputKind::audio) {
      std::string part = c.device.value_or("");
      if (c.device) {
        // Only a device that parses as RTP is reworded, so `rtp:5004` reads `RTP in :5004`; any
        // other text is shown as written.
        if (auto parsed = inputs::AudioSource::parse(*c.device)) {
          if (const auto* rtp = std::get_if<inputs::RtpSpec>(&*parsed)) {
            part = rtp->host ? fmt::format("RTP in :{} from {}", rtp->port, *rtp->host)
                             : fmt::format("RTP in :{}", rtp->port);
          }
        }
      }
      input_rows.push_back(Spec::make(c.name, fmt::format("{} · {}", c.name, part), audio));
    } else {
      auto ref = zelmor_video_in::source::SourceRef::parse(c.device.value_or(""));
      VideoFormat format{c.video, ref ? ref->kind : zelmor_api::video::VideoSourceKind::camera};
      input_rows.push_back(Spec::make(c.name, fmt::format("{} · {}", c.name, c.device.value_or("")), format));
    }
  }
}

LocalHub LocalHub::with_inputs(LocalHub hub, const inputs::Inputs& table) {
  hub.set_inputs(table);
  return hub;
}

// App rows follow their owner's row, so an app whose owner is not among the listed input rows does
// not appear at all. After the input rows come MIDI, pads and devices.
std::vector<Spec> LocalHub::channels() const {
  std::vector<Spec> out;
  for (const Spec& row : input_rows) {
    // An OSC row named like a device that announced itself holds that
    // device's settings: the device's own row stands for both.
    if (row.kind_name == "osc" &&
        std::any_of(devices.begin(), devices.end(), [&](const AnnouncedDevice& d) { return d.name == row.name; }))
      continue;
    out.push_back(row);
    for (const AppRow& app : apps) {
      if (app.owner == row.name) out.push_back(Spec::make(app.name, app.row_text, audio));
    }
  }
  for (const NamedRow& m : midi) {
    out.push_back(Spec::make(m.name, fmt::format("MIDI · {}", m.words),
                             OscFormat{fmt::format("/zelmor/local/midi/{}/", m.name), std::nullopt}));
  }
  if (pads_on) {
    for (const NamedRow& p : pads) {
      out.push_back(Spec::make(p.name, fmt::format("pad · {}", p.words),
                               OscFormat{fmt::format("/zelmor/local/pad/{}/", p.name), std::nullopt}));
    }
  }
  for (const AnnouncedDevice& d : devices) {
    out.push_back(Spec::make(d.name, d.address, OscFormat{fmt::format("/zelmor/{}/", d.name), std::nullopt}));
  }
  return out;
}

Hubs Hubs::make(LocalHub local, Context context) {
  Hubs hubs;
  hubs.local_ = std::move(local);
  hubs.context_ = std::move(context);
  hubs.key_local();
  return hubs;
}

ChannelKey Hubs::key_for(const std::string& id) {
  // `try_emplace` leaves a known id's number alone, and `next_` moves on only for a new id, so the
  // numbers run on without gaps.
  auto [it, fresh] = keys_.try_emplace(id, next_);
  if (fresh) ++next_;
  return it->second;
}

std::optional<ChannelKey> Hubs::key_of(std::string_view id) const {
  auto it = keys_.find(std::string(id));
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

// All name checks come before the first key is given, so a hub refused for its names leaves
// `keys_` as it was. `attach` takes the keyed rows and so comes later; if it fails, the keys stay
// but the hub is not listed. The hub is taken by value, so an error return destroys it.
std::expected<void, HubError> Hubs::add(std::unique_ptr<Hub> hub) {
  const std::string name = hub->name();
  if (auto ok = check_name(name); !ok) return ok;
  if (name == "local" || std::any_of(attached_.begin(), attached_.end(),
                                     [&](const Attached& a) { return a.hub->name() == name; })) {
    return error(HubError::Kind::already_attached, name);
  }
  std::vector<Spec> rows = hub->channels();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto ok = check_name(rows[i].name); !ok) return ok;
    for (std::size_t j = 0; j < i; ++j) {
      if (rows[j].name == rows[i].name) return error(HubError::Kind::two_channels, rows[i].name);
    }
  }
  KeyedRows keyed;
  for (Spec& row : rows) {
    ChannelKey key = key_for(st::channel_id(name, row.name));
    keyed.emplace_back(std::move(row), key);
  }
  if (auto attached = hub->attach(name, keyed, context_); !attached) {
    return error(HubError::Kind::would_not_attach, attached.error().to_string());
  }
  attached_.push_back(Attached{std::move(keyed), std::move(hub)});
  return {};
}

std::expected<std::unique_ptr<Hub>, HubError> Hubs::remove(std::string_view name) {
  if (name == "local") return error(HubError::Kind::local_hub, name);
  auto it = std::find_if(attached_.begin(), attached_.end(),
                         [&](const Attached& a) { return a.hub->name() == name; });
  if (it == attached_.end()) return error(HubError::Kind::no_such_hub, name);
  // Moved out first, since erasing the entry would destroy the hub. It has left the list by the
  // time `detach` runs, and the caller then owns it.
  std::unique_ptr<Hub> hub = std::move(it->hub);
  attached_.erase(it);
  hub->detach();
  return hub;
}

std::vector<st::Input> Hubs::inputs() const {
  std::vector<st::Input> out;
  st::Input local;
  local.name = "local";
  local.source = st::input_source::Local{};
  for (const Spec& row : local_.channels()) {
    // This method is const and cannot give out keys, so a local row whose id has not been keyed
    // yet shows `UNKEYED`.
    local.channels.push_back(row.row("local", key_of(st::channel_id("local", row.name)).value_or(UNKEYED)));
  }
  out.push_back(std::move(local));
  for (const Attached& a : attached_) {
    st::Input input;
    input.name = a.hub->name();
    input.source = a.hub->source();
    // These rows were taken in `add`; the hub's `channels` is not asked again, though its name and
    // source are.
    for (const auto& [row, key] : a.rows) input.channels.push_back(row.row(input.name, key));
    out.push_back(std::move(input));
  }
  return out;
}

// Here and in the two setters below, the result tells whether the stored list differed, not
// whether a visible row changed. An equal list skips the keying.
bool Hubs::set_apps(std::vector<AppRow> list) {
  if (list == local_.apps) return false;
  local_.set_apps(std::move(list));
  key_local();
  return true;
}

bool Hubs::set_midi(std::vector<NamedRow> list) {
  if (list == local_.midi) return false;
  local_.midi = std::move(list);
  key_local();
  return true;
}

bool Hubs::set_pads(std::vector<NamedRow> list) {
  if (list == local_.pads) return false;
  local_.pads = std::move(list);
  key_local();
  return true;
}

// Must run after local data is changed directly through `local()`, as with `set_devices`. Running
// it again changes nothing for known ids, which keep their numbers.
void Hubs::key_local() {
  for (const Spec& row : local_.channels()) key_for(st::channel_id("local", row.name));
}

}  // namespace zelmor::channels
