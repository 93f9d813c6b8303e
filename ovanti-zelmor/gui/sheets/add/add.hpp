// The add sheet's model: one sheet for adding any input or output, its kinds,
// the candidate lists it is handed, the channel choices, the name it
// proposes, and the checked request that adding asks for (or the one sentence
// that says what is still missing). Nothing here talks to the hub: adds and
// list refreshes leave as `Op`s the window sends after the frame.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/sheets/add/list.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "zelmor-api/discord/discord.hpp"
#include "zelmor-api/probe/probe.hpp"

namespace zelmor::gui::add {

enum class Side : std::uint8_t { inputs, outputs };

// The side's kinds in the order the sheet lists them.
std::vector<AddKind> kinds_of(Side side);
Side side_of(AddKind kind);
std::string_view label(AddKind kind);
// Kinds whose candidate is typed rather than picked.
bool typed(AddKind kind);
// The list a kind's candidates come from, asked for when the sheet opens
// and again by the NDI notice; none for the kinds that have none.
std::optional<op::Op> list_op(AddKind kind);

// Which channels of a many-channel device an input or output uses, counted
// from 1.
struct Channels {
  enum class Variant : std::uint8_t { Pair, One, Apart };
  Variant variant = Variant::Pair;
  std::uint16_t first = 1;
  bool operator==(const Channels&) const = default;

  // "1–2 stereo", "3", "1 and 2 apart".
  std::string words() const;
  // `Pair(1)`, `One(3)`.
  std::string debug() const;
  // The inputs the choice makes: (name suffix, channels) each.
  std::vector<std::pair<std::optional<std::string>, std::vector<std::uint16_t>>> inputs() const;
  // Pairs, then single channels, then pairs apart; none below 2 channels.
  static std::vector<Channels> offered(std::uint16_t count);
};

// What the probe last said of the candidates: levels of those open, who
// listens on the OSC addresses the hub knows ("typed" for the address in the
// address field), the permissions some need, and the channel counts.
struct Probe {
  std::map<std::string, std::pair<float, float>> levels;
  std::map<std::string, bool> listening;
  std::map<std::string, zelmor_api::video::VideoPermission> needs;
  std::map<std::string, std::uint16_t> channels;
  bool operator==(const Probe&) const = default;

  static Probe from_levels(const zelmor_api::probe::ProbeLevels& levels, std::string_view typed_address);
};

// What the page selects once an add went through.
struct Focus {
  enum class Kind : std::uint8_t { Input, Output, VideoMix, Replay, Mesh };
  Kind kind = Kind::Replay;
  std::string name;
  bool operator==(const Focus&) const = default;
};

struct AddRequest {
  Focus focus;
  std::vector<op::Op> ops;
  bool operator==(const AddRequest&) const = default;
};

// A request, or the one sentence that says why there is none.
using Requested = std::expected<AddRequest, std::string>;

// What the frame records of where it drew.
struct Rects {
  std::vector<std::pair<std::string, kit::Rect>> rows, buttons, named;
};

// What a mesh row's id names: "invite", "join", "session:{mesh}:{session}",
// "joined:{mesh}:{hub}:{session}", "barred:{mesh}:{hub}", "gone:{mesh}:{hub}".
struct MeshKey {
  enum class Kind : std::uint8_t { Invite, Join, OpenSession, Joined, Barred, Gone };
  Kind kind = Kind::Invite;
  std::string mesh;
  // The session, or the hub; a joined row's hub.
  std::string name;
  // A joined row's session.
  std::string session;
  bool operator==(const MeshKey&) const = default;

  static std::optional<MeshKey> of(std::string_view id);
};

// An invitation's link, or why there is none.
struct Invite {
  bool ok = false;
  std::string text;
  bool operator==(const Invite&) const = default;
};

struct AddSheet {
  Side side = Side::inputs;
  AddKind kind = AddKind::AppSound;
  Lists lists;
  std::string find;
  bool focus_find = false;
  std::optional<std::string> picked;
  bool user_picked = false;
  bool scroll_to_picked = false;
  std::string name;
  bool name_typed = false;
  std::string address;
  std::string port;
  std::string audio_port;
  std::optional<Channels> channels;
  zelmor_api::state::TapMute tap = zelmor_api::state::TapMute::muted;
  zelmor_api::state::Sends sends = zelmor_api::state::Sends::osc;
  zelmor_api::state::MidiClock clock = zelmor_api::state::MidiClock::link;
  zelmor_api::state::AudioRoute route = zelmor_api::state::AudioRoute::mix;
  bool only_these_apps = false;
  std::set<std::string> ticked;
  bool join = true;
  std::optional<std::string> into_mix;
  std::string clip_file, bpm, bars;
  std::string ticket;
  std::optional<std::string> mesh;
  std::optional<Invite> invite;
  bool invite_asked = false;
  std::optional<std::string> session;
  std::optional<zelmor_api::discord::DiscordLink> discord;
  // When the Discord link state was last asked for, on the frame's clock.
  std::optional<std::uint64_t> discord_asked;
  // The title of the open share card.
  std::optional<std::string> share_title;
  // The take being renamed and the text typed for it.
  std::optional<std::pair<std::string, std::string>> rename;
  // The take the delete question is about: its name and its shown name.
  std::optional<std::pair<std::string, std::string>> delete_take;
  // What "Copy link" put on the clipboard this frame; the window hands it on.
  std::optional<std::string> copied;
  // A message in the warning colour: the hub's refusal of the last add.
  std::optional<std::string> note;
  // Add was asked for while the request still missed something: the status
  // line says what, though nothing is picked yet.
  bool tried = false;
  Probe probe;
  // The sheet's card and scrim were brought over the page once.
  bool raised = false;
  // Edits the rows made this frame; the frame hands them on.
  std::vector<op::Op> ops;
  Rects rects;

  // A new sheet and the list refreshes its side asks for.
  static std::pair<AddSheet, std::vector<op::Op>> open(Side side, std::optional<AddKind> kind);
  // A sheet on the join row with the link's ticket.
  static std::pair<AddSheet, std::vector<op::Op>> join_link(std::string_view link);
  static std::vector<op::Op> list_ops(Side side);

  void set_kind(AddKind kind);
  void pick(std::string_view key);
  void invited(Invite result);
  void set_mesh(std::optional<std::string> chosen);
  // The one invitation the invite row asks for while the mesh is on.
  std::optional<op::Op> invite_op(const view::View& view);
  // The invite row can share its link to Discord.
  bool shares() const;
  // The chosen mesh's transport sends in the clear.
  bool notes_overlay(const view::View& view) const;

  // The candidates of the sheet's kind.
  std::vector<Candidate> candidates(const view::View& view) const;
  // The key the picked row goes by (a video output preselects the first mix).
  std::optional<std::string> picked_key(const view::View& view) const;
  std::optional<Candidate> picked_candidate(const view::View& view) const;
  // The rows to draw: not added yet, filtered by the find text.
  std::vector<Candidate> rows(const view::View& view) const;
  std::optional<std::size_t> count(AddKind kind, const view::View& view) const;
  std::uint16_t device_channels(std::string_view key) const;
  // The channel choices a picked device offers, and the one drawn as chosen.
  std::vector<Channels> channel_choices() const;
  std::optional<Channels> shown_channels() const;
  std::string suggested(const view::View& view) const;
  std::string shown_name(const view::View& view) const;

  Requested request(const view::View& view) const;
  Requested adds(const view::View& view, std::vector<std::pair<std::string, op::Op>> pairs) const;
  std::expected<zelmor_api::video::VideoClip, std::string> clip() const;
  std::expected<std::string, std::string> only_apps() const;
};

// The hub's refusal of a clip as the sheet says it: without the inputs
// file's record it was checked as ("[[input.channel]] "big2": "), and a file
// added before said so by its name, not by the copy the hub plays.
std::string clip_refusal(std::string_view refusal);
// (host, port): "::1:9000" is ::1 and 9000, "9000" a port on 127.0.0.1.
std::pair<std::string, std::optional<std::uint16_t>> split_address(std::string_view text);
// The transport of the mesh named `mesh` (none: the default mesh).
std::string transport_of(const view::View& view, const std::optional<std::string>& mesh);
// "Video 1", "Video 2", …: the first no video output is named.
std::string video_output_name(const view::View& view);
// The first UDP port of [first, first + count) that binds on 0.0.0.0, else
// `first`.
std::uint16_t free_udp_port(std::uint16_t first, std::uint16_t count);
// The source of an RTP input from a sender's address (blank: any) and port.
std::string rtp_source(std::string_view from, std::uint16_t port);
// "app:a,b" for the ticked app sources, none when none is an app.
std::optional<std::string> only_these_apps(const std::set<std::string>& ticked);

namespace tiles {

// One candidate the Control tab adds in one click.
struct Available {
  std::string id;
  std::string name;
  AddKind kind = AddKind::MidiIn;
  kind::Kind icon = kind::Kind::Midi;
};

// The request for one candidate without showing the sheet: a taken name is
// tried again as "-2" to "-9", but not for controllers, pads, takes and the
// mesh.
Requested default_request(const Available& tile, const Lists& lists, const view::View& view);

}  // namespace tiles

}  // namespace zelmor::gui::add
