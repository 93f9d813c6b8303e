/*
 * Works out what the add sheet offers and what it asks for when an input or an output is to be
 * added. Opening the sheet gives the ops that fill its lists; the rows, the suggested name and the
 * channel choices are then derived anew on each call from those lists, the typed fields and the
 * view. request() brings it all together and gives either the ops with the place to focus, or the
 * words for what is still missing. Nothing here runs an op: they are handed to the caller.
 * Changing the kind clears the fields, so a kind must be set before they are filled.
 */
#include "ovanti-zelmor/gui/sheets/add/add.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/setup/inputs/inputs.hpp"
#include "ovanti-zelmor/setup/inputs/source.hpp"
#include "ovanti-zelmor/setup/shaders/names.hpp"
#include "zelmor-api/monitor/outputs.hpp"
#include "zelmor-api/state/destinations.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::gui::add {

namespace {

namespace st = zelmor_api::state;
using K = AddKind;
// Two bytes in UTF-8, so code that skips it has to go by its size and not by one.
constexpr std::string_view kDot = "\u00b7";

// Indexed by the value of AddKind, so the order must be that of the enum. The first ten are inputs
// and the rest outputs, which side_of() relies on too.
constexpr std::array<std::string_view, kKinds> kLabels{"Audio device",
                                                       "An app\u2019s sound",
                                                       "Another machine",
                                                       "Another zelmor",
                                                       "NDI audio",
                                                       "Video",
                                                       "MIDI controller",
                                                       "OSC",
                                                       "Gamepad",
                                                       "A recorded take",
                                                       "Speakers, headphones",
                                                       "An app (OSC)",
                                                       "Another machine",
                                                       "MIDI out",
                                                       "Video out",
                                                       "Controller lights"};

using ovanti_base::text::trim_ascii;

// An unsigned decimal with one optional leading '+'.
template <typename T>
std::optional<T> read_unsigned(std::string_view t) {
  // from_chars takes no plus sign, so it is removed here. "+80" reads as 80, while "++80" and "-1"
  // fail the digit check.
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Digits alone are not enough: 70000 doesn't fit a 16-bit port and gives nothing instead of a
  // wrapped number.
  if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> read_port(std::string_view t) {
  const auto port = read_unsigned<std::uint16_t>(t);
  // 0 is a valid number but no port to send to or listen on, so it is refused like a text that
  // can't be read.
  if (!port || *port == 0) return std::nullopt;
  return port;
}

// The field's name: letters lowered, other characters dashes, at most 32.
std::string base(std::string_view text) {
  // "My Mic (USB)" becomes "my-mic--usb-" here and "my-mic-usb" after the joining below. Bytes
  // from 0x80 up are taken over, so accented letters survive whole.
  std::string dashed;
  for (unsigned char c : trim_ascii(text)) {
    if (c >= 0x80 || std::isalnum(c) != 0)
      dashed += ovanti_base::text::lower_ascii(static_cast<char>(c));
    else
      dashed += '-';
  }
  std::string joined;
  std::size_t start = 0;
  // Splits at the dashes and skips the empty pieces, which shortens runs of dashes to one and
  // drops those at either end.
  while (start <= dashed.size()) {
    const auto end = std::min(dashed.find('-', start), dashed.size());
    if (end > start) {
      if (!joined.empty()) joined += '-';
      joined += dashed.substr(start, end - start);
    }
    start = end + 1;
  }
  // 32 characters, not bytes: a multi-byte character is kept whole.
  std::size_t chars = 0, at = 0;
  while (at < joined.size() && chars < 32) {
    const auto c = static_cast<unsigned char>(joined[at]);
    // The first byte tells the length of a UTF-8 character: 0xC3 begins one of two bytes. The step
    // can pass the end if the last character is incomplete, so the cut below is held to the size.
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  return joined.substr(0, std::min(at, joined.size()));
}

bool is_ip(std::string_view text) {
  // inet_pton needs a text that ends in a zero byte, which a view doesn't promise.
  const std::string t(text);
  std::array<unsigned char, sizeof(in6_addr)> buf{};
  return inet_pton(AF_INET, t.c_str(), buf.data()) == 1 || inet_pton(AF_INET6, t.c_str(), buf.data()) == 1;
}

std::string host_name(std::string_view host) {
  if (is_ip(host)) return base(host);
  return base(host.substr(0, host.find('.')));
}

bool local_host(std::string_view host) {
  return host.empty() || host == "::1" || host == "127.0.0.1" || host == "localhost";
}

std::string after_dot(std::string_view id) {
  // An id without the dot is returned as it is.
  const auto at = id.rfind(kDot);
  return std::string(at == std::string_view::npos ? id : id.substr(at + kDot.size()));
}

std::string pick_error(AddKind kind) {
  switch (kind) {
    case K::AudioDevice:
      return "pick a device";
    case K::AppSound:
      return "pick an app";
    case K::Mesh:
      return "invite one, or join one";
    case K::NdiAudio:
      return "pick an NDI sender";
    case K::Video:
      return "pick a source";
    case K::MidiIn:
      return "pick a MIDI device";
    case K::Gamepad:
      return "pick a controller";
    case K::RecordedTake:
      return "pick a take";
    case K::AudioOut:
      return "pick an output";
    case K::MidiOut:
      return "pick a port";
    case K::VideoOut:
      return "pick one";
    default:
      return "pick one";
  }
}


// The destination editor's rule for a host and two port texts.
std::expected<st::Target, std::string> target_of(std::string_view host, std::string_view port,
                                                 std::string_view rtp_port) {
  // A blank host means this machine. A blank port is no error but stays unset, as callers differ
  // in which port they need; a text that can't be read as a port is refused with its own words.
  st::Target target;
  target.host = trim_ascii(host).empty() ? "127.0.0.1" : std::string(trim_ascii(host));
  const auto field = [](std::string_view text,
                        std::string_view what) -> std::expected<std::optional<std::uint16_t>, std::string> {
    text = trim_ascii(text);
    if (text.empty()) return std::optional<std::uint16_t>{};
    if (const auto p = read_port(text)) return std::optional<std::uint16_t>(*p);
    return std::unexpected(fmt::format("{} is not a {}, 1–65535", text, what));
  };
  auto osc = field(port, "port");
  if (!osc) return std::unexpected(osc.error());
  auto rtp = field(rtp_port, "audio port");
  if (!rtp) return std::unexpected(rtp.error());
  target.port = *osc;
  target.rtp_port = *rtp;
  return target;
}

// The kinds whose new input can be moved between mixes; adds() sends mix ops for these alone.
bool joins_mix(AddKind kind) {
  return kind == K::AudioDevice || kind == K::AppSound || kind == K::NetworkIn || kind == K::NdiAudio;
}

}  // namespace

// Two kinds share the list of video sources, so list_ops() has to drop the repeated op. Kinds
// without an op here have nothing of their own to fetch.
std::optional<op::Op> list_op(AddKind kind) {
  switch (kind) {
    case K::AppSound:
      return op::ListApps{};
    case K::NdiAudio:
    case K::Video:
      return op::ListVideoSources{};
    case K::MidiIn:
      return op::ListMidiInputs{};
    case K::Gamepad:
      return op::ListPads{};
    case K::AudioOut:
      return op::ListOutputDevices{};
    case K::MidiOut:
      return op::ListMidiOutputs{};
    default:
      return std::nullopt;
  }
}

// The order offered, which is not the enum's. A kind left out here is neither offered nor has its
// list fetched.
std::vector<AddKind> kinds_of(Side side) {
  if (side == Side::inputs)
    return {K::AppSound, K::AudioDevice, K::RecordedTake, K::NetworkIn, K::Mesh,
            K::NdiAudio, K::Video,       K::MidiIn,       K::OscIn,     K::Gamepad};
  return {K::AudioOut, K::OscOut, K::NetworkOut, K::MidiOut, K::VideoOut, K::Lights};
}

Side side_of(AddKind kind) {
  // Holds as long as the ten inputs come first in AddKind. A new input kind moves this border
  // along with the labels.
  return static_cast<int>(kind) >= 10 ? Side::outputs : Side::inputs;
}

std::string_view label(AddKind kind) {
  return kLabels[static_cast<std::size_t>(kind)];
}

// These kinds are described by an address or a port and not by a row to pick, so set_kind() marks
// them as picked from the start.
bool typed(AddKind kind) {
  return kind == K::NetworkIn || kind == K::OscIn || kind == K::OscOut || kind == K::NetworkOut;
}

std::string Channels::words() const {
  switch (variant) {
    case Variant::Pair:
      return fmt::format("{}\u2013{} stereo", first, first + 1);
    case Variant::One:
      return fmt::format("{}", first);
    case Variant::Apart:
      return fmt::format("{} and {} apart", first, first + 1);
  }
  return {};
}

std::string Channels::debug() const {
  // In the order of Variant, whose value is the index.
  constexpr std::array<std::string_view, 3> names{"Pair", "One", "Apart"};
  return fmt::format("{}({})", names[static_cast<std::size_t>(variant)], first);
}

// One entry for each input to make: a suffix for its name, if it needs one, and its channels. From
// channel 3, Pair gives one input with 3 and 4, while Apart gives two, with the suffixes "3" and
// "4".
std::vector<std::pair<std::optional<std::string>, std::vector<std::uint16_t>>> Channels::inputs() const {
  const auto next = static_cast<std::uint16_t>(first + 1);
  switch (variant) {
    case Variant::Pair:
      return {{std::nullopt, {first, next}}};
    case Variant::One:
      return {{std::nullopt, {first}}};
    case Variant::Apart:
      return {{fmt::format("{}", first), {first}}, {fmt::format("{}", next), {next}}};
  }
  return {};
}

std::vector<Channels> Channels::offered(std::uint16_t count) {
  std::vector<Channels> out;
  if (count < 2) return out;
  // Counts in 32 bits, so a count of 65535 can't wrap the loop. Four channels give the pairs 1–2
  // and 3–4, then 1 to 4 singly, then the two pairs apart. The first entry matters: it is what
  // shown_channels() falls back on.
  for (std::uint32_t v = 1; v + 1 <= count; v += 2)
    out.push_back({Variant::Pair, static_cast<std::uint16_t>(v)});
  for (std::uint32_t v = 1; v <= count; ++v) out.push_back({Variant::One, static_cast<std::uint16_t>(v)});
  for (std::uint32_t v = 1; v + 1 <= count; v += 2)
    out.push_back({Variant::Apart, static_cast<std::uint16_t>(v)});
  return out;
}

Probe Probe::from_levels(const zelmor_api::probe::ProbeLevels& levels, std::string_view typed_address) {
  using zelmor_api::probe::ProbeState;
  Probe p;
  // A source lands in levels or in needs by its state; in any other state it gets no entry in
  // either.
  for (const auto& r : levels.probes) {
    if (r.state == ProbeState::open) {
      p.levels[r.source] = {r.peak, r.rms};
      if (r.channels) p.channels[r.source] = *r.channels;
    } else if (r.state == ProbeState::needs_permission) {
      p.needs[r.source] = r.permission.value_or(zelmor_api::video::VideoPermission{"permission", "", ""});
    }
  }
  std::optional<std::string> key;
  if (const auto [host, port] = split_address(typed_address); port && !trim_ascii(typed_address).empty())
    key = fmt::format("{}:{}", host, *port);
  for (const auto& l : levels.listening) {
    p.listening[l.address] = l.listening;
    if (key && *key == l.address) p.listening["typed"] = l.listening;
  }
  return p;
}

std::string clip_refusal(std::string_view refusal) {
  // Drops a leading record such as [[input]] "drums": so that the reason alone is left. If the
  // closing marks aren't found, the text stays whole.
  std::string_view rest = refusal;
  if (rest.starts_with("[[")) {
    const auto record = rest.find("]] \"");
    const auto end = record == std::string_view::npos ? record : rest.find("\": ", record + 4);
    if (end != std::string_view::npos) rest.remove_prefix(end + 3);
  }
  const auto file_name = [](std::string_view path) {
    return std::filesystem::path(std::string(path)).filename().string();
  };
  // "clip:<file> is already <channel>'s source": the same file added before.
  constexpr std::string_view clip = "clip:", already = " is already ", source = "'s source";
  if (const auto at = rest.find(already);
      rest.starts_with(clip) && rest.ends_with(source) && at != std::string_view::npos) {
    // What stands between " is already " and the closing "'s source". So "clip:/a/loop.mp4 is
    // already drums's source" turns into "loop.mp4 is added already: the input drums plays it".
    const std::string_view who = rest.substr(at + already.size(), rest.size() - at - already.size() - source.size());
    return fmt::format("{} is added already: the input {} plays it", file_name(rest.substr(clip.size(), at - clip.size())),
                       who);
  }
  return std::string(rest);
}

std::pair<std::string, std::optional<std::uint16_t>> split_address(std::string_view text) {
  // "studio.local:9000" gives both parts, "studio" a host without a port, and "9000" or ":9000" a
  // port on this machine. A port that can't be read looks the same as none, so callers that need
  // one ask for it.
  text = trim_ascii(text);
  std::string host;
  std::optional<std::uint16_t> port;
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = std::string(trim_ascii(text.substr(0, colon)));
    port = read_port(trim_ascii(text.substr(colon + 1)));
  } else if (!text.empty() &&
             std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    port = read_port(text);
  } else {
    host = std::string(text);
  }
  if (host.empty()) host = "127.0.0.1";
  return {host, port};
}

std::string video_output_name(const view::View& view) {
  // Takes the lowest free number: with "Video 1" and "Video 3" in use it gives "Video 2".
  for (std::uint64_t n = 1;; ++n) {
    std::string name = fmt::format("Video {}", n);
    if (std::none_of(view.video_outputs.begin(), view.video_outputs.end(),
                     [&](const auto& o) { return o.name == name; }))
      return name;
  }
}

std::uint16_t free_udp_port(std::uint16_t first, std::uint16_t count) {
  // Tries each port by binding it for a moment; 32 bits keep the sum from wrapping near 65535. The
  // socket is closed again, so the result is a suggestion that another program may take first. If
  // no socket opens or no port is free, the first one is returned.
  for (std::uint32_t port = first; port < static_cast<std::uint32_t>(first) + count && port <= 65535;
       ++port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return first;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    if (bound) return static_cast<std::uint16_t>(port);
  }
  return first;
}

std::string rtp_source(std::string_view from, std::uint16_t port) {
  inputs::RtpSpec spec;
  spec.port = port;
  if (!trim_ascii(from).empty()) spec.host = std::string(trim_ascii(from));
  return spec.spec();
}

// The set is sorted, so the result doesn't depend on the order of ticking: "app:b" and "app:a"
// give "app:a,b". Sources that aren't apps are passed over, and nothing is returned if none is
// left.
std::optional<std::string> only_these_apps(const std::set<std::string>& ticked) {
  std::string joined;
  for (const auto& source : ticked) {
    if (!source.starts_with("app:")) continue;
    if (!joined.empty()) joined += ',';
    joined += source.substr(4);
  }
  if (joined.empty()) return std::nullopt;
  return "app:" + joined;
}

std::pair<AddSheet, std::vector<op::Op>> AddSheet::open(Side side, std::optional<AddKind> kind) {
  AddSheet sheet;
  // A kind from the other side is ignored and the side's usual kind is taken.
  const AddKind chosen = kind && side_of(*kind) == side ? *kind
                         : side == Side::inputs         ? K::AppSound
                                                        : K::AudioOut;
  sheet.set_kind(chosen);
  return {std::move(sheet), list_ops(side)};
}

std::pair<AddSheet, std::vector<op::Op>> AddSheet::join_link(std::string_view link) {
  auto [sheet, ops] = open(Side::inputs, K::Mesh);
  sheet.pick("join");
  // Set after open(), which goes through set_kind() and would clear it.
  sheet.ticket = std::string(trim_ascii(link));
  return {std::move(sheet), std::move(ops)};
}

std::vector<op::Op> AddSheet::list_ops(Side side) {
  std::vector<op::Op> ops;
  for (const AddKind kind : kinds_of(side))
    if (auto op = list_op(kind); op && std::find(ops.begin(), ops.end(), *op) == ops.end())
      ops.push_back(*op);
  ops.emplace_back(op::NdiRuntime{});
  return ops;
}

// Starts the sheet afresh for a kind. The lists and the probe stay, so nothing has to be fetched
// again, and a name survives if it was typed; a name that wasn't typed is emptied.
void AddSheet::set_kind(AddKind k) {
  side = side_of(k);
  kind = k;
  find.clear();
  focus_find = !(typed(k) || k == K::VideoOut);
  picked = typed(k)           ? std::optional<std::string>("typed")
           : k == K::VideoOut ? std::optional<std::string>("\u00b7new")
                              : std::nullopt;
  user_picked = false;
  if (!name_typed) name.clear();
  address.clear();
  // Suggests a port that was free a moment ago, from 5010 to 5209 or from 9100 to 9299. Other
  // kinds start with a blank port.
  port = k == K::NetworkIn ? fmt::format("{}", free_udp_port(5010, 200))
         : k == K::OscIn   ? fmt::format("{}", free_udp_port(9100, 200))
                           : std::string();
  audio_port.clear();
  channels.reset();
  tap = st::TapMute::muted;
  sends = st::Sends::osc;
  route = st::AudioRoute::mix;
  only_these_apps = false;
  ticked.clear();
  clip_file.clear();
  bpm = "120";
  bars.clear();
  ticket.clear();
  mesh.reset();
  invite.reset();
  invite_asked = false;
  rename.reset();
  delete_take.reset();
  note.reset();
  tried = false;
}

void AddSheet::pick(std::string_view key) {
  // Set before the early return, so that clicking the row already picked counts too. For a video
  // output "new" is picked from the start, yet picked_key() prefers an existing mix until this is
  // set.
  user_picked = true;
  if (picked && *picked == key) return;
  picked = std::string(key);
  scroll_to_picked = true;
  // A channel choice belongs to the device it was made for.
  channels.reset();
  note.reset();
}

void AddSheet::invited(Invite result) {
  invite = std::move(result);
}

void AddSheet::set_mesh(std::optional<std::string> chosen) {
  // An invitation is for one mesh. Setting the same mesh again must keep it, while another mesh
  // drops it and lets invite_op() ask once more.
  if (chosen == mesh) return;
  mesh = std::move(chosen);
  invite.reset();
  invite_asked = false;
}

std::optional<op::Op> AddSheet::invite_op(const view::View& view) {
  // The hub's own words when asked while the mesh was off: once it is on,
  // the invitation is asked for again.
  constexpr std::string_view kOff =
      "the mesh is off: turn it on with the Mesh switch in the window's top bar (set_mesh_enabled)";
  // Compared word for word, so kOff has to change together with the hub's text.
  if (view.mesh_enabled && invite && !invite->ok && invite->text == kOff) {
    invite.reset();
    invite_asked = false;
  }
  // Asks once: invite_asked stays set until the kind or the mesh changes or the reset above clears
  // it, so repeated calls don't request one ticket after another.
  if (kind != K::Mesh || picked != "invite" || invite_asked || !view.mesh_enabled) return std::nullopt;
  invite_asked = true;
  return op::Op{op::MeshInvite{mesh}};
}

bool AddSheet::shares() const {
  return invite && invite->ok && session && discord && discord->state != "unavailable";
}

bool AddSheet::notes_overlay(const view::View& view) const {
  return transport_of(view, mesh) == "overlay";
}

std::optional<MeshKey> MeshKey::of(std::string_view id) {
  // Takes the text up to the next colon and moves past it; without a colon it takes all and leaves
  // nothing.
  const auto cut = [](std::string_view& rest) {
    const auto at = rest.find(':');
    const std::string_view head = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    return std::string(head);
  };
  std::string_view rest = id;
  const std::string word = cut(rest);
  if (word == "invite") return MeshKey{Kind::Invite, {}, {}, {}};
  if (word == "join") return MeshKey{Kind::Join, {}, {}, {}};
  std::string mesh = cut(rest);
  // The last field keeps its colons: "session:m:a:b" gives the mesh "m" and then "a:b". With
  // "joined" one more field is cut off first.
  if (word == "session") return MeshKey{Kind::OpenSession, std::move(mesh), std::string(rest), {}};
  if (word == "barred") return MeshKey{Kind::Barred, std::move(mesh), std::string(rest), {}};
  if (word == "gone") return MeshKey{Kind::Gone, std::move(mesh), std::string(rest), {}};
  if (word == "joined") {
    std::string hub = cut(rest);
    return MeshKey{Kind::Joined, std::move(mesh), std::move(hub), std::string(rest)};
  }
  return std::nullopt;
}

std::string transport_of(const view::View& view, const std::optional<std::string>& mesh) {
  if (mesh) {
    for (const auto& m : view.meshes)
      if (m.mesh == *mesh) return m.transport;
    // The default mesh may lack a row of its own, and then the view's main entry answers for it.
    // Another unknown mesh gives an empty text.
    return *mesh == "default" ? view.mesh.transport : std::string();
  }
  for (const auto& m : view.meshes)
    if (m.mesh == "default" || m.mesh.empty()) return m.transport;
  return view.mesh.transport;
}

std::vector<Candidate> AddSheet::candidates(const view::View& view) const {
  return list::candidates(kind, lists, view, video_output_name(view));
}

std::optional<std::string> AddSheet::picked_key(const view::View& view) const {
  // While the user has picked nothing, the first existing mix goes before making a new one.
  if (kind == K::VideoOut && !view.video_mixes.empty() && !user_picked)
    return fmt::format("\u00b7mix:{}", view.video_mixes.front().name);
  return picked;
}

std::optional<Candidate> AddSheet::picked_candidate(const view::View& view) const {
  const auto key = picked_key(view);
  if (!key) return std::nullopt;
  // Looked up anew each time, so a device that has gone or was added meanwhile no longer counts as
  // picked, though its key is still stored.
  for (auto& c : candidates(view))
    if (c.id == *key && !c.added()) return c;
  return std::nullopt;
}

std::vector<Candidate> AddSheet::rows(const view::View& view) const {
  using ovanti_base::text::lower_ascii;
  const std::string wanted = lower_ascii(trim_ascii(find));
  std::vector<Candidate> out;
  for (auto& c : candidates(view)) {
    if (c.added()) continue;
    // The search ignores ASCII case and looks at the title and the detail. It narrows the rows
    // shown, not the pick: a picked row that is filtered out still counts.
    if (!wanted.empty() && lower_ascii(c.title).find(wanted) == std::string::npos &&
        lower_ascii(c.detail).find(wanted) == std::string::npos)
      continue;
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<std::size_t> AddSheet::count(AddKind k, const view::View& view) const {
  // These kinds have no list whose length would tell anything, which is not the same as a list
  // with 0 rows. For the others the search text plays no part.
  if (k == K::NetworkIn || k == K::Mesh || k == K::OscIn || k == K::OscOut || k == K::NetworkOut ||
      k == K::VideoOut)
    return std::nullopt;
  const auto all = list::candidates(k, lists, view, video_output_name(view));
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [](const auto& c) { return !c.added(); }));
}

std::uint16_t AddSheet::device_channels(std::string_view key) const {
  if (kind == K::AudioOut) {
    for (const auto& d : lists.outputs)
      if (d.name == key) return d.channels;
  } else if (kind == K::AudioDevice) {
    for (const auto& d : lists.devices)
      if (d.name == key) return d.channels;
  } else if (kind == K::NdiAudio) {
    // The channels of an NDI sender come from the probe, so until it has reported them the count
    // is 0 and no choice is offered.
    if (const auto it = probe.channels.find(std::string(key)); it != probe.channels.end()) return it->second;
  }
  return 0;
}

std::vector<Channels> AddSheet::channel_choices() const {
  if (!picked) return {};
  const auto n = device_channels(*picked);
  if (kind != K::AudioOut) return Channels::offered(n);
  // An output with one or two channels leaves nothing to choose. With more, Apart is dropped
  // below, as a destination takes one set of channels and can't be split in two.
  if (n < 3) return {};
  auto choices = Channels::offered(n);
  std::erase_if(choices, [](const Channels& c) { return c.variant == Channels::Variant::Apart; });
  return choices;
}

std::optional<Channels> AddSheet::shown_channels() const {
  const auto choices = channel_choices();
  // A stored choice may no longer fit, say channels 3–4 on a device now reporting two. It is then
  // passed over for the first one offered, but not erased.
  if (channels && std::find(choices.begin(), choices.end(), *channels) != choices.end()) return channels;
  if (!choices.empty()) return choices.front();
  return std::nullopt;
}

std::string AddSheet::suggested(const view::View& view) const {
  const auto picked_title = [&]() -> std::string {
    const auto c = picked_candidate(view);
    return c ? base(c->title) : std::string();
  };
  switch (kind) {
    case K::AudioDevice:
    case K::NdiAudio:
    case K::AudioOut: {
      const auto c = picked_candidate(view);
      if (!c) return {};
      std::string name = base(c->title);
      // "USB Mic" gives "usb-mic" for channels 1–2, "usb-mic-3-4" for the next pair and
      // "usb-mic-3" for channel 3 alone. Apart adds nothing here, because request() puts a suffix
      // on each of its two inputs.
      if (const auto shown = shown_channels()) {
        if (shown->variant == Channels::Variant::One)
          name += fmt::format("-{}", shown->first);
        else if (shown->variant == Channels::Variant::Pair && shown->first != 1)
          name += fmt::format("-{}-{}", shown->first, shown->first + 1);
      }
      return name;
    }
    case K::AppSound:
      if (only_these_apps && picked && *picked == "all-except:this" && !ticked.empty()) {
        std::string names;
        // Goes by the order of the app list and not by that of the ticked set: "Tune Box" and
        // "Chat" give "tune-box-chat".
        for (const auto& a : lists.apps) {
          if (!ticked.contains(a.source)) continue;
          if (!names.empty()) names += ' ';
          names += a.name;
        }
        return base(names);
      }
      return picked_title();
    case K::NetworkIn: {
      const auto from = trim_ascii(address);
      // The sender says more than the port, so "studio.local" gives "studio" and only a blank
      // address gives "rtp-5010".
      if (!from.empty()) return host_name(from);
      if (!trim_ascii(port).empty()) return fmt::format("rtp-{}", trim_ascii(port));
      return picked_title();
    }
    case K::Video:
      if (picked && *picked == "clip") {
        const std::filesystem::path path(std::string(trim_ascii(clip_file)));
        return base(path.stem().string());
      }
      return picked_title();
    case K::OscIn:
      if (!trim_ascii(port).empty()) return fmt::format("osc-{}", trim_ascii(port));
      return picked_title();
    case K::OscOut: {
      const auto [host, p] = split_address(address);
      // Several apps on this machine would share one host name, so the port tells them apart:
      // "app-9000".
      if (local_host(host)) return p ? fmt::format("app-{}", *p) : std::string();
      return host_name(host);
    }
    case K::NetworkOut: {
      const auto [host, ignored] = split_address(address);
      if (local_host(host)) {
        // The port comes from its own field here; one typed into the address is ignored.
        const auto p = read_unsigned<std::uint16_t>(trim_ascii(port));
        return p ? fmt::format("rtp-{}", *p) : std::string();
      }
      return host_name(host);
    }
    case K::VideoOut: {
      const auto c = picked_candidate(view);
      if (!c) return {};
      if (c->id.starts_with("\u00b7mix:")) {
        const std::string mix = c->id.substr(std::string_view("\u00b7mix:").size());
        // check_output_name() returns a reason when it refuses, so the mix lends its name only if
        // an output may bear it. Otherwise the next free "Video" number is used.
        if (!shaders::edit::check_output_name(mix, view.video_outputs)) return mix;
      }
      return video_output_name(view);
    }
    default:
      return picked_title();
  }
}

std::string AddSheet::shown_name(const view::View& view) const {
  switch (kind) {
    case K::Mesh:
    case K::MidiIn:
    case K::Gamepad:
    case K::RecordedTake: {
      const auto c = picked_candidate(view);
      // For these kinds a typed name doesn't count: a MIDI device or gamepad is added under its
      // own id, a take is shown as "replay", and a mesh has no name.
      if (!c || kind == K::Mesh) return {};
      return kind == K::RecordedTake ? "replay" : c->id;
    }
    default:
      return name_typed ? name : suggested(view);
  }
}

std::expected<zelmor_api::video::VideoClip, std::string> AddSheet::clip() const {
  if (trim_ascii(clip_file).empty()) return std::unexpected("the clip's file");
  const std::string bpm_text(trim_ascii(bpm));
  double beats = 0;
  const auto [end, ec] = std::from_chars(bpm_text.data(), bpm_text.data() + bpm_text.size(), beats);
  // The whole text has to be read: from_chars takes 120 from "120x" without an error, and only the
  // end position gives the rest away.
  if (bpm_text.empty() || ec != std::errc{} || end != bpm_text.data() + bpm_text.size())
    return std::unexpected("its BPM, a number");
  zelmor_api::video::VideoClip clip;
  clip.bpm = beats;
  clip.start_beat = 0;
  // Left blank, the bars stay unset, which the message below describes as playing to the end.
  if (const auto b = trim_ascii(bars); !b.empty()) {
    const auto read = read_unsigned<std::uint32_t>(b);
    if (!read) return std::unexpected("its bars, a whole number (blank: to its end)");
    clip.bars = *read;
  }
  if (auto refused = clip.check()) return std::unexpected(*refused);
  return clip;
}

std::expected<std::string, std::string> AddSheet::only_apps() const {
  // Qualified, because the member of the same name hides the function inside the class.
  if (auto source = add::only_these_apps(ticked)) return *source;
  return std::unexpected("tick the apps to take");
}

Requested AddSheet::adds(const view::View& view, std::vector<std::pair<std::string, op::Op>> pairs) const {
  AddRequest request;
  for (auto& [input, op] : pairs) {
    // Ids carry the hub before the dot, so the part after it is compared. A row marked missing
    // doesn't block its name.
    for (const auto& row : view.channels)
      if (!row.missing && after_dot(row.id) == input)
        return std::unexpected(fmt::format("{} exists already", input));
    if (auto checked = inputs::check_name(input); !checked) return std::unexpected(checked.error().message());
    request.ops.push_back(std::move(op));
    const std::string id = st::channel_id(st::LOCAL_HUB, input);
    // With two inputs at once the focus goes to the first.
    if (request.focus.name.empty()) request.focus = {Focus::Kind::Input, id};
    // With join on and no other mix chosen, no mix op is sent. A chosen mix takes the input out of
    // "main" and adds it there; with join off it is taken out of "main" and added nowhere. These
    // ops follow the one that creates the input, as they refer to its id.
    if (joins_mix(kind)) {
      if (into_mix || !join) request.ops.emplace_back(op::RemoveFromMix{"main", id});
      if (into_mix && join) request.ops.emplace_back(op::AddToMix{*into_mix, id});
    }
  }
  request.focus.kind = Focus::Kind::Input;
  return request;
}

Requested AddSheet::request(const view::View& view) const {
  if (kind == K::Lights) return std::unexpected("not built yet");
  std::optional<Candidate> candidate;
  if (typed(kind)) {
    // Typed kinds have no row to look up, so the first candidate stands for the typed one. The
    // list must not be empty for them.
    candidate = list::candidates(kind, lists, view, "").front();
  } else {
    candidate = picked_candidate(view);
  }
  if (!candidate) return std::unexpected(pick_error(kind));
  const std::string name(trim_ascii(shown_name(view)));
  const std::string& id = candidate->id;

  if (side == Side::inputs) {
    const auto audio = [&](std::string source, std::optional<st::TapMute> tap_mute) {
      return op::Op{
          op::AddInput{name, st::InputKind::audio, std::nullopt, std::move(source), tap_mute, std::nullopt}};
    };
    // Wraps a single op for the kinds that make one input, with the name checks and mix ops of
    // adds().
    const auto one = [&](op::Op op) -> Requested {
      if (name.empty()) return std::unexpected("name it");
      std::vector<std::pair<std::string, op::Op>> pairs;
      pairs.emplace_back(name, std::move(op));
      return adds(view, std::move(pairs));
    };
    const auto port_rule = [&]() -> std::expected<std::uint16_t, std::string> {
      if (auto p = read_port(trim_ascii(port))) return *p;
      return std::unexpected("a port, 1–65535");
    };
    // Taken only when channels were chosen. Left alone, or on a device that offers no choice, the
    // device is added as a whole further down.
    if ((kind == K::AudioDevice || kind == K::NdiAudio) && channels) {
      if (const auto shown = shown_channels()) {
        if (name.empty()) return std::unexpected("name it");
        std::vector<std::pair<std::string, op::Op>> pairs;
        for (auto& [suffix, chans] : shown->inputs()) {
          // Apart from channel 3 turns "mic" into "mic-3" and "mic-4", each with an op of its own.
          std::string input = suffix ? fmt::format("{}-{}", name, *suffix) : name;
          pairs.emplace_back(input, op::Op{op::AddInputChannels{input, id, chans}});
        }
        return adds(view, std::move(pairs));
      }
    }
    switch (kind) {
      case K::AudioDevice:
      case K::NdiAudio:
        return one(audio(id, std::nullopt));
      case K::AppSound: {
        std::string source = id;
        // Ticked apps count only on the row for all apps; on a single app's row they are ignored.
        if (id == "all-except:this" && only_these_apps) {
          auto apps = only_apps();
          if (!apps) return std::unexpected(apps.error());
          source = *apps;
        }
        // The mute setting applies to an app that joins a mix. With join off it is set to unmuted,
        // whatever was chosen before.
        return one(audio(std::move(source), join ? tap : st::TapMute::unmuted));
      }
      case K::NetworkIn: {
        const auto p = port_rule();
        if (!p) return std::unexpected(p.error());
        return one(audio(rtp_source(address, *p), std::nullopt));
      }
      case K::Video:
        if (id == "clip") {
          auto c = clip();
          if (!c) return std::unexpected(c.error());
          return one(op::Op{op::AddClip{name, std::string(trim_ascii(clip_file)), *c}});
        }
        return one(
            op::Op{op::AddInput{name, st::InputKind::video, std::nullopt, id, std::nullopt, std::nullopt}});
      case K::OscIn: {
        const auto p = port_rule();
        if (!p) return std::unexpected(p.error());
        return one(
            op::Op{op::AddInput{name, st::InputKind::osc, *p, std::nullopt, std::nullopt, std::nullopt}});
      }
      case K::MidiIn:
      case K::Gamepad: {
        // The device's id serves as the name, so there is nothing to type.
        AddRequest r;
        r.ops.emplace_back(op::AddInput{id, kind == K::MidiIn ? st::InputKind::midi : st::InputKind::pad,
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        r.focus = {Focus::Kind::Input, st::channel_id(st::LOCAL_HUB, id)};
        return r;
      }
      case K::RecordedTake:
        return AddRequest{{Focus::Kind::Replay, {}}, {op::Op{op::ReplayStart{id, route}}}};
      case K::Mesh: {
        using M = MeshKey::Kind;
        // Only the join row leads to an op. The others have nothing to add and return words that
        // tell what the row is for; an id that can't be read is treated as joining.
        switch (const auto key = MeshKey::of(id); key ? key->kind : M::Join) {
          case M::OpenSession:
            return std::unexpected("End lets nobody else in by its ticket");
          case M::Joined:
            return std::unexpected("kept: dialled again whenever its link drops");
          case M::Barred:
            return std::unexpected("Admit lets it join again");
          case M::Gone:
            return std::unexpected("it rejoins by itself: Forget clears it, Revoke keeps it out");
          case M::Invite:
            // Even a finished ticket is no request: the words tell what to do with the link, or
            // why there is none.
            if (invite)
              return std::unexpected(invite->ok ? "send it this link: it joins with it" : invite->text);
            return std::unexpected(view.mesh_enabled ? "making a ticket\u2026"
                                                     : "the mesh is off: the switch above turns it on");
          case M::Join:
            break;
        }
        if (trim_ascii(ticket).empty()) return std::unexpected("paste its link or ticket");
        return AddRequest{{Focus::Kind::Mesh, {}},
                          {op::Op{op::MeshJoin{std::string(trim_ascii(ticket)), mesh}}}};
      }
      default:
        return std::unexpected(pick_error(kind));
    }
  }

  // The outputs.
  st::Target target;
  std::optional<st::DestPreset> preset;
  std::optional<std::vector<std::string>> filter;
  std::optional<std::vector<std::uint16_t>> chans;
  switch (kind) {
    case K::AudioOut: {
      // An output device takes one destination, so a second one for the same device is refused.
      for (const auto& d : view.dests)
        if (d.target.audio_out && *d.target.audio_out == id)
          return std::unexpected("Main plays here already");
      // With fewer than three channels nothing is shown and chans stays unset. The pair from 3
      // gives 3 and 4.
      if (const auto shown = shown_channels()) {
        std::vector<std::uint16_t> list{shown->first};
        if (shown->variant == Channels::Variant::Pair)
          list.push_back(static_cast<std::uint16_t>(shown->first + 1));
        chans = zelmor_api::monitor::own_channels(list);
      }
      target.audio_out = id;
      preset = st::DestPreset::speakers;
      break;
    }
    case K::OscOut: {
      const auto [host, p] = split_address(address);
      // The port that isn't sent to is blanked, so a leftover text in its field can't cause a
      // refusal.
      const std::string port_text = p && sends != st::Sends::audio ? fmt::format("{}", *p) : std::string();
      const std::string rtp_text = sends == st::Sends::osc ? std::string() : audio_port;
      auto t = target_of(host, port_text, rtp_text);
      if (!t) return std::unexpected(t.error());
      target = *t;
      if (sends != st::Sends::audio && !target.port) return std::unexpected("where it listens: host:port");
      if (sends != st::Sends::osc && !target.rtp_port) return std::unexpected("its audio port");
      if (sends == st::Sends::osc) preset = st::DestPreset::visuals;
      // Sending both uses the filter of the visuals preset without naming the preset. Sending
      // audio alone sets neither.
      if (sends == st::Sends::both) filter = st::filter(st::DestPreset::visuals);
      break;
    }
    case K::NetworkOut: {
      auto t = target_of(address, "", port);
      if (!t) return std::unexpected(t.error());
      // Asks the typed text and not the target, because target_of() has already put this machine
      // in place of a blank host.
      if (trim_ascii(address).empty()) return std::unexpected("the machine: a host");
      if (!t->rtp_port) return std::unexpected("its RTP port");
      target = *t;
      break;
    }
    case K::MidiOut: {
      st::MidiPort midi;
      // Split at the first colon, so a port name may hold more of them. "virtual:Synth" gives a
      // virtual port "Synth", another prefix an existing port, and an id without a colon a new
      // virtual port.
      if (const auto colon = id.find(':'); colon != std::string::npos) {
        midi.port = id.substr(colon + 1);
        midi.virtual_ = id.substr(0, colon) == "virtual";
      } else {
        midi.port = "Zelmor Out";
        midi.virtual_ = true;
      }
      midi.clock = clock;
      target.midi = midi;
      filter = std::vector<std::string>{"/zelmor/local/midi/"};
      break;
    }
    case K::VideoOut: {
      if (name.empty()) return std::unexpected("name it");
      if (auto refused = shaders::edit::check_output_name(name, view.video_outputs))
        return std::unexpected(*refused);
      const std::string ndi = fmt::format("zelmor {}", name);
      // The NDI name has to be free among the destinations as well as the video outputs, since
      // both can send under it.
      if (std::any_of(view.dests.begin(), view.dests.end(), [&](const auto& d) { return d.name == ndi; }) ||
          std::any_of(view.video_outputs.begin(), view.video_outputs.end(),
                      [&](const auto& o) { return o.ndi && *o.ndi == ndi; }))
        return std::unexpected(fmt::format("something sends as {} already", ndi));
      AddRequest r;
      view::OutMix mix;
      // An existing mix is used as it is and the focus goes to the new output. Otherwise a mix
      // with a free name is made along with the output, and the focus goes to that mix.
      if (id.starts_with("\u00b7mix:")) {
        mix = view::OutMix{view::OutMix::Existing{id.substr(std::string_view("\u00b7mix:").size())}};
        r.focus = {Focus::Kind::Output, name};
      } else {
        const std::string made = shaders::edit::free_mix_name(name, view.video_mixes);
        mix = view::OutMix{view::OutMix::New{made, {}}};
        r.focus = {Focus::Kind::VideoMix, made};
      }
      r.ops.emplace_back(op::AddVideoOutput{name, std::move(mix), ndi, false, std::nullopt});
      return r;
    }
    default:
      return std::unexpected(pick_error(kind));
  }
  // The name comes last, so the words on what to pick or type for the kind are shown first.
  if (name.empty()) return std::unexpected("name it");
  if (std::any_of(view.dests.begin(), view.dests.end(), [&](const auto& d) { return d.name == name; }))
    return std::unexpected(fmt::format("{} exists already", name));
  if (auto checked = inputs::check_name(name); !checked) return std::unexpected(checked.error().message());
  AddRequest r;
  r.focus = {Focus::Kind::Output, name};
  r.ops.emplace_back(
      op::AddDestination{name, std::move(target), preset, std::move(filter), std::move(chans)});
  return r;
}

namespace tiles {

// Adds a tile as the sheet would with nothing changed by hand. The listing ops from open() are
// dropped, as the caller brings the lists.
Requested default_request(const Available& tile, const Lists& lists, const view::View& view) {
  auto sheet = AddSheet::open(Side::inputs, tile.kind).first;
  sheet.lists = lists;
  sheet.pick(tile.id);
  const Requested first = sheet.request(view);
  if (first) return first;
  // These kinds take no typed name, so another name would meet the same refusal.
  if (tile.kind == K::Mesh || tile.kind == K::MidiIn || tile.kind == K::Gamepad ||
      tile.kind == K::RecordedTake)
    return first;
  const std::string name = sheet.suggested(view);
  // Tries "mic-2" to "mic-9" after a refused "mic". If none of them passes, the first refusal is
  // returned, since it is about the plain name.
  for (int n = 2; n <= 9; ++n) {
    sheet.name = fmt::format("{}-{}", name, n);
    // Without this shown_name() would go back to the suggested name and each try would be the
    // same.
    sheet.name_typed = true;
    if (auto again = sheet.request(view)) return again;
  }
  return first;
}

}  // namespace tiles

}  // namespace zelmor::gui::add
