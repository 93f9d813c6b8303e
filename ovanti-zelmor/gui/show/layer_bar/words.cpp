// The bar's words, widths and fold form, and the library's lists and tools:
// everything here reads the view alone.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/gui/show/layer_bar/layer_bar.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::layer_bar {

using kit::Type;
namespace layers = zelmor_api::layers;

// The switch has no default label, so compilers that check enum switches can point out a layer
// added later. The empty title is only reached by a value outside the enum.
std::string_view title(Layer layer) {
  switch (layer) {
    case Layer::inputs: return "Inputs";
    case Layer::outputs: return "Outputs";
    case Layer::routing: return "Routing";
    case Layer::vibe: return "Vibe";
    case Layer::mappings: return "Mappings";
  }
  return "";
}

kind::Kind icon(Layer layer) {
  switch (layer) {
    case Layer::inputs: return kind::Kind::Inputs;
    case Layer::outputs: return kind::Kind::Outputs;
    case Layer::routing: return kind::Kind::Routing;
    case Layer::vibe: return kind::Kind::Vibe;
    case Layer::mappings: return kind::Kind::Control;
  }
  return kind::Kind::Interface;
}

// Preparing is tested before the beat, so a switch that has both reads "preparing". With neither,
// the word stays "next".
std::optional<Waiting> waiting(const view::View& view, Layer layer, std::uint64_t now_us) {
  const auto& pending = view.layers.of(layer).pending;
  if (!pending) return std::nullopt;
  Waiting w{pending->name, "next"};
  if (pending->preparing) {
    w.words = "preparing";
  } else if (pending->at_beat) {
    // The floor of 1 also keeps the divisions below from dividing by zero. Without a tempo a beat
    // lasts 500,000 µs, the same as 60,000,000 / 120.
    const double q = std::max(view.link.quantum, 1.0);
    const double per_beat = view.link.bpm > 0 ? 60'000'000.0 / view.link.bpm : 500'000.0;
    // Both times become doubles before the subtraction. As unsigned numbers, a `now_us` earlier
    // than the timeline's stamp would wrap to a huge value; this way it gives a beat slightly
    // earlier.
    const double now_beat =
        view.link.beat + (static_cast<double>(now_us) - static_cast<double>(view.link.ts)) / per_beat;
    // Counts the bar lines between now and the landing, not whole bars of time: from beat 10 to 16
    // in 4/4 it is 4 - 2 = 2, though only six beats remain. One, zero and a beat already passed
    // all read "next bar".
    const double bars = std::floor(*pending->at_beat / q) - std::floor(now_beat / q);
    w.words = bars >= 2 ? fmt::format("in {} bars", static_cast<long long>(bars)) : "next bar";
  }
  return w;
}

std::vector<Measured> measured(const view::View& view, std::span<const Layer> layers, std::uint64_t now_us) {
  std::vector<Measured> chips;
  for (Layer layer : layers) {
    const auto& state = view.layers.of(layer);
    chips.push_back({state.current, waiting(view, layer, now_us), state.dirty, layer});
  }
  return chips;
}

// Taking the wider of the two texts keeps the chip from changing width when its words give way to
// "cancel".
float chip_width(std::string_view words) {
  return std::max(kit::typeface::width(Type::Mono, words), kit::typeface::width(Type::Mono, "cancel")) + 12;
}

namespace {
// A form-2 chip without a waiting switch that is not the vibe's: an icon.
bool bare(const Measured& c, int form) { return form == 2 && !c.waiting && c.layer != Layer::vibe; }
// What a waiting switch adds to a pill: the target's name, the "when" chip and 30 of fixed space.
float switch_term(const Waiting& w) {
  return kit::typeface::width(Type::Strong, w.target) + 22 + 8 + chip_width(w.words);
}
}  // namespace

// Form 0 shows icon and name, form 1 the name alone, and form 2 the icon, with a name for the vibe
// only. In forms 1 and 2 a waiting switch takes the place of the name, and the pill is then 8
// narrower than the fixed parts add up to. A bare icon uses 8 on each side whatever `pad` is: 8 +
// 20 + 8 + 8 = 44, or 56 with unsaved edits.
float pill_width(const Measured& c, int form, float pad) {
  const bool icon_only = bare(c, form);
  const float p = icon_only ? 8 : pad;
  const float right = icon_only ? 8 : 20;
  const float lead = form == 0 ? 23 : form == 2 ? (icon_only ? 20 : 23) : 0;
  float name = 0;
  const bool shows_name = form == 0 || (!c.waiting && (form == 1 || (form == 2 && c.layer == Layer::vibe)));
  if (shows_name)
    name = kit::typeface::width(Type::Strong, c.name);
  else if (c.waiting)
    name = -8;
  const float sw = c.waiting ? switch_term(*c.waiting) : 0;
  return p + lead + name + sw + right + (c.dirty ? 12 : 0) + p;
}

// Only the first waiting chip counts, in the order given; later ones add nothing. The label's
// space fits both "Layers" and that chip's title, whichever is wider.
float folded_width(std::span<const Measured> chips) {
  for (const auto& c : chips)
    if (c.waiting)
      return std::max(kit::typeface::width(Type::Body, "Layers"), kit::typeface::width(Type::Body, title(c.layer))) +
             10 + switch_term(*c.waiting) + 20 + 10;
  return kit::typeface::width(Type::Body, "Layers") + 40;
}

namespace {
// Needs at least one chip: with none, the unsigned `size() - 1` would wrap to a huge number of
// gaps. Both callers return early on an empty bar.
float sum(std::span<const Measured> chips, int form, float pad, float gap) {
  float total = 0;
  for (const auto& c : chips) total += pill_width(c, form, pad);
  return total + static_cast<float>(chips.size() - 1) * gap;
}
}  // namespace

// A lone chip is padded by 14 and several by 10, and the gap is 4 in form 2 and 6 otherwise.
// `fold_form` repeats these numbers, so change both together or the bar may pick a form that does
// not fit.
float bar_width(std::span<const Measured> chips, int form) {
  if (chips.empty()) return 0;
  return sum(chips, form, chips.size() == 1 ? 14 : 10, form == 2 ? 4 : 6);
}

// Tries the forms from widest to narrowest and takes the first that fits; a width equal to the
// room fits. A single chip stops at form 1 even if that is too wide. Form 3 keeps the vibe's pill
// next to the folded one, so without a vibe chip the result is form 4.
int fold_form(std::span<const Measured> chips, float room_a, float room_b) {
  const std::size_t n = chips.size();
  if (n == 0) return 0;
  if (sum(chips, 0, n == 1 ? 14 : 10, 6) <= room_a) return 0;
  if (n == 1) return 1;
  if (sum(chips, 2, 10, 4) <= room_b) return 2;
  for (const auto& c : chips)
    if (c.layer == Layer::vibe && pill_width(c, 1, 10) + 6 + folded_width(chips) <= room_b) return 3;
  return 4;
}

namespace {
// The pointer leads into the view's own list, so it must not outlive the view or a change to its
// lists. Null means the view has no library for the layer.
const layers::LayerList* library(const view::View& view, Layer layer) {
  for (const auto& list : view.layer_lists.layers)
    if (list.layer == layer) return &list;
  return nullptr;
}
std::vector<std::string> names_of(const view::View& view, Layer layer) {
  if (layer == Layer::vibe) return view.vibe_names;
  std::vector<std::string> names;
  if (const auto* list = library(view, layer))
    for (const auto& f : list->files) names.push_back(f.name);
  return names;
}
}  // namespace

std::vector<Choice> layer_choices(const view::View& view, Layer layer) {
  const auto& state = view.layers.of(layer);
  std::vector<std::string> names = names_of(view, layer);
  // A running document missing from the library still gets a row, in front. One that is listed
  // keeps its place. The menu therefore has at least one row, even with an empty library.
  if (std::ranges::find(names, state.current) == names.end()) names.insert(names.begin(), state.current);
  const auto* list = library(view, layer);
  std::vector<Choice> choices;
  for (const auto& name : names) {
    Choice c;
    c.name = name;
    c.current = name == state.current;
    c.pending = state.pending && state.pending->name == name;
    if (list)
      for (const auto& f : list->files)
        if (f.name == name) {
          c.problem = f.error;
          c.locked = f.locked;
          c.dirty = f.dirty;
        }
    // For the running document the layer's live state replaces the file's locked and dirty flags,
    // while a read error from the file stays. Its only edit is to cancel a waiting switch, so
    // without one the row does nothing.
    if (c.current) {
      c.locked = state.locked;
      c.dirty = state.dirty;
      c.missing = state.missing.size();
      if (state.pending) c.op = op::LayerCancel{layer};
    } else if (!c.problem && !c.pending) {
      op::OptSwitchAt at;
      if (layer == Layer::routing || layer == Layer::vibe) at = layers::SwitchAt::next_bar;
      c.op = op::LayerSwitch{layer, name, at};
    }
    choices.push_back(std::move(c));
  }
  return choices;
}

std::string_view tool_label(Tool tool) {
  switch (tool) {
    case Tool::save_as: return "Save as…";
    case Tool::new_from_this: return "New from this…";
    case Tool::rename: return "Rename…";
    case Tool::show_in_finder: return "Show in folder";
    case Tool::vibes_tab: return "Vibes tab…";
  }
  return "";
}

std::vector<std::pair<Tool, bool>> layer_tools(const view::View& view, Layer layer) {
  // A shipped document can't be renamed or shown in its folder, but it can be saved under a new
  // name. The folder tool is left out entirely when the library has no folder.
  const bool shipped = view.layers.of(layer).origin == layers::LayerOrigin::shipped;
  std::vector<std::pair<Tool, bool>> tools{{Tool::save_as, true}, {Tool::new_from_this, true}, {Tool::rename, !shipped}};
  if (const auto* list = library(view, layer); list && list->dir) tools.emplace_back(Tool::show_in_finder, !shipped);
  if (layer == Layer::vibe) tools.emplace_back(Tool::vibes_tab, true);
  return tools;
}

// The loop ends because the list is finite: with k names taken, one of the first k + 1 numbers is
// free. The base is not parsed, so "show 2" leads to "show 2 2", not "show 3".
std::string free_name(std::string_view base, std::span<const std::string> names) {
  for (int n = 2;; ++n) {
    std::string name = fmt::format("{} {}", base, n);
    if (std::ranges::find(names, name) == names.end()) return name;
  }
}

std::string tool_name(const view::View& view, Layer layer, Tool tool) {
  const std::string& current = view.layers.of(layer).current;
  if (tool == Tool::rename) return current;
  return free_name(current, names_of(view, layer));
}


std::optional<op::Op> tool_op(const view::View& view, Layer layer, Tool tool, std::string_view typed) {
  const std::string& current = view.layers.of(layer).current;
  switch (tool) {
    case Tool::save_as:
    case Tool::new_from_this:
    case Tool::rename: {
      const std::string text(ovanti_base::text::trim_white_space(typed));
      // An empty or unchanged name is no edit, and the menu takes that as a reason to close. A
      // name that belongs to another document is not checked here.
      if (text.empty() || text == current) return std::nullopt;
      if (tool == Tool::save_as) return op::LayerSaveAs{layer, text};
      if (tool == Tool::new_from_this) return op::LayerNew{layer, text};
      return op::LayerRename{layer, current, text};
    }
    case Tool::show_in_finder: {
      const auto* list = library(view, layer);
      if (!list || !list->dir) return std::nullopt;
      // Only the view is shortened, not the stored path. A folder of "/" shrinks to nothing, and
      // the slash in the format puts it back, giving "/show.toml".
      std::string_view dir = *list->dir;
      while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
      const bool file = layer == Layer::inputs || layer == Layer::outputs;
      return op::ShowInFinder{fmt::format("{}/{}{}", dir, current, file ? ".toml" : "")};
    }
    // Opening the tab is navigation, which the menu reports through its return value, so there is
    // no edit to make.
    case Tool::vibes_tab: return std::nullopt;
  }
  return std::nullopt;
}

// Changes keep their order, and the text of unchanged ones is dropped in favour of the count.
Summary Summary::of(std::span<const layers::LayerChange> changes) {
  Summary s;
  for (const auto& c : changes) {
    if (c.change == layers::LayerChangeKind::unchanged)
      ++s.unchanged;
    else
      s.lines.push_back(c.what);
  }
  return s;
}

std::string Summary::words(std::size_t listed) const {
  // Capping at the number of lines keeps the end iterator inside the vector when the caller asks
  // for more than there are.
  std::vector<std::string> parts(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(listed, lines.size())));
  if (listed < lines.size()) parts.push_back(fmt::format("+{} more", lines.size() - listed));
  // What stays is worded by whether anything changes: four unchanged and no lines give "nothing
  // changes · 4 as they are", while with lines it is "4 unchanged". Some part is added in every
  // case, so the text is never empty.
  if (unchanged > 0 && !lines.empty())
    parts.push_back(fmt::format("{} unchanged", unchanged));
  else if (unchanged > 0)
    parts.push_back(fmt::format("nothing changes · {} as they are", unchanged));
  else if (lines.empty())
    parts.emplace_back("nothing changes");
  return fmt::format("{}", fmt::join(parts, view::kPartDot));
}

// Fills each line greedily: a piece joins the last line if the two, with the dot between them, are
// no wider than the limit, and otherwise starts a new one. Pieces are never split, so a single
// long one can exceed `max_width`.
std::vector<std::string> summary_lines(const Summary& summary, std::size_t listed, float max_width) {
  const std::string words = summary.words(listed);
  std::vector<std::string> out;
  std::string_view rest = words;
  while (true) {
    const auto at = rest.find(view::kPartDot);
    // On the last piece `at` is npos, and `substr` then takes all that remains. The pieces are
    // views into `words`, which has to stay alive until the loop is done.
    const std::string_view piece = rest.substr(0, at);
    if (!out.empty()) {
      std::string joined = fmt::format("{}{}{}", out.back(), view::kPartDot, piece);
      if (kit::typeface::width(Type::Small, joined) <= max_width)
        out.back() = std::move(joined);
      else
        out.emplace_back(piece);
    } else {
      out.emplace_back(piece);
    }
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + view::kPartDot.size());
  }
  return out;
}

}  // namespace zelmor::gui::layer_bar
