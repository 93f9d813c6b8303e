// The Settings card drawn over the main page: its record, its placement and
// frame, the page pills, the General and Setup pages, the three small
// widgets every settings page uses, and which privacy permissions the setup
// needs. Like every page it never calls the hub: it returns edits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/fetch/fetch.hpp"
#include "ovanti-zelmor/gui/kit/geometry.hpp"
#include "ovanti-zelmor/gui/kit/paint.hpp"
#include "ovanti-zelmor/gui/op/op.hpp"
#include "ovanti-zelmor/gui/view/view.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::gui::settings {

namespace za = zelmor_api;
using kit::Rect;
using Line = std::optional<std::string>;
template <typename T>
using Outcome = fetch::Outcome<T>;

// The twelve colours the light pages are drawn in, and whether the look is
// light; the light defaults when none is kept.
struct Theme {
  std::array<kit::Rgba, 12> slots{
      kit::rgb(0xFBF9F4FF), kit::rgb(0xDFEEEEFF), kit::rgb(0x9E9E9E9E), kit::rgb(0x03070824),
      kit::rgb(0x17343BFF), kit::rgb(0x3D5F65FF), kit::rgb(0x2F6F73FF), kit::rgb(0x3FA7A0FF),
      kit::rgb(0x8CC3C1FF), kit::rgb(0xC6E0DEFF), kit::rgb(0xF07A5AFF), kit::rgb(0x7A55D0FF)};
  bool light = true;
  bool operator==(const Theme&) const = default;
};

// A status line and whether it warns.
struct Words {
  std::string text;
  bool warning = false;
  bool operator==(const Words&) const = default;
};

// The pages, as one byte: Hub, Folders and Webhooks are Advanced's sections.
enum class Page : std::uint8_t { general = 0, hub = 1, folders = 2, setup = 3, discord = 4, webhooks = 5 };
bool advanced(Page page);

// The empty rectangle: a control not drawn this frame.
inline constexpr Rect nowhere{{1e30F, 1e30F}, {-1e30F, -1e30F}};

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
  struct Discord {
    za::discord::DiscordLink link;
    // A code a link brought, and whether the page asks to link with it.
    std::string code;
    bool ask_to_link = false;
    // The last link or unlink, and whether it was a link.
    std::optional<std::pair<Outcome<za::discord::DiscordLink>, bool>> answer;
    void answered(Outcome<za::discord::DiscordLink> outcome, bool linking) {
      answer.emplace(std::move(outcome), linking);
    }
  } discord;
  struct Packs {
    std::optional<fetch::Slot<Outcome<za::shaders::ShaderPackList>>> list;
    std::optional<std::pair<std::string, fetch::Slot<Outcome<za::shaders::ShaderPack>>>> install;
    std::optional<Outcome<za::shaders::ShaderPack>> removal;
    void listing(fetch::Slot<Outcome<za::shaders::ShaderPackList>> slot) { list = std::move(slot); }
    void installing(std::string pack, fetch::Slot<Outcome<za::shaders::ShaderPack>> slot) {
      install.emplace(std::move(pack), std::move(slot));
    }
    void removed(Outcome<za::shaders::ShaderPack> outcome) { removal = std::move(outcome); }
  } packs;
  // Asked of the toolkit this frame: draw again after this many seconds.
  std::optional<double> repaint_s;
  // The controls drawn this frame.
  struct Rects {
    std::vector<std::pair<Page, Rect>> pages;
    std::vector<std::pair<std::uint32_t, Rect>> ndi_rates, buffers;
    std::vector<std::pair<za::setup::PermissionKind, Rect>> permissions;
    Rect login = nowhere, login_open = nowhere, messages = nowhere, start = nowhere, every = nowhere,
         done = nowhere;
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

// An outlined pill with a centred label; whether it was clicked. Marked
// under `id`.
bool outline_button(Rect rect, std::string_view label, std::string_view id, kit::Type type, const Theme& theme);
// A toggle's look; the page senses its click.
void paint_switch(Rect rect, bool on, const Theme& theme);
// A framed one-line text editor; whether it lost focus this frame.
bool field(Rect rect, std::string_view id, std::string& text, std::string_view hint, bool masked,
           const Theme& theme);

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
std::string permission_row_words(const za::setup::PermissionStatus& permission, const view::View& view);

// The Setup page asks again once two seconds passed since it last asked.
bool poll_due(std::optional<double> asked_at, double now_s);

// A pill its value and the rest unchanged: the edit a pill click makes,
// none for the current one.
std::optional<op::Op> ndi_rate_pick(std::uint32_t current, std::uint32_t picked);
std::optional<op::Op> buffer_pick(std::uint32_t current, std::uint32_t picked);

}  // namespace zelmor::gui::settings
