#include "ovanti-zelmor/gui/control/mapping/model.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "zelmor-api/state/names.hpp"
#include "zelmor-api/taper/taper.hpp"

namespace zelmor::gui::mapping {

namespace sw = zelmor_api::swap;

namespace {

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t slash = text.find('/', at);
    if (slash == std::string_view::npos) {
      out.push_back(text.substr(at));
      return out;
    }
    out.push_back(text.substr(at, slash - at));
    at = slash + 1;
  }
}

template <class Parts>
std::string join(const Parts& parts, std::string_view by) {
  std::string out;
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    if (i) out += by;
    out += parts[i];
  }
  return out;
}

using ovanti_base::text::lower_ascii;

// Decimal digits after at most one "+".
template <class T>
std::optional<T> decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A number that counts from 1.
std::optional<std::uint64_t> number(std::string_view s) {
  const auto n = decimal<std::uint64_t>(s);
  if (!n || *n == 0) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> hash_number(std::string_view s) {
  if (!s.starts_with('#')) return std::nullopt;
  return number(s.substr(1));
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

constexpr std::string_view kMiddot = "\u00B7";
constexpr std::string_view kDash = "\u2013";

ControlKind kind_of_text(std::string_view kind) {
  if (kind == "fader") return ControlKind::Fader;
  if (kind == "encoder") return ControlKind::Encoder;
  if (kind == "button" || kind == "pad") return ControlKind::Button;
  return ControlKind::Knob;
}

Set numbered_set(std::vector<std::pair<std::string, std::string>> controls, std::string title, std::string name,
                 std::string_view section, std::uint64_t first, bool lit, ControlKind kind) {
  return Set{std::move(controls), std::move(title), std::move(name), section, first, true, lit, kind};
}

std::vector<Set> launch_control_xl() {
  std::vector<Set> out;
  const auto row = [](auto path, std::string_view label) {
    std::vector<std::pair<std::string, std::string>> c;
    for (int n = 1; n <= 8; ++n) c.emplace_back(path(n), fmt::format("{} {}", label, n));
    return c;
  };
  out.push_back(numbered_set(row([](int n) { return fmt::format("fader/{}", n); }, "Fader"),
                             fmt::format("Faders 1{}8", kDash), "Faders", "Faders", 1, false, ControlKind::Fader));
  constexpr std::array<std::string_view, 3> knobs{"Send A", "Send B", "Pan"};
  for (int r = 1; r <= 3; ++r) {
    const std::string_view name = knobs[static_cast<std::size_t>(r - 1)];
    out.push_back(numbered_set(row([r](int n) { return fmt::format("knob/{}/{}", r, n); }, name),
                               fmt::format("Row {} {} {}", r, kMiddot, name), std::string(name), "Knobs", 1, true,
                               ControlKind::Knob));
  }
  out.push_back(numbered_set(row([](int n) { return fmt::format("button/focus/{}", n); }, "Mute"),
                             fmt::format("Mute 1{}8", kDash), "Mute", "Buttons", 1, true, ControlKind::Button));
  out.push_back(numbered_set(row([](int n) { return fmt::format("button/control/{}", n); }, "Solo"),
                             fmt::format("Solo 1{}8", kDash), "Solo", "Buttons", 1, true, ControlKind::Button));
  out.push_back(Set{{{"button/up", "Up"}, {"button/down", "Down"}, {"button/left", "Left"}, {"button/right", "Right"}},
                    fmt::format("Up {0} Down {0} Left {0} Right", kMiddot),
                    "",
                    "Nav",
                    1,
                    false,
                    true,
                    ControlKind::Button});
  out.push_back(Set{{{"button/device", "Device"},
                     {"button/mute", "Side mute"},
                     {"button/solo", "Side solo"},
                     {"button/arm", "Record arm"}},
                    "Side buttons",
                    "",
                    "Nav",
                    1,
                    false,
                    true,
                    ControlKind::Button});
  return out;
}

std::vector<Set> twister() {
  static constexpr std::array<std::string_view, 4> banks{"Bank 1", "Bank 2", "Bank 3", "Bank 4"};
  struct Kind {
    std::string_view key, singular, plural;
    ControlKind kind;
    bool lit;
  };
  constexpr std::array<Kind, 2> kinds{Kind{"encoder", "Encoder", "Encoders", ControlKind::Encoder, true},
                                      Kind{"push", "Push", "Pushes", ControlKind::Button, false}};
  std::vector<Set> out;
  for (std::uint64_t b = 1; b <= 4; ++b)
    for (const Kind& k : kinds)
      for (const std::uint64_t start : {1U, 9U}) {
        std::vector<std::pair<std::string, std::string>> controls;
        for (std::uint64_t n = start; n < start + 8; ++n)
          controls.emplace_back(fmt::format("{}/{}/{}/{}", k.key, b, (n - 1) / 4 + 1, (n - 1) % 4 + 1),
                                fmt::format("{} {}", k.singular, n));
        out.push_back(numbered_set(std::move(controls), fmt::format("{} {}{}{}", k.plural, start, kDash, start + 7),
                                   std::string(k.plural), banks[b - 1], start, k.lit, k.kind));
      }
  std::vector<std::pair<std::string, std::string>> side;
  for (const auto& [s, label] : {std::pair{"left", "Left"}, std::pair{"right", "Right"}})
    for (int n = 1; n <= 3; ++n) side.emplace_back(fmt::format("button/{}/{}", s, n), fmt::format("{} {}", label, n));
  out.push_back(Set{std::move(side), "Side buttons", "", "Side", 1, false, false, ControlKind::Button});
  return out;
}

}  // namespace

// ---- controls grouped into sets ----

std::string model_name(std::string_view model) {
  if (model == "launch-control-xl-3") return "Launch Control XL 3";
  if (model == "launch-control-xl") return "Launch Control XL";
  if (model == "osc") return "OSC";
  std::vector<std::string> pieces;
  std::string piece;
  for (const char ch : model) {
    if (ch == '-' || ch == '_') {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
      continue;
    }
    piece += piece.empty() ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return join(pieces, " ");
}

std::vector<Set> sets(const ControllerInfo& controller) {
  if (controller.model == "midi-fighter-twister") return twister();
  if (controller.model == "launch-control-xl") return launch_control_xl();
  return sets_of(controller.controls);
}

std::vector<Set> sets_of(std::span<const ControlLive> controls) {
  struct Group {
    std::optional<std::uint64_t> row;
    std::vector<std::pair<std::uint64_t, std::string>> members;
    std::string_view section;
    ControlKind kind;
  };
  std::vector<Group> groups;
  std::vector<std::pair<std::string, ControlKind>> unmatched;
  for (const ControlLive& c : controls) {
    const ControlKind kind = kind_of_text(c.kind);
    const auto seg = split(c.control);
    std::optional<std::string_view> section;
    std::optional<std::uint64_t> row;
    std::optional<std::uint64_t> n;
    const std::size_t own = kind == ControlKind::Fader ? 2 : kind == ControlKind::Encoder ? 0 : 3;
    if (seg.size() == own) {
      if (kind == ControlKind::Fader && seg[0] == "fader") {
        section = "Faders";
        n = number(seg[1]);
      } else if (kind == ControlKind::Knob && seg[0] == "knob") {
        section = "Knobs";
        row = number(seg[1]);
        n = number(seg[2]);
      } else if (kind == ControlKind::Button && (seg[0] == "pad" || seg[0] == "button")) {
        section = seg[0] == "pad" ? "Pads" : "Buttons";
        row = number(seg[1]);
        n = number(seg[2]);
      }
      if (kind != ControlKind::Fader && !row) section.reset();
    } else if (seg.size() == 4 && seg[0] == "pad" && seg[3] == "pressure") {
      section = "Pressure";
      row = number(seg[1]);
      n = number(seg[2]);
      if (!row) section.reset();
    }
    if (!section || !n) {
      unmatched.emplace_back(c.control, kind);
      continue;
    }
    auto g = std::ranges::find_if(groups, [&](const Group& x) { return x.section == *section && x.row == row; });
    if (g == groups.end()) {
      groups.push_back({row, {}, *section, kind});
      g = groups.end() - 1;
    }
    g->members.emplace_back(*n, c.control);
  }
  constexpr std::array<std::string_view, 5> order{"Faders", "Knobs", "Buttons", "Pads", "Pressure"};
  std::vector<Set> out;
  for (Group& g : groups) {
    std::ranges::sort(g.members);
    const std::uint64_t r = g.row.value_or(1);
    std::string plural;
    std::string singular;
    if (g.section == "Pads") {
      plural = fmt::format("Row {} pads", r);
      singular = fmt::format("Row {} pad", r);
    } else if (g.section == "Knobs") {
      plural = fmt::format("Row {} knobs", r);
      singular = fmt::format("Row {} knob", r);
    } else if (g.section == "Faders") {
      plural = "Faders";
      singular = "Fader";
    } else if (g.section == "Pressure") {
      plural = singular = fmt::format("Row {} pressure", r);
    } else {
      plural = fmt::format("Row {} buttons", r);
      singular = fmt::format("Row {} button", r);
    }
    Set s;
    bool numbered = true;
    for (std::size_t i = 0; i < g.members.size(); ++i) {
      s.controls.emplace_back(g.members[i].second, fmt::format("{} {}", singular, g.members[i].first));
      numbered = numbered && g.members[i].first == i + 1;
    }
    s.title = fmt::format("{} 1{}{}", plural, kDash, g.members.size());
    s.name = plural;
    s.section = g.section;
    s.first = 1;
    s.numbered = numbered;
    s.lit = g.kind != ControlKind::Fader;
    s.kind = g.kind;
    out.push_back(std::move(s));
  }
  std::ranges::stable_sort(out, {}, [&](const Set& s) { return std::ranges::find(order, s.section) - order.begin(); });
  for (const auto& [path, kind] : unmatched) {
    const auto seg = split(path);
    std::string label(seg.back());
    std::string_view last = seg.back();
    if (last.starts_with('+')) last.remove_prefix(1);
    const bool digits = !last.empty() && std::ranges::all_of(last, [](char ch) { return ch >= '0' && ch <= '9'; });
    if (seg.size() >= 2 && digits)
      label = fmt::format("{} {}", seg[seg.size() - 2], seg.back());
    std::ranges::replace(label, '-', ' ');
    if (!label.empty()) label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    out.push_back(Set{{{path, label}}, label, label, "Side", 1, false, true, kind});
  }
  return out;
}

std::string control_name(const ControllerInfo& controller, std::string_view address) {
  for (const Set& s : sets(controller))
    for (const auto& [path, label] : s.controls)
      if (path == address) return label;
  return std::string(address);
}

// ---- actions ----

std::string_view word(ChannelParam param) {
  constexpr std::array<std::string_view, 4> words{"gain", "pan", "mute", "solo"};
  return words[static_cast<std::size_t>(param)];
}

std::optional<Act> Act::parse(std::string_view action) {
  const auto seg = split(action);
  const std::size_t n = seg.size();
  if (n == 5 && seg[0] == "mix") {
    if (seg[2] != "channel" || seg[3].empty() || seg[1].empty() || seg[1].find(kMiddot) != std::string_view::npos)
      return std::nullopt;
    const bool main = seg[1] == "main";
    const std::size_t params = main ? 4 : 3;
    for (std::size_t p = 0; p < params; ++p)
      if (seg[4] == word(static_cast<ChannelParam>(p)))
        return Act{Mix{main ? "Main" : std::string(seg[1]), std::string(seg[3]), static_cast<ChannelParam>(p)}};
    return std::nullopt;
  }
  if (n >= 2 && seg[0] == "osc") {
    if (n < 3 || seg[1].empty() || std::any_of(seg.begin() + 2, seg.end(), [](auto s) { return s.empty(); }))
      return std::nullopt;
    return Act{Osc{std::string(seg[1]), "/" + join(std::span(seg).subspan(2), "/")}};
  }
  if (n == 1) {
    if (seg[0] == "latch") return Act{Latch{}};
    if (seg[0] == "swap") {
      if (auto s = Swap::parse({})) return Act{std::move(*s)};
    }
    return std::nullopt;
  }
  if (n == 2 && seg[0] == "vibe" && !seg[1].empty()) return Act{Vibe{std::string(seg[1])}};
  if (n == 2 && seg[0] == "knob" && !seg[1].empty()) return Act{Knob{std::string(seg[1])}};
  if (n == 3 && seg[0] == "plugin") {
    const auto id = decimal<std::uint32_t>(seg[2]);
    if (seg[1].empty() || !id) return std::nullopt;
    return Act{Plugin{std::string(seg[1]), *id}};
  }
  if (n == 4 && seg[0] == "video") {
    if (seg[1].empty() || seg[2].empty() || seg[3].empty()) return std::nullopt;
    return Act{Video{std::string(seg[1]), std::string(seg[2]), std::string(seg[3])}};
  }
  if (seg[0] == "swap") {
    if (auto s = Swap::parse(std::vector<std::string_view>(seg.begin() + 1, seg.end()))) return Act{std::move(*s)};
  }
  return std::nullopt;
}

namespace {

std::optional<Act> parsed_at_1(std::string_view pattern) { return Act::parse(action_at(pattern, 1)); }

const Act::Mix* mix_of(const std::optional<Act>& a) { return a ? std::get_if<Act::Mix>(&a->form) : nullptr; }

bool switching(ChannelParam p) { return p == ChannelParam::mute || p == ChannelParam::solo; }

}  // namespace

std::optional<ActionKind> kind_of(std::string_view pattern) {
  const auto a = parsed_at_1(pattern);
  if (!a) return std::nullopt;
  return std::visit(
      [](const auto& v) -> ActionKind {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Act::Mix>) return switching(v.param) ? ActionKind::switch_ : ActionKind::continuous;
        else if constexpr (std::is_same_v<T, Act::Latch>) return ActionKind::switch_;
        else if constexpr (std::is_same_v<T, Act::Osc>) return ActionKind::send;
        else if constexpr (std::is_same_v<T, Act::Vibe>) return ActionKind::layer;
        else if constexpr (std::is_same_v<T, Swap>) return ActionKind::swap;
        else return ActionKind::continuous;
      },
      a->form);
}

Response default_response(std::string_view pattern) {
  const auto a = parsed_at_1(pattern);
  if (!a) return Response::jump;
  return std::visit(
      [](const auto& v) -> Response {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Act::Mix>) return switching(v.param) ? Response::toggle : Response::pickup;
        else if constexpr (std::is_same_v<T, Act::Plugin>) return Response::pickup;
        else if constexpr (std::is_same_v<T, Act::Vibe> || std::is_same_v<T, Swap>) return Response::trigger;
        else if constexpr (std::is_same_v<T, Act::Latch>) return Response::momentary;
        else return Response::jump;
      },
      a->form);
}

std::vector<Response> responses(std::string_view pattern, ControlKind kind) {
  const auto a = kind_of(pattern);
  if (!a || kind == ControlKind::Encoder) return {};
  const auto at1 = parsed_at_1(pattern);
  const bool video = at1 && std::holds_alternative<Act::Video>(at1->form);
  const auto whole = Act::parse(pattern);
  const bool latch = whole && std::holds_alternative<Act::Latch>(whole->form);
  const bool level = at1 && (std::holds_alternative<Act::Mix>(at1->form) || std::holds_alternative<Act::Plugin>(at1->form) ||
                             std::holds_alternative<Act::Video>(at1->form));
  const bool button = kind == ControlKind::Button;
  std::vector<Response> out;
  for (const Response r : {Response::jump, Response::pickup, Response::scale, Response::momentary, Response::toggle,
                           Response::trigger, Response::reset}) {
    bool keep = false;
    if (r == Response::trigger) keep = !latch;
    else if (r == Response::reset) keep = level;
    else if (*a == ActionKind::layer || *a == ActionKind::swap) keep = false;
    else if (*a == ActionKind::switch_) keep = r == Response::momentary || r == Response::toggle;
    else if (r == Response::jump) keep = true;
    else if (r == Response::pickup || r == Response::scale) keep = *a == ActionKind::continuous && !button && !video;
    if (keep) out.push_back(r);
  }
  return out;
}

std::pair<std::string, std::string> range_words(std::string_view pattern, Range range) {
  const auto a = parsed_at_1(pattern);
  const Act::Mix* m = mix_of(a);
  const auto words = [&](float x) -> std::string {
    if (m && m->param == ChannelParam::gain) {
      const float g = zelmor_api::taper::gain_at(x);
      if (!(g > 0)) return "\u2212\u221E";
      const double d = 20.0 * std::log10(static_cast<double>(g));
      const std::string_view sign = d > 0.05 ? "+" : d < -0.05 ? "\u2212" : "";
      return fmt::format("{}{:.0f} dB", sign, std::abs(d));
    }
    if (m && m->param == ChannelParam::pan) {
      const double p = 2.0 * static_cast<double>(x) - 1.0;
      if (std::abs(p) < 0.01) return "C";
      return p < 0 ? fmt::format("L{:.0f}", -100 * p) : fmt::format("R{:.0f}", 100 * p);
    }
    return fmt::format("{:.2f}", x);
  };
  return {words(range[0]), words(range[1])};
}

std::string step_word(const sw::Step& step) {
  if (std::holds_alternative<sw::Next>(step)) return "Next";
  if (std::holds_alternative<sw::Prev>(step)) return "Previous";
  return fmt::format("To {}", std::get<std::string>(step));
}

std::string when_word(sw::Quantum when) {
  switch (when) {
    case sw::Quantum::now: return "now";
    case sw::Quantum::sixteenth: return "on the 1/16";
    case sw::Quantum::eighth: return "on the 1/8";
    case sw::Quantum::beat: return "on the beat";
    case sw::Quantum::bar: return "on the bar";
  }
  return "now";
}

std::string swap_what(const sw::On& on) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, sw::Shader>) return fmt::format("Swap {}\u2019s shader", v.mix);
        else if constexpr (std::is_same_v<T, sw::InputSlot>) return fmt::format("Cut {}\u2019s {}", v.mix, v.slot);
        else if constexpr (std::is_same_v<T, sw::Fade>)
          return fmt::format("Fade {}\u2019s {} over {} beats", v.mix, v.slot, v.beats);
        else return "Swap heard in Main";
      },
      on);
}

std::optional<std::string> reswapped(std::string_view action, const std::optional<std::vector<std::string>>& list,
                                     const std::optional<sw::Step>& step, std::optional<sw::Quantum> when) {
  auto s = Swap::of(action);
  if (!s) return std::nullopt;
  if (list) s->list = *list;
  if (step) s->step = *step;
  if (when) s->when = *when;
  if (const auto* to = std::get_if<std::string>(&s->step); to && std::ranges::find(s->list, *to) == s->list.end())
    s->step = sw::Next{};
  if (s->list.size() < 2) return std::nullopt;
  std::string written = s->action();
  if (!Swap::of(written)) return std::nullopt;
  return written;
}

std::optional<std::string> readdressed(std::string_view action, std::string_view address) {
  const auto a = Act::parse(action);
  const auto* osc = a ? std::get_if<Act::Osc>(&a->form) : nullptr;
  if (!osc) return std::nullopt;
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!address.empty() && blank(address.front())) address.remove_prefix(1);
  while (!address.empty() && blank(address.back())) address.remove_suffix(1);
  while (address.starts_with('/')) address.remove_prefix(1);
  while (address.ends_with('/')) address.remove_suffix(1);
  std::string out = fmt::format("osc/{}/{}", osc->output, address);
  const auto again = Act::parse(out);
  if (!again || !std::holds_alternative<Act::Osc>(again->form)) return std::nullopt;
  return out;
}

std::string_view response_word(Response response) {
  constexpr std::array<std::string_view, 7> words{"Jump", "Pick up", "Scale", "Toggle", "Momentary", "Trigger", "Reset"};
  return words[static_cast<std::size_t>(response)];
}

// ---- folding ----

std::string action_at(std::string_view pattern, std::optional<std::uint64_t> k) {
  std::string out(pattern);
  if (!k) return out;
  replace_all(out, "/#k/", fmt::format("/#{}/", *k));
  replace_all(out, "{k}", std::to_string(*k));
  return out;
}

std::string pattern_of(std::string_view action, std::optional<std::uint64_t> k) {
  if (!k) return std::string(action);
  auto seg = split(action);
  const std::string n = std::to_string(*k);
  const std::string hash = "#" + n;
  if (seg[0] == "mix" && seg.size() >= 4 && seg[3] == hash) seg[3] = "#k";
  else if (seg[0] == "osc" && seg.size() >= 3 && seg.back() == n) seg.back() = "{k}";
  return join(seg, "/");
}

namespace {

bool same(const Target& a, const Target& b) {
  const bool range = a.range.has_value() == b.range.has_value() &&
                     (!a.range || ((*a.range)[0] == (*b.range)[0] && (*a.range)[1] == (*b.range)[1]));
  return a.action == b.action && a.response == b.response && range;
}

bool same(const std::vector<Target>& a, const std::vector<Target>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return same(x, y);
         });
}

}  // namespace

std::vector<Section> sections(const ControllerInfo& controller, std::span<const MappingRow> rows,
                              const OneByOne& one_by_one) {
  std::vector<Section> out;
  for (const Set& s : sets(controller)) {
    const std::size_t count = s.controls.size();
    std::vector<std::vector<Target>> targets(count);
    const auto k_of = [&](std::size_t i) -> std::optional<std::uint64_t> {
      if (!s.numbered) return std::nullopt;
      return i + 1;
    };
    for (std::size_t i = 0; i < count; ++i)
      for (const MappingRow& r : rows)
        if (r.control == s.controls[i].first) targets[i].push_back({pattern_of(r.action, k_of(i)), r.range, r.response});
    const bool folded = !one_by_one.contains(s.controls.front().first);
    std::vector<Line> lines;
    for (std::size_t o = 0; o < count;) {
      std::size_t e = o + 1;
      while (folded && e < count && same(targets[e], targets[o])) ++e;
      const std::size_t n = e - o;
      Line l;
      if (s.numbered) l.positions = Positions{o + 1, e};
      for (std::size_t i = o; i < e; ++i) l.members.emplace_back(s.controls[i].first, k_of(i));
      if (o == 0 && e == count && n >= 2) l.title = s.title;
      else if (n == 1) l.title = s.controls[o].second;
      else if (s.numbered) l.title = fmt::format("{} {}{}{}", s.name, s.first + o, kDash, s.first + e - 1);
      else {
        std::vector<std::string> labels;
        for (std::size_t i = o; i < e; ++i) labels.push_back(s.controls[i].second);
        l.title = join(labels, fmt::format(" {} ", kMiddot));
      }
      l.address = n == 1 ? s.controls[o].first : fmt::format("{}..{}", s.controls[o].first, s.controls[e - 1].first);
      l.targets = targets[o];
      l.set_key = s.controls.front().first;
      l.folded = n >= 2;
      l.lit = s.lit;
      l.kind = s.kind;
      lines.push_back(std::move(l));
      o = e;
    }
    if (!out.empty() && out.back().name == s.section) {
      for (Line& l : lines) out.back().lines.push_back(std::move(l));
    } else {
      out.push_back({std::move(lines), s.section});
    }
  }
  return out;
}

bool belongs(const MappingRow& row, const Line& line, std::string_view pattern) {
  return std::ranges::any_of(line.members, [&](const auto& m) {
    return row.control == m.first && pattern_of(row.action, m.second) == pattern;
  });
}

std::string_view light(const Line& line) {
  if (!line.lit) return "no light";
  if (line.targets.empty()) return "off";
  const auto a = parsed_at_1(line.targets.front().action);
  if (!a) return "off";
  return std::visit(
      [](const auto& v) -> std::string_view {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Act::Mix>)
          return v.param == ChannelParam::mute ? "mute state" : v.param == ChannelParam::solo ? "solo state" : "value";
        else if constexpr (std::is_same_v<T, Act::Osc>) return "value sent";
        else if constexpr (std::is_same_v<T, Act::Vibe>) return "vibe state";
        else if constexpr (std::is_same_v<T, Swap>) return "armed";
        else if constexpr (std::is_same_v<T, Act::Latch>) return "latching";
        else return "value";
      },
      a->form);
}

// ---- words ----

Names Names::of(const ActionList& actions, const view::View& view) {
  Names n;
  for (const auto& info : actions.actions) {
    const std::string_view t = info.action;
    if (t.starts_with("mix/main/channel/")) {
      std::string_view rest = t.substr(17);
      if (const auto slash = rest.rfind('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
      if (std::ranges::any_of(n.channels, [&](const auto& c) { return c.first == rest; })) continue;
      const std::string id = zelmor_api::state::channel_id("local", rest);
      const auto row = std::ranges::find_if(view.channels, [&](const auto& c) { return c.id == id; });
      n.channels.emplace_back(std::string(rest), row != view.channels.end() ? row->id : std::string(rest));
    } else if (t.starts_with("osc/") && t.substr(4).find('/') == std::string_view::npos) {
      n.outputs.emplace_back(t.substr(4));
    } else if (t.starts_with("plugin/") && Act::parse(t)) {
      const auto p = std::get<Act::Plugin>(Act::parse(t)->form);
      std::string_view what = info.what;
      std::string param(what);
      std::string plugin;
      if (const auto of = what.find(" of "); of != std::string_view::npos) {
        param = std::string(what.substr(0, of));
        plugin = std::string(what.substr(of + 4));
      }
      if (std::ranges::none_of(n.plugins, [&](const auto& x) { return x.first == p.slot; })) {
        const std::string tail = fmt::format(" ({})", p.slot);
        if (plugin.ends_with(tail)) plugin.resize(plugin.size() - tail.size());
        n.plugins.emplace_back(p.slot, plugin);
      }
      n.params.emplace_back(p.slot, p.param, param);
    } else if (t.starts_with("vibe/")) {
      n.vibes.emplace_back(t.substr(5));
    } else if (t.starts_with("knob/")) {
      n.knobs.emplace_back(t.substr(5));
    } else if (t.starts_with("video/")) {
      n.videos.emplace_back(t);
    } else if (auto s = Swap::of(t)) {
      n.swaps.push_back(std::move(*s));
    }
  }
  n.deaf = actions.deaf;
  return n;
}

std::string Names::input(std::span<const std::pair<std::string, std::string>> channels, std::string_view reference) {
  for (const auto& [ref, words] : channels)
    if (ref == reference) return words;
  return std::string(reference);
}

std::string Names::swap_item(const sw::On& on, std::string_view item) const {
  if (std::holds_alternative<sw::MainMix>(on)) return input(channels, item);
  return std::string(item);
}

std::vector<std::string> Names::candidates(const sw::On& on, const std::vector<std::string>& list) const {
  for (const Swap& s : swaps)
    if (s.on == on) return s.list;
  return list;
}

std::vector<std::string> Names::words(std::string_view pattern, std::optional<Positions> positions) const {
  std::string pos;
  if (positions)
    pos = positions->first == positions->second ? std::to_string(positions->first)
                                                : fmt::format("{}{}{}", positions->first, kDash, positions->second);
  const std::string action =
      positions ? action_at(pattern, positions->first) : std::string(pattern);
  const auto a = Act::parse(action);
  if (!a) return {std::string(pattern)};
  return std::visit(
      [&](const auto& v) -> std::vector<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Act::Mix>) {
          std::string channel;
          if (pattern.find("/#k/") != std::string_view::npos) channel = fmt::format("channel {}", pos);
          else if (const auto n = hash_number(v.channel)) channel = fmt::format("channel {}", *n);
          else channel = input(channels, v.channel);
          return {v.mix, std::move(channel), std::string(word(v.param))};
        } else if constexpr (std::is_same_v<T, Act::Osc>) {
          std::string output = v.output;
          if (const auto n = hash_number(v.output))
            output = *n <= outputs.size() ? outputs[*n - 1] : fmt::format("OSC output {}", *n);
          std::string address = v.address;
          if (pattern.ends_with("{k}") && !pos.empty()) {
            const auto slash = address.rfind('/');
            address = (slash == std::string::npos ? std::string() : address.substr(0, slash + 1)) + pos;
          }
          constexpr std::string_view surface = "/zelmor/local/surface/";
          if (address.starts_with(surface)) {
            const auto slash = address.find('/', surface.size());
            if (slash != std::string::npos) address = "\u2026/" + address.substr(slash + 1);
          }
          return {std::move(output), std::move(address)};
        } else if constexpr (std::is_same_v<T, Act::Plugin>) {
          std::string slot = fmt::format("Plugin {}", v.slot);
          for (const auto& [s, w] : plugins)
            if (s == v.slot) {
              slot = fmt::format("{} ({})", w, s);
              break;
            }
          std::string param = fmt::format("parameter {}", v.param);
          for (const auto& [s, id, w] : params)
            if (s == v.slot && id == v.param) {
              param = w;
              break;
            }
          return {std::move(slot), std::move(param)};
        } else if constexpr (std::is_same_v<T, Act::Vibe>) {
          return {"Vibe", v.name == "next" ? "Next" : v.name == "prev" ? "Previous" : v.name};
        } else if constexpr (std::is_same_v<T, Act::Knob>) {
          return {"Knob", v.name};
        } else if constexpr (std::is_same_v<T, Act::Video>) {
          return {fmt::format("Video {}", v.mix), v.look, v.param};
        } else if constexpr (std::is_same_v<T, Swap>) {
          std::vector<std::string> items;
          for (const auto& item : v.list) items.push_back(swap_item(v.on, item));
          return {swap_what(v.on), join(items, fmt::format(" {} ", kMiddot)),
                  fmt::format("{}, {}", step_word(v.step), when_word(v.when))};
        } else {
          return {"Latch", "while held, a pad holds its level on release"};
        }
      },
      a->form);
}

std::vector<std::string> target_words(const Names& names, const Target& target, std::optional<Positions> positions) {
  auto out = names.words(target.action, positions);
  const std::string concrete =
      action_at(target.action, positions ? std::optional(positions->first) : std::nullopt);
  if (std::ranges::find(names.deaf, concrete) != names.deaf.end()) out.emplace_back("deaf");
  if (target.response == Response::reset) out.emplace_back("reset to saved");
  else if (target.range && std::abs((*target.range)[1] - (*target.range)[0]) < 0.000001F)
    out.push_back(fmt::format("reset to {}", range_words(target.action, *target.range).first));
  return out;
}

// ---- target choices and row edits ----

std::string_view heading(Family family) {
  constexpr std::array<std::string_view, 9> words{"Mix",   "Channel", "Output", "Vibe", "Plugin",
                                                  "Video", "Swap",    "Transport", "Pad"};
  return words[static_cast<std::size_t>(family)];
}

std::string detail(Family family, const Names& names) {
  const std::string dot = fmt::format(" {} ", kMiddot);
  switch (family) {
    case Family::Mix: return "Main, by position";
    case Family::Channel: {
      std::vector<std::string> w;
      for (const auto& c : names.channels) w.push_back(c.second);
      return w.empty() ? "none yet" : join(w, dot);
    }
    case Family::Output:
      return names.outputs.empty() ? "no OSC output yet" : fmt::format("send the value to {}", join(names.outputs, ", "));
    case Family::Vibe: {
      std::vector<std::string> w;
      for (const auto& v : names.vibes) w.push_back(v == "prev" ? "previous" : v);
      for (const auto& k : names.knobs) w.push_back(fmt::format("knob {}", k));
      return w.empty() ? "none yet" : join(w, dot);
    }
    case Family::Plugin: {
      std::vector<std::string> w;
      for (const auto& p : names.plugins) w.push_back(p.second);
      return w.empty() ? "no plugin on a channel yet" : join(w, dot);
    }
    case Family::Video:
      return names.videos.empty() ? "no shader on a video channel yet"
                                  : fmt::format("{} shader parameter{}", names.videos.size(),
                                                names.videos.size() == 1 ? "" : "s");
    case Family::Swap: {
      std::vector<std::string> w;
      for (const auto& s : names.swaps) w.push_back(swap_what(s.on));
      return w.empty() ? "none yet" : join(w, dot);
    }
    case Family::Transport: return "record \u00B7 tap tempo";
    case Family::Pad: return "start \u00B7 stop \u00B7 toggle (on the beat)";
  }
  return {};
}

std::vector<Choice> choices(std::string_view surface, const Line& line, const Names& names, std::string_view search) {
  std::vector<Choice> out;
  const auto put = [&](std::string action, Family family, std::optional<Positions> positions) {
    auto words = names.words(action, positions);
    out.push_back({std::move(action), std::move(words), family});
  };
  constexpr std::array<std::string_view, 4> params{"gain", "pan", "mute", "solo"};
  if (line.positions) {
    for (const auto p : params) put(fmt::format("mix/main/channel/#k/{}", p), Family::Mix, line.positions);
  } else {
    for (const auto p : params)
      for (std::size_t n = 1; n <= names.channels.size(); ++n)
        put(fmt::format("mix/main/channel/#{}/{}", n, p), Family::Mix, std::nullopt);
  }
  for (const auto& c : names.channels)
    for (const auto p : params) put(fmt::format("mix/main/channel/{}/{}", c.first, p), Family::Channel, line.positions);
  if (!line.members.empty()) {
    std::string path = line.members.front().first;
    const auto& first = line.members.front();
    if (line.folded && first.second &&
        std::ranges::all_of(line.members, [](const auto& m) {
          return m.second && m.first.ends_with("/" + std::to_string(*m.second));
        }))
      path = path.substr(0, path.size() - std::to_string(*first.second).size()) + "{k}";
    const std::string address = zelmor_api::control::surface_address(surface, path).substr(1);
    for (const auto& o : names.outputs) put(fmt::format("osc/{}/{}", o, address), Family::Output, line.positions);
  }
  for (const auto& v : names.vibes) put("vibe/" + v, Family::Vibe, line.positions);
  for (const auto& k : names.knobs) put("knob/" + k, Family::Vibe, line.positions);
  for (const auto& [slot, id, w] : names.params) put(fmt::format("plugin/{}/{}", slot, id), Family::Plugin, line.positions);
  for (const auto& v : names.videos) put(v, Family::Video, line.positions);
  for (const auto& s : names.swaps) put(s.action(), Family::Swap, line.positions);
  std::erase_if(out, [&](const Choice& c) {
    return std::ranges::any_of(line.targets, [&](const Target& t) { return t.action == c.action; });
  });
  std::vector<std::string> terms;
  std::string term;
  for (const char ch : search) {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      if (!term.empty()) terms.push_back(lower_ascii(term));
      term.clear();
    } else {
      term += ch;
    }
  }
  if (!term.empty()) terms.push_back(lower_ascii(term));
  if (terms.empty()) return out;
  std::erase_if(out, [&](const Choice& c) {
    std::vector<std::string_view> segs;
    for (const auto s : split(c.action))
      if (s != "mix" && s != "osc" && s != "channel") segs.push_back(s);
    const std::string hay =
        lower_ascii(fmt::format("{} {} {}", heading(c.family), join(c.words, " "), join(segs, " ")));
    return !std::ranges::all_of(terms, [&](const auto& t) { return hay.find(t) != std::string::npos; });
  });
  return out;
}

Rows add(const Rows& rows, const Line& line, std::string_view pattern) {
  const auto list = responses(pattern, line.kind);
  const Response d = default_response(pattern);
  std::optional<Response> response;
  if (std::ranges::find(list, d) == list.end() && !list.empty()) response = list.front();
  Rows out = rows;
  for (const auto& [path, k] : line.members) {
    MappingRow row{path, action_at(pattern, k), response, std::nullopt, std::nullopt, std::nullopt};
    const auto last = std::find_if(out.rbegin(), out.rend(), [&](const MappingRow& r) { return r.control == path; });
    if (last == out.rend()) out.push_back(std::move(row));
    else out.insert(last.base(), std::move(row));
  }
  return out;
}

Rows set(const Rows& rows, const Line& line, std::string_view pattern, const ResponseEdit& response,
         const RangeEdit& range) {
  Rows out = rows;
  for (MappingRow& r : out) {
    if (!belongs(r, line, pattern)) continue;
    if (const auto* v = std::get_if<std::optional<Response>>(&response)) r.response = *v;
    if (const auto* v = std::get_if<std::optional<Range>>(&range)) r.range = *v;
  }
  return out;
}

Rows retarget(const Rows& rows, const Line& line, std::string_view old, std::string_view next) {
  Rows out = rows;
  for (MappingRow& r : out)
    for (const auto& [path, k] : line.members)
      if (r.control == path && pattern_of(r.action, k) == old) {
        r.action = action_at(next, k);
        break;
      }
  return out;
}

Rows without(const Rows& rows, const Line& line, std::string_view pattern) {
  Rows out;
  for (const MappingRow& r : rows)
    if (!belongs(r, line, pattern)) out.push_back(r);
  return out;
}

}  // namespace zelmor::gui::mapping
