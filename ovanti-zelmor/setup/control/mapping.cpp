/*
 * Reads, checks, writes and fills in the rows that tie a controller's controls to actions, one
 * TOML file per controller with the file's stem as its name. read_all gathers the files and keeps
 * failures apart; load logs them on top. problems() finds the model's layout, looks up each row's
 * control there and lets Checker test the action, range and response against that kind of control,
 * while the models "osc" and "local" are checked by address instead. default_rows builds a
 * starting set and passes it through with_resets. Actions stay texts in the rows and are parsed
 * anew wherever their meaning matters.
 */
#include "ovanti-zelmor/setup/control/mapping.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-serial/define.hpp"
#include "ovanti-serial/toml.hpp"
#include "ovanti-surface-djtt/twister.hpp"
#include "ovanti-surface-generic/generic.hpp"
#include "ovanti-surface-novation/launch_control_xl.hpp"
#include "ovanti-surface-novation/launch_control_xl_3.hpp"
#include "ovanti-surface-novation/launchpad_x.hpp"
#include "ovanti-toml/data.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/config/loose.hpp"
#include "ovanti-zelmor/setup/control/action.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"
#include "zelmor-api/control/controllers.hpp"

namespace zelmor::control::mapping {
using namespace ovanti_serial::declare;

// `map` is defaulted, so a file that gives only its model reads as one with no rows; `model` has
// no such default.
constexpr auto describe(type<MappingFile>) {
  return record<MappingFile>("MappingFile", "What each control of one controller drives.",
                             field("model", &MappingFile::model, "The controller's model."),
                             field("map", &MappingFile::map, "Its rows.").defaulted());
}
OVANTI_DEFINE_READ_ONLY(MappingFile)

namespace {

namespace fs = std::filesystem;
namespace surf = ovanti_surface;
using ovanti_base::Error;
using ovanti_base::Result;
using ovanti_base::text::q;
using zelmor_api::control::ActionKind;
using zelmor_api::control::Response;
using Case = surf::ControlKind::Case;

// The target name that load's warnings are logged under.
constexpr std::string_view kTarget = "zelmor_hub::control::mapping";

// The layouts are the drivers' own, made once.
const surf::Layout& launch_control_xl() {
  static const surf::Layout layout = ovanti_surface_novation::launch_control_xl::make_layout();
  return layout;
}
const surf::Layout& launch_control_xl_3() {
  static const surf::Layout layout = ovanti_surface_novation::launch_control_xl_3::make_layout();
  return layout;
}
const surf::Layout& launchpad_x() {
  static const surf::Layout layout = ovanti_surface_novation::launchpad_x::make_layout();
  return layout;
}
const surf::Layout& twister() {
  static const surf::Layout layout = ovanti_surface_djtt::twister::make_layout();
  return layout;
}

// The pointer is to a static layout and never needs freeing; null means the model is none of these
// four, which includes the generic ones.
const surf::Layout* known_layout(std::string_view model) {
  if (model == "launch-control-xl") return &launch_control_xl();
  if (model == "launch-control-xl-3") return &launch_control_xl_3();
  if (model == "launchpad-x") return &launchpad_x();
  if (model == "midi-fighter-twister") return &twister();
  return nullptr;
}

// The bare prefix "generic-" with nothing after it counts too.
bool is_generic(std::string_view model) {
  return model.size() >= 8 && model.starts_with("generic-");
}

// The forms that Response::reset may be used with. Checker refuses a reset row for the others, and
// with_resets adds none for them, so both must go by this one test.
bool resettable(const action::Action& a) {
  return std::holds_alternative<action::Mix>(a) || std::holds_alternative<action::Out>(a) ||
         std::holds_alternative<action::Plugin>(a) || std::holds_alternative<action::Video>(a);
}

// JSON has no spelling for NaN or the infinities while TOML has, so these are written by hand
// before the rest goes to the JSON number writer.
std::string toml_float(float v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return ovanti_base::text::json_number(v);
}

// An enumeration's lower-case word, as its description writes it.
template <class E>
std::string word_of(E value) {
  // Gives an empty string if the value can't be written or its JSON isn't a string.
  auto j = ovanti_serial::to_json(value);
  return j && j->is_string() ? j->template get<std::string>() : std::string();
}

// The name as a comment may carry it: TOML comments hold no control
// characters, and a line break would end the comment.
std::string comment_name(std::string_view name) {
  // The cast to unsigned matters: where char is signed, the bytes of a non-ASCII letter are
  // negative and would count as below 0x20.
  const bool plain = ovanti_base::utf8::valid(name) && std::ranges::none_of(name, [](char c) {
                       const auto u = static_cast<unsigned char>(c);
                       return u < 0x20 || u == 0x7F;
                     });
  return plain ? std::string(name) : q(name);
}

// ---- the checks ----

struct Checker {
  // Problems are appended to the caller's list, which must outlive the Checker.
  std::vector<std::string>& out;

  // `n` counts from 1, as the user sees the rows.
  static std::string label(std::size_t n, const MappingRow& row) {
    return fmt::format("row {} ({} → {})", n, row.control, row.action);
  }

  // A bad range is noted and the checks go on; each later problem ends them, so a row yields at
  // most two sentences. The order counts: steps, resets and latches are settled before the general
  // table of kinds at the end.
  void row(const std::string& label, const surf::ControlKind& kind, const MappingRow& r, bool osc_row) {
    const auto parsed = action::Action::parse(r.action);
    if (!parsed) {
      out.push_back(fmt::format("{}: {}", label, parsed.error()));
      return;
    }
    const action::Action& a = *parsed;
    if (r.range) {
      const auto [lo, hi] = *r.range;
      // A send driven from an OSC row may have any finite bounds, such as 20 and 20000; everything
      // else stays in 0..1. The bounds need not ascend, so [1, 0] passes.
      if (osc_row && std::holds_alternative<action::Osc>(a)) {
        if (!std::isfinite(lo) || !std::isfinite(hi))
          out.push_back(fmt::format("{}: a range is two numbers", label));
      } else if (!(lo >= 0 && lo <= 1 && hi >= 0 && hi <= 1)) {
        out.push_back(fmt::format("{}: a range is two values in 0..1", label));
      }
    }
    // Knobs and faders send where they stand; the other kinds do not.
    const bool positional = kind.kind == Case::Knob || kind.kind == Case::Fader;
    // An encoder steps by nature, a knob or fader only when the row says `relative`. An encoder
    // with `relative` is not caught here but by the next test, which asks to drop it.
    const bool steps = (kind.kind == Case::Encoder && !r.relative) || (positional && r.relative);
    if (steps && r.response) {
      out.push_back(fmt::format(
          "{}: an encoder (or a CC with `relative`) steps what it drives from where it is, so it takes no "
          "response (drop {})",
          label, zelmor_api::control::display(*r.response)));
      return;
    }
    if (!positional && r.relative) {
      out.push_back(
          fmt::format("{}: only a CC that sends a position can be read as steps ({}): drop `relative`", label,
                      zelmor_api::control::display(*r.relative)));
      return;
    }
    // A row without a response is judged by its action's default. A button on a channel's gain
    // thus counts as pickup and is refused until the row gives a response that fits.
    const Response response = r.response.value_or(a.default_response());
    // Looking at the row's own response is enough, as no action has reset for its default.
    if (r.response == Response::reset) {
      if (!resettable(a))
        out.push_back(
            fmt::format("{}: a reset puts back what the setup has, and this action has nothing of the "
                        "setup's to go back to",
                        label));
      return;
    }
    if (std::holds_alternative<action::Latch>(a) && response == Response::trigger) {
      out.push_back(
          fmt::format("{}: a latch is a modifier, on while held (Momentary) or until pressed again (Toggle), "
                      "never a Trigger",
                      label));
      return;
    }
    if (response == Response::pickup) {
      // Stays null for the actions that can be picked up; otherwise it holds the words for the
      // sentence.
      const char* what = nullptr;
      if (std::holds_alternative<action::Osc>(a)) what = "a send";
      if (const auto* video = std::get_if<action::Video>(&a))
        what = video->param ? "a shader parameter" : "a look's amount";
      if (what) {
        out.push_back(fmt::format(
            "{}: {} takes the control's value as it is, so there is nothing to pick up (Jump or Trigger)",
            label, what));
        return;
      }
    }
    // Every action except the latch, refused above, takes a trigger, from any kind of control.
    if (response == Response::trigger) return;
    // Encoders count as moving here, though unlike knobs and faders they are not positional.
    const bool moves = positional || kind.kind == Case::Encoder;
    bool fits = false;
    switch (a.kind()) {
      // These go only with a trigger, which has already returned, so any other response leaves
      // `fits` false.
      case ActionKind::layer:
      case ActionKind::swap:
        break;
      case ActionKind::switch_:
        fits = response == Response::toggle || response == Response::momentary;
        break;
      case ActionKind::continuous:
      case ActionKind::send:
        // Jump works from any control. Pickup needs one that moves, and so does scale, which also
        // leaves out sends and video amounts.
        fits = response == Response::jump || (response == Response::pickup && moves) ||
               (response == Response::scale && moves && a.kind() == ActionKind::continuous &&
                !std::holds_alternative<action::Video>(a));
        break;
    }
    if (!fits)
      out.push_back(fmt::format("{}: a {} control can't drive it as {}", label, surf::debug(kind),
                                zelmor_api::control::display(response)));
  }

  // An address has no layout to look it up in, so its form is checked instead, and the first
  // problem ends the row.
  void osc_row(std::size_t n, const MappingRow& r) {
    const std::string l = label(n, r);
    const std::string_view c = r.control;
    bool white = false;
    for (std::size_t i = 0; i < c.size();) {
      char32_t cp = 0;
      const std::size_t len = ovanti_base::utf8::decode(c, i, cp);
      // A length of 0 means the bytes at `i` don't decode; stepping over one of them keeps the
      // loop moving.
      if (len == 0) {
        ++i;
        continue;
      }
      white = white || ovanti_base::text::is_white_space(cp);
      i += len;
    }
    if (c.empty() || !c.starts_with('/') || c.ends_with('/') || white || c.starts_with("/zelmor/action/")) {
      out.push_back(fmt::format(
          "{}: an OSC input's control is an address pattern, like /td/slider/1 or /tarnel/*/beat (not under "
          "/zelmor/action/)",
          l));
      return;
    }
    if (r.relative) {
      out.push_back(fmt::format("{}: an OSC address sends a position, never steps: drop `relative`", l));
      return;
    }
    // With `relative` ruled out, the address is treated as a fader: it has a position, so pickup
    // and scale are open to it. The last argument allows a send the wider range.
    row(l, surf::ControlKind::fader(), r, true);
  }

  void local_row(std::size_t n, const MappingRow& r) {
    const std::string_view c = r.control;
    // osc_row has already run over the same rows and reported a control without a leading slash,
    // so it isn't reported twice.
    if (!c.starts_with('/')) return;
    constexpr std::string_view local = "/zelmor/local/";
    if (!c.starts_with(local)) {
      out.push_back(
          fmt::format("{}: local.toml follows the hub's own signals, under /zelmor/local/ (like "
                      "/zelmor/local/audio/main/level, "
                      "/zelmor/local/knob/drop or /zelmor/local/clock/beat); an OSC sender's address goes in "
                      "its input's file",
                      label(n, r)));
      return;
    }
    const std::string_view rest = c.substr(local.size());
    // The first part after the prefix: "/zelmor/local/pad/3" gives "pad". Without a further slash,
    // find returns npos and the whole rest is taken.
    const std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment == "pad" || segment == "dev" || segment == "surface" || segment == "midi")
      out.push_back(
          fmt::format("{}: a {} address has its own mapping file (its device's or input's), not local.toml",
                      label(n, r), segment));
  }
};

// A file read leniently in TOML's own words, its unread keys counted as the
// setup files count them. The plain-data reader is enough here: nothing
// edits a mapping file in place, and a set is read whole at every switch.
Result<ovanti_serial::FromToml<MappingFile>> parse(std::string_view text, const std::string& label) {
  auto table = ovanti_toml::data::read(text);
  // The label, a path when read_all calls, goes into the error's context, so a failure says which
  // file it came from.
  if (!table) return std::unexpected(table.error().context("parsing " + label));
  auto file = ovanti_serial::from_toml<MappingFile>(*table, text, ovanti_serial::TomlWords::toml);
  if (!file) return std::unexpected(file.error().context("parsing " + label));
  file->unread = config::counted(file->unread);
  return file;
}

}  // namespace

Read read_all(const Path& folder) {
  Read read;
  std::error_code ec;
  // A folder that is missing or can't be opened gives an empty result and no entry in `failed`.
  fs::directory_iterator it(folder, ec);
  if (ec) return read;
  std::vector<Path> files;
  for (const fs::directory_entry& entry : it) {
    std::error_code kind;
    // A directory called "x.toml" is passed over, and so is an entry whose type can't be found
    // out.
    if (entry.path().extension() != ".toml" || entry.is_directory(kind) || kind) continue;
    files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the failed and ignored lists come out the same
  // each time.
  std::ranges::sort(files);
  for (const Path& path : files) {
    const std::string stem = path.stem().string();
    // The stem becomes the controller's name, which has to be valid UTF-8; other files are left
    // out without an entry.
    if (!ovanti_base::utf8::valid(stem)) continue;
    Result<std::string> text = ovanti_base::read_all(path);
    if (!text) {
      read.failed.emplace_back(path, std::move(text.error()));
      continue;
    }
    auto file = parse(*text, path.string());
    if (!file) {
      read.failed.emplace_back(path, std::move(file.error()));
      continue;
    }
    read.saved.push_back(Saved{stem, std::move(file->value.model), std::move(file->value.map)});
    // Unknown keys don't stop a file from being used: its rows are in `saved` as well.
    if (!file->unread.empty()) read.ignored.emplace_back(path, std::move(file->unread));
  }
  // Order by path isn't order by name: "a-b.toml" sorts before "a.toml" because "-" comes before
  // ".", while the name "a" comes before "a-b".
  std::ranges::stable_sort(read.saved, {}, &Saved::name);
  return read;
}

// The failures are logged and then cleared, so a caller that wants to see them must use read_all.
// The ignored keys are noted but stay in the result.
Read load(const Path& folder) {
  Read read = read_all(folder);
  for (const auto& [path, error] : read.failed)
    logger::warn(kTarget, "controllers: {} does not parse, left as it is: {}", path.string(),
                 error.to_string());
  read.failed.clear();
  for (const auto& [path, keys] : read.ignored) config::loose::note(std::nullopt, path.string(), keys);
  return read;
}

// Returns the sentence to show, or none for a usable name. save and forget ask this before they
// build a path, since a name with a slash would point into another folder.
std::optional<std::string> name_problem(std::string_view name) {
  if (name.empty()) return std::string("a controller's mapping needs a name");
  if (name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return fmt::format(
        "{} can't name a mapping file: a controller's name holds no \"/\", \"\\\" or NUL and is not "
        "\".\" or \"..\"",
        q(name));
  return std::nullopt;
}

// Builds the whole file from the rows; optional keys are written only when set, so an absent
// response still means the action's default after reading it back. Free text goes through
// basic_string for quoting, while the enumeration words are put in quotes as they are.
std::string text_of(const Saved& saved) {
  std::string out = fmt::format(
      "# What each control of {} does (zelmor's controller mapping).\n"
      "# Set from the window's Control tab or `set_controller_mapping`.\n\n"
      "model = {}\n",
      comment_name(saved.name), ovanti_toml::basic_string(saved.model));
  for (const MappingRow& row : saved.rows) {
    out += fmt::format("\n[[map]]\ncontrol = {}\naction = {}\n", ovanti_toml::basic_string(row.control),
                       ovanti_toml::basic_string(row.action));
    if (row.response) out += fmt::format("response = \"{}\"\n", word_of(*row.response));
    if (row.range)
      out += fmt::format("range = [{}, {}]\n", toml_float((*row.range)[0]), toml_float((*row.range)[1]));
    if (row.relative) out += fmt::format("relative = \"{}\"\n", word_of(*row.relative));
    if (row.curve) out += fmt::format("curve = \"{}\"\n", word_of(*row.curve));
  }
  return out;
}

// The folder is created when needed, as the first save may come before it exists.
Result<void> save(const Path& folder, const Saved& saved) {
  if (auto problem = name_problem(saved.name)) return ovanti_base::fail(std::move(*problem));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(Error::system(ec).context(fmt::format("creating {}", folder.string())));
  // The extension is added to the string, not set through the path, so a controller named "a.b"
  // gets "a.b.toml" and its stem reads back as "a.b".
  return save::write_atomic(folder / (saved.name + ".toml"), text_of(saved));
}

Result<void> forget(const Path& folder, std::string_view name) {
  if (auto problem = name_problem(name)) return ovanti_base::fail(std::move(*problem));
  const Path file = folder / (std::string(name) + ".toml");
  std::error_code ec;
  fs::remove(file, ec);
  // A file that is already gone counts as forgotten.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(Error::system(ec).context(fmt::format("deleting {}", file.string())));
  return {};
}

// An empty list means that nothing was found against the rows. An unknown model gives one sentence
// in place of any about its rows.
std::vector<std::string> problems(std::string_view model, const std::vector<MappingRow>& rows) {
  std::vector<std::string> out;
  Checker check{out};
  if (model == "osc" || model == "local") {
    for (std::size_t i = 0; i < rows.size(); ++i) check.osc_row(i + 1, rows[i]);
    // A second pass over the same rows, so the sentences about local addresses come after all
    // those from osc_row.
    if (model == "local")
      for (std::size_t i = 0; i < rows.size(); ++i) check.local_row(i + 1, rows[i]);
    return out;
  }
  // Declared out here because `layout` may point into it during the whole loop.
  std::optional<surf::Layout> generic;
  const surf::Layout* layout = known_layout(model);
  if (!layout && is_generic(model)) layout = &generic.emplace(ovanti_surface_generic::default_layout(model));
  if (!layout) return {fmt::format("no driver knows the model {}", q(model))};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MappingRow& row = rows[i];
    const std::string label = Checker::label(i + 1, row);
    // The control's kind comes from the layout; a path the layout lacks is reported without
    // looking at the action.
    if (const std::optional<surf::Control> control = layout->by_path(row.control))
      check.row(label, control->kind, row, false);
    else
      out.push_back(fmt::format("{}: {} has no control {}", label, model, q(row.control)));
  }
  return out;
}

// Returns a copy the caller owns. Generic layouts are made anew on each call.
std::optional<surf::Layout> layout_of(std::string_view model) {
  if (is_generic(model)) return ovanti_surface_generic::default_layout(model);
  if (const surf::Layout* layout = known_layout(model)) return *layout;
  return std::nullopt;
}

// Gives no rows for a model outside known_layout, generic ones included. `name` goes only into the
// addresses of the sends.
std::vector<MappingRow> default_rows(std::string_view model, std::string_view name) {
  const surf::Layout* layout = known_layout(model);
  if (!layout) return {};
  const auto mix = [](std::uint32_t m, std::string_view param) {
    return fmt::format("mix/main/channel/#{}/{}", m, param);
  };
  // The four empty optionals leave response, range, relative and curve unset.
  const auto row = [](std::string control, std::string action) {
    return MappingRow{std::move(control), std::move(action), std::nullopt,
                      std::nullopt,       std::nullopt,      std::nullopt};
  };
  std::vector<MappingRow> rows;
  if (model == "launchpad-x") {
    rows.push_back(row("button/session", "latch"));
  } else if (model == "launch-control-xl" || model == "launch-control-xl-3") {
    const bool three = model == "launch-control-xl-3";
    const std::string_view mute = three ? "button/2" : "button/focus";
    const std::string_view solo = three ? "button/1" : "button/control";
    // One pass per channel strip: for 3, "fader/3" drives "mix/main/channel/#3/gain" and
    // "knob/3/3" its pan.
    for (std::uint32_t m = 1; m <= 8; ++m) {
      rows.push_back(row(fmt::format("fader/{}", m), mix(m, "gain")));
      rows.push_back(row(fmt::format("knob/3/{}", m), mix(m, "pan")));
      for (std::uint32_t k = 1; k <= 2; ++k) {
        std::string control = fmt::format("knob/{}/{}", k, m);
        // The address is joined straight on, so surface_address has to supply the slash after
        // "#1". This must also come before the next line, which moves `control` away.
        std::string send = "osc/#1" + zelmor_api::control::surface_address(name, control);
        rows.push_back(row(std::move(control), std::move(send)));
      }
      rows.push_back(row(fmt::format("{}/{}", mute, m), mix(m, "mute")));
      rows.push_back(row(fmt::format("{}/{}", solo, m), mix(m, "solo")));
    }
  } else if (model == "midi-fighter-twister") {
    // Sixteen encoders in rows of four, the first eight for gain and the rest for pan. For i = 9
    // this is "encoder/1/3/2" on the pan of channel 2.
    for (std::uint32_t i = 0; i < 16; ++i)
      rows.push_back(
          row(fmt::format("encoder/1/{}/{}", i / 4 + 1, i % 4 + 1), mix(i % 8 + 1, i < 8 ? "gain" : "pan")));
  }
  return with_resets(*layout, std::move(rows));
}

// Adds reset rows for controls whose layout entry says they reset another one, copying that one's
// resettable actions. If it drives two such actions, the resetting control gets two rows.
std::vector<MappingRow> with_resets(const surf::Layout& layout, std::vector<MappingRow> rows) {
  for (const surf::Control& q : layout.controls) {
    if (!q.resets) continue;
    const std::optional<surf::Control> c = layout.control(*q.resets);
    if (!c) continue;
    // Any row already given for the resetting control wins, whatever it does, and none is added.
    if (std::ranges::any_of(rows, [&](const MappingRow& r) { return r.control == q.path; })) continue;
    // The count is fixed before the loop because the loop itself appends to `rows`.
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (rows[i].control != c->path) continue;
      const auto parsed = action::Action::parse(rows[i].action);
      if (!parsed || !resettable(*parsed)) continue;
      rows.push_back(
          MappingRow{q.path, rows[i].action, Response::reset, std::nullopt, std::nullopt, std::nullopt});
    }
  }
  return rows;
}

std::optional<std::string> old_folder(const Path& mappings) {
  // A trailing slash leaves the path without a filename; parent_path then only drops the slash.
  // Otherwise "x/mappings/" would make the lookup below search inside "mappings" and not beside
  // it.
  const Path folder = mappings.has_filename() ? mappings : mappings.parent_path();
  std::error_code ec;
  // Once the new folder exists there is nothing to tell, even if the old one is still there.
  if (fs::is_directory(folder, ec)) return std::nullopt;
  const Path controllers = folder.parent_path() / "controllers";
  if (!fs::is_directory(controllers, ec)) return std::nullopt;
  return fmt::format(
      "move {} to {}; until then each controller plays its model's default and a mapping edit is not saved",
      controllers.string(), (folder / "default").string());
}

// True for a look or shader parameter of this video mix and for a shader swap in it. Audio mixes
// don't count, even under the same name, nor does a text that fails to parse.
bool plays(std::string_view action, std::string_view mix) {
  const auto parsed = action::Action::parse(action);
  if (!parsed) return false;
  if (const auto* video = std::get_if<action::Video>(&*parsed)) return video->mix == mix;
  if (const auto* swap = std::get_if<zelmor_api::swap::Swap>(&*parsed))
    if (const auto* shader = std::get_if<zelmor_api::swap::Shader>(&swap->on)) return shader->mix == mix;
  return false;
}

// Keeps the order of the mappings and of their rows; each copied row carries its controller's name
// and model along.
std::vector<Copied> stack_copy(const std::vector<Saved>& saved, std::string_view mix) {
  std::vector<Copied> out;
  for (const Saved& mapping : saved)
    for (const MappingRow& row : mapping.rows)
      if (plays(row.action, mix)) out.push_back(Copied{mapping.name, mapping.model, row});
  return out;
}

}  // namespace zelmor::control::mapping
