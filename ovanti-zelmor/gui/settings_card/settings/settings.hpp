// The Settings card drawn over the main page: its record, its placement and
// frame, the page pills, the General, Setup and Advanced pages (which hold
// the Discord, webhooks and shader packs pages of their own libraries), and
// which privacy permissions the setup needs. Like every page it never calls the hub: it returns edits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/fetch/fetch.hpp"
#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/settings_card/discord/discord.hpp"
#include "ovanti-zelmor/gui/settings_card/shader_packs/shader_packs.hpp"
#include "ovanti-zelmor/gui/settings_card/webhooks/webhooks.hpp"
#include "ovanti-zelmor/gui/sheets/routing/routing.hpp"
#include "ovanti-zelmor/gui/widgets/card/card.hpp"
#include "ovanti-zelmor/gui/widgets/card/draw.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::gui::settings {

namespace za = zelmor_api;
using kit::Rect;
using Line = std::optional<std::string>;
template <typename T>
using Outcome = fetch::Outcome<T>;

using card::Theme;
using card::Words;
using card::nowhere;
using card::outline_button;
using card::paint_switch;
using card::field;
namespace draw = card::draw;

// The pages, as one byte: Hub, Folders and Webhooks are Advanced's sections.
enum class Page : std::uint8_t { general = 0, hub = 1, folders = 2, setup = 3, discord = 4, webhooks = 5 };
bool advanced(Page page);

struct Settings {
  bool open = false;
  Page page = Page::general;
  // The opening requests were made since the card last opened.
  bool asked = false;
  bool copied = false;
  bool every_permission = false;
  // Input time (s) of the Setup page's last permission and NDI request.
  std::optional<double> setup_asked_at;
  // The results shown under the folders and under "Start jamming".
  Line folder, start;
  // The answers kept for the pages.
  std::vector<za::monitor::OutputDevice> output_devices;
  za::rates::DeviceRates rates;
  std::optional<za::video::NdiRuntime> ndi;
  za::setup::Permissions permissions;
  Line permission_error;
  // The permission whose button was last pressed: its row shows the error.
  std::optional<za::setup::PermissionKind> permission_asked;
  discord::Page discord;
  shader_packs::Block packs;
  webhooks::Page webhooks;
  // The folder fields' texts, and the hub's value last copied into each:
  // vibes, routing, shader library.
  std::array<std::string, 3> folder_texts;
  std::array<std::optional<std::string>, 3> folder_copied;
  // What Copy put on the clipboard this frame; the window hands it on.
  std::optional<std::string> clipboard;
  // Asked of the toolkit this frame: draw again after this many seconds.
  std::optional<double> repaint_s;
  // The controls drawn this frame.
  struct Rects {
    std::vector<std::pair<Page, Rect>> pages;
    std::vector<std::pair<std::uint32_t, Rect>> ndi_rates, buffers;
    std::vector<std::pair<za::setup::PermissionKind, Rect>> permissions;
    Rect login = nowhere, login_open = nowhere, messages = nowhere, start = nowhere, start_guide = nowhere,
         every = nowhere, done = nowhere;
    Rect mcp = nowhere, copy = nowhere, address = nowhere, oscquery = nowhere, set_rates = nowhere,
         follow = nowhere;
    std::vector<std::pair<std::uint32_t, Rect>> rates;
    // The beat-follow menu's rows while it is open.
    std::vector<std::pair<std::string, Rect>> follow_rows;
    std::array<Rect, 3> folders{nowhere, nowhere, nowhere}, folder_defaults{nowhere, nowhere, nowhere};
  } rects;
};

// Where the card sits in the available rectangle: 792 × 432 on a 36-point
// grid, centred, never left of or above the area's corner.
Rect placement(Rect area);

// The card over `area` while `open`: the opening requests on the first open
// frame, the frame, the page; the per-opening state reset on a closed
// frame. `now_s` is the frame's input time. The frame's edits.
// `start_lines` are the first-run start's status lines for this view.
std::vector<op::Op> ui(Settings& settings, Rect area, const view::View& view, double now_s, const Theme& theme,
                       std::span<const Words> start_lines);
// The card's content inside its rectangle.
void body(Settings& settings, Rect card, const view::View& view, double now_s, const Theme& theme,
          std::span<const Words> start_lines, std::vector<op::Op>& ops);

// A row of choices as the sheets draw them, in the card's colours: items
// `w` wide and 6 apart from `x`, centred on `y`, their rectangles appended to
// `rects`; the value clicked, if any.
std::optional<std::uint32_t> pill_row(float x, float y, float w,
                                      const std::vector<std::pair<std::uint32_t, std::string>>& items,
                                      const routing::Current& current, std::string_view id,
                                      std::vector<std::pair<std::uint32_t, Rect>>& rects, const Theme& theme);

// The Advanced page's Hub and Folders sections inside the card.
void hub_section(Settings& settings, Rect card, const view::View& view, const Theme& theme, std::vector<op::Op>& ops);
void folders_section(Settings& settings, Rect card, const view::View& view, const Theme& theme,
                     std::vector<op::Op>& ops);

// The privacy permissions the current setup needs.
struct Needs {
  bool system_audio = false;
  bool microphone = false;
  bool camera = false;
  bool screen = false;
  bool ndi = false;
  static Needs of(const view::View& view);
  bool wants(za::setup::PermissionKind kind) const;
  bool operator==(const Needs&) const = default;
};

Words login_words(const view::LoginStatus& status);
Words audio_words(const view::AudioDriverStatus& status);
std::string fps_label(std::uint32_t fps);
// The words after a permission's name: its state, or on Linux, where none is
// granted by a prompt, what stands in the grant's place ("PipeWire
// reachable: …"); "not running" for a sound server that is not there.
std::string permission_row_words(const za::setup::PermissionStatus& permission, const view::View& view);
// Whether the row says that no sound server runs (nothing is heard).
bool no_sound_server(const za::setup::PermissionStatus& permission);

// The Setup page asks again once two seconds passed since it last asked.
bool poll_due(std::optional<double> asked_at, double now_s);

// A pill its value and the rest unchanged: the edit a pill click makes,
// none for the current one.
std::optional<op::Op> ndi_rate_pick(std::uint32_t current, std::uint32_t picked);
std::optional<op::Op> buffer_pick(std::uint32_t current, std::uint32_t picked);

// The Advanced page's words.
std::string mcp_words(const view::View& view);
Words oscquery_words(const za::state::McpStatus& oscquery);
std::string rate_words(const view::View& view);
Words device_rate_words(const za::rates::DeviceRate& device, std::uint32_t running);
Words folder_words(const za::folders::Folder& folder);
// A typed folder: trimmed, "~" and "~/…" read against `home`; none when
// empty (back to the default).
std::optional<std::string> folder_path(std::string_view typed, const std::optional<std::string>& home);

// The rows of the beat-follow menu: "Off", one per source, then proposing.
struct FollowChoice {
  op::Op op;
  std::string label;
  bool chosen = false;
  bool operator==(const FollowChoice&) const = default;
};
std::vector<FollowChoice> follow_choices(const view::View& view);

}  // namespace zelmor::gui::settings
