/*
 * Holds the logic of the shader panel apart from its drawing: it turns settings and running status
 * into words and bar positions, and pointer positions and choices into new values. Nothing here
 * applies an edit to the view; functions return operations or append them to the caller's vector.
 * The Shaders state carries what must last between calls: an open gesture, a learn in progress
 * with its baseline, and the time of the last poll. Learning spans several calls, with poll asking
 * for the controllers and learn_step comparing the lists that arrive.
 */
#include "ovanti-zelmor/gui/side_panel/shaders/shaders.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "ovanti-base/saturate.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"

namespace zelmor::gui::shaders {

namespace ps = zelmor_api::shaders::param_source;

namespace {

bool toggled_kind(std::string_view kind) {
  return kind == "bool" || kind == "event";
}

// Puts a range declared backwards in order. If one end is NaN, both results are the other end,
// since std::min and std::max return their first argument when the second is NaN; the range then
// has no width.
std::pair<float, float> sorted(const ShaderParamStatus& d) {
  const float lo = std::isnan(d.min) ? d.max : std::min(d.min, d.max);
  const float hi = std::isnan(d.min) ? d.max : std::max(d.min, d.max);
  return {lo, hi};
}

// Halves away from zero, in single precision.
float round_away(float v) {
  return std::round(v);
}

// A NaN passes through std::clamp unchanged, so level_moved replaces it with 0 before calling
// this.
float hundredths(float v) {
  return round_away(std::clamp(v, 0.0f, 1.0f) * 100.0f) / 100.0f;
}

}  // namespace

std::string value_words(const ShaderParamStatus& declared, float x) {
  if (toggled_kind(declared.kind)) return x >= 0.5f ? "on" : "off";
  // A plain cast of a float outside the 64-bit range would be undefined, hence the saturating
  // conversion.
  if (declared.kind == "long") return fmt::format("{}", ovanti_base::saturate_round<std::int64_t>(x));
  return fmt::format("{:.2f}", x);
}

float on_range(const ShaderParamStatus& declared, float t) {
  const auto [lo, hi] = sorted(declared);
  if (!std::isnan(t)) t = std::clamp(t, 0.0f, 1.0f);
  const float v = lo + (hi - lo) * t;
  if (toggled_kind(declared.kind)) return v >= (lo + hi) / 2 ? 1.0f : 0.0f;
  if (declared.kind == "long") return round_away(v);
  return round_away(v * 1000.0f) / 1000.0f;
}

// NaN reads as off. Just below 1 the figure is still printed, so 0.996 shows as "on · 1.00" and
// only 1 or more as plain "on".
std::string amount_words(float x) {
  if (std::isnan(x) || x < OFF) return "off";
  if (x >= 1) return "on";
  return fmt::format("on \u00b7 {:.2f}", x);
}

std::string mix_pill(std::string_view mix) {
  return fmt::format("\u03a3 {}", mix.empty() ? std::string("Silence") : view::capital(mix));
}

std::string source_words(const ParamSource& source) {
  // The cast hands std::visit the variant that ParamSource is built on. The last two branches take
  // whatever was not named above them and read its mix, so a new kind of source needs its own
  // branch before them.
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, ps::Fixed>)
          return "Fixed";
        else if constexpr (std::is_same_v<S, ps::Controller>)
          return "Controller";
        else if constexpr (std::is_same_v<S, ps::Beat>)
          return "Beat";
        else if constexpr (std::is_same_v<S, ps::Bar>)
          return "Bar";
        else if constexpr (std::is_same_v<S, ps::AlignedBeat>)
          return "Beat \u00b7 heard";
        else if constexpr (std::is_same_v<S, ps::AlignedBar>)
          return "Bar \u00b7 heard";
        else if constexpr (std::is_same_v<S, ps::Osc>)
          return fmt::format("OSC {}", s.address);
        else if (s.mix.empty())
          return "\u03a3 Silence";
        else
          return fmt::format("\u03a3 {} level", view::capital(s.mix));
      },
      static_cast<const ParamSource::variant&>(source));
}

std::pair<std::string, std::string> level_words(const ShaderParam& setting) {
  const auto range = setting.range.value_or(std::array<float, 2>{0, 1});
  // Without a range the full 0 to 1 is shown, as "0–100%"; smoothing that is unset and smoothing
  // of 0 both read "none".
  std::string smoothing = setting.smooth_ms && *setting.smooth_ms != 0
                              ? fmt::format("{} ms", *setting.smooth_ms)
                              : std::string("none");
  return {fmt::format("{:.0f}\u2013{:.0f}%", range[0] * 100, range[1] * 100), std::move(smoothing)};
}

std::string words(std::string_view name) {
  std::string spaced(name);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return view::capital(spaced);
}

// Pairs each configured slot with its running status by name, in slot order. The status stays null
// when the mix has no running chain or the chain has no shader of that name. The result points
// into the view, so it must not be kept after the view changes. An unknown mix gives an empty
// chain.
Chain chain(const view::View& view, std::string_view mix) {
  const auto m = std::find_if(view.video_mixes.begin(), view.video_mixes.end(),
                              [&](const auto& v) { return v.name == mix; });
  if (m == view.video_mixes.end()) return {};
  const auto running = std::find_if(view.chain_status.begin(), view.chain_status.end(),
                                    [&](const auto& c) { return c.mix == mix; });
  Chain out;
  out.reserve(m->shaders.size());
  for (const auto& slot : m->shaders) {
    Look look{&slot, nullptr};
    if (running != view.chain_status.end())
      for (const auto& status : running->shaders)
        if (status.name == slot.name) {
          look.status = &status;
          break;
        }
    out.push_back(look);
  }
  return out;
}

std::string before_label(std::string_view look) {
  return fmt::format("before {}", look);
}

// Turns off the named look and those after it, which shows the picture as it was before that look.
// Looks already below OFF get no operation. The gesture is opened but not closed here, so the
// caller has to hold it and end it later. An unknown look returns nothing, not even the opening.
std::vector<op::Op> before(std::string_view mix, const Chain& chain, std::string_view look) {
  const auto at =
      std::find_if(chain.begin(), chain.end(), [&](const Look& l) { return l.slot->name == look; });
  if (at == chain.end()) return {};
  std::vector<op::Op> ops{op::GestureBegin{before_label(look)}};
  for (auto it = at; it != chain.end(); ++it)
    if (it->slot->amount >= OFF)
      ops.emplace_back(op::SetShaderAmount{std::string(mix), it->slot->name, 0.0f});
  return ops;
}

std::optional<std::string> trouble(const ShaderStatus* status) {
  if (status == nullptr || !status->error) return std::nullopt;
  std::string out = status->error->line ? fmt::format("Line {}: ", *status->error->line) : std::string();
  out += status->error->message;
  // An error and a running shader together mean that an earlier build is still in use.
  if (status->running) out += " \u00b7 last good runs";
  return out;
}

// GLSL is the answer for whatever is not recognised, including a name without a dot. The ending is
// compared in lowercase, so "a.FS" is ISF.
std::string language(std::string_view path) {
  const std::string_view name = zelmor_api::shaders::file_name(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "GLSL";
  const std::string ext = ovanti_base::text::lower_ascii(name.substr(dot + 1));
  if (!ovanti_base::utf8::valid(ext)) return "GLSL";
  if (ext == "wgsl") return "WGSL";
  if (ext == "fs") return "ISF";
  return "GLSL";
}

// An empty value removes the setting. Unlike before, this gesture is opened and closed in one go,
// so the clearing forms a single step.
std::vector<op::Op> clear_unknown(std::string_view mix, std::string_view look,
                                  const std::vector<ShaderParam>& unknown) {
  std::vector<op::Op> ops{op::GestureBegin{fmt::format("clear {}\u2019s stray settings", look)}};
  for (const auto& s : unknown)
    ops.emplace_back(op::SetShaderParam{std::string(mix), std::string(look), s.name, std::nullopt});
  ops.emplace_back(op::GestureEnd{true});
  return ops;
}

std::pair<std::string, std::string> library_title(const ShaderLibrary& library) {
  // The pack is tested first, so a pack that is also marked read-only still gets the pack title
  // and its own id.
  if (library.pack)
    return {fmt::format("{} (shader pack, read-only):", library.name),
            fmt::format("shader-pack-{}", *library.pack)};
  if (library.read_only)
    return {fmt::format("{} (ships with zelmor, read-only):", library.name), "shader-standard"};
  return {"In your shader library:", "shader-library"};
}

std::string dropped_text(const std::filesystem::path& path) {
  return ovanti_base::utf8::lossy(path.native());
}

// Returns a copy, and for a missing slot or parameter a default setting carrying only the name, so
// callers need no null case.
ShaderParam setting_of(const ShaderSlot* slot, std::string_view param) {
  if (slot != nullptr)
    for (const auto& p : slot->params)
      if (p.name == param) return p;
  ShaderParam none;
  none.name = std::string(param);
  return none;
}

// The slot's own value comes first, then the value the running shader reports, then the declared
// default. A setting that is listed without a value does not stop the search.
float fixed_value(const ShaderSlot& slot, const ShaderParamStatus& declared) {
  for (const auto& p : slot.params)
    if (p.name == declared.name && p.value) return *p.value;
  return declared.value.value_or(declared.default_);
}

float position_of(const ShaderParamStatus& declared, float value) {
  const auto [lo, hi] = sorted(declared);
  // The lower bound keeps a range without width from dividing by zero. The result is not clamped:
  // on a range of 2 to 10, 4 gives 0.25 but 12 gives 1.25.
  const float span = std::max(std::fabs(declared.max - declared.min), 1.1920929e-7f);
  (void)hi;
  return (value - lo) / span;
}

// Compares path components, not text, and never touches the disk, so symbolic links are not
// followed. For the folder /lib/std, /lib/std/a.fs is inside, while /lib/std2/a.fs comes out as
// ../std2/a.fs and is not, although the text begins alike. The folder itself does not count as
// inside.
bool read_only(const ShaderStatus* status, std::span<const std::string> folders) {
  if (status == nullptr || status->path.empty()) return false;
  const std::filesystem::path path = std::filesystem::path(status->path).lexically_normal();
  for (const auto& folder : folders) {
    // Measured against an empty folder, a relative path comes back unchanged and would count as
    // inside.
    if (folder.empty()) continue;
    const auto rel = path.lexically_relative(std::filesystem::path(folder).lexically_normal());
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
  }
  return false;
}

// The ends snap so that fully off and fully on are easy to hit: 0.015 gives 0 and 0.985 gives 1,
// while 0.456 becomes 0.46.
float amount_at(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  if (t < 0.02f) return 0;
  if (t > 0.98f) return 1;
  return round_away(t * 100.0f) / 100.0f;
}

// The earlier amount is not remembered: 0.4 goes to 0, and the next toggle gives 1.
float power_toggled(float resting) {
  return resting >= OFF ? 0.0f : 1.0f;
}

std::size_t drop_index(float pointer_y, float chain_top, std::size_t looks) {
  if (looks == 0) return 0;
  const float at = std::floor((pointer_y - chain_top) / 52.0f);
  // Written as a negation so that NaN is caught along with negative rows; neither may reach the
  // conversion to an unsigned index below. With 3 looks, 78 px below the top is row 1, and 520 px
  // is held to index 2.
  if (!(at > 0)) return 0;
  return std::min(static_cast<std::size_t>(at), looks - 1);
}

// The end is emitted only while something is held, so calling this again adds no second end.
void Shaders::let_go(std::vector<op::Op>& ops) {
  if (held) {
    held.reset();
    ops.emplace_back(op::GestureEnd{false});
  }
}

// Reads the flag and clears it in one step. It has to be set again before the next call, otherwise
// a gesture still held is ended here.
void Shaders::unless_shown(std::vector<op::Op>& ops) {
  if (!std::exchange(shown, false)) let_go(ops);
}

void Shaders::reset(std::vector<op::Op>& ops) {
  // Must come before the state is replaced: the assignment forgets what is held, and the gesture
  // would stay open.
  let_go(ops);
  *this = Shaders{};
}

// Learning asks ten times as often as merely showing a parameter driven by a controller. With
// neither, there is no interval and poll does nothing.
std::optional<std::uint64_t> poll_interval(const Shaders& state, const Chain& chain) {
  if (state.learn) return 100'000;
  for (const auto& look : chain)
    for (const auto& p : look.slot->params)
      if (std::holds_alternative<ps::Controller>(p.source)) return 1'000'000;
  return std::nullopt;
}

void poll(Shaders& state, const Chain& chain, std::uint64_t now, std::vector<op::Op>& ops) {
  const auto interval = poll_interval(state, chain);
  if (!interval) return;
  // A clock that went backwards counts as no time passed; the unsigned subtraction would otherwise
  // wrap to a huge value and poll at once. The first call has no last time and asks straight away.
  if (state.last_poll && (now > *state.last_poll ? now - *state.last_poll : 0) < *interval) return;
  ops.emplace_back(op::ListControllers{});
  state.last_poll = now;
}

void learn_step(Shaders& state, const Chain& chain, std::span<const ControllerInfo> controllers,
                std::vector<op::Op>& ops) {
  if (!state.learn) return;
  // These names refer into state.learn, so they must not be used once it has been reset below.
  const auto& [look, param] = *state.learn;
  const auto at =
      std::find_if(chain.begin(), chain.end(), [&](const Look& l) { return l.slot->name == look; });
  // The action to map comes from the running status, so until the look runs and reports the
  // parameter, learning simply stays pending.
  if (at == chain.end() || at->status == nullptr) return;
  const auto& params = at->status->params;
  const auto p = std::find_if(params.begin(), params.end(), [&](const auto& d) { return d.name == param; });
  if (p == params.end()) return;
  if (!state.snapshot) {
    // An empty list is not taken as the baseline, because every control in the next list would
    // then look as if it had just given its first reading. Moves are looked for from the following
    // call on.
    if (!controllers.empty()) state.snapshot = plugins::bar::snapshot(controllers);
    return;
  }
  if (auto moved = plugins::bar::moved(*state.snapshot, controllers, p->action)) {
    ops.emplace_back(op::LearnMapping{moved->controller, moved->row});
    state.learned = std::pair{moved->controller, moved->control};
    // Both go together, so that the next learn takes a fresh baseline instead of comparing with
    // this one.
    state.learn.reset();
    state.snapshot.reset();
  }
}

op::Op add_op(std::string_view mix, std::string file, Adding how) {
  if (how == Adding::copy_to_edit) return op::CopyShaderToEdit{std::string(mix), std::move(file)};
  return op::AddShader{std::string(mix), std::move(file), how == Adding::copy};
}

// Mode 2 makes a copy to edit only where the library cannot be written; a writable one is linked
// directly. Values other than 1 and 2 also link.
Adding library_mode(std::uint8_t how, bool read_only) {
  if (how == 2) return read_only ? Adding::copy_to_edit : Adding::link;
  return how == 1 ? Adding::copy : Adding::link;
}

std::string library_file(const ShaderLibrary& library, const std::string& file) {
  const std::filesystem::path path(file);
  // An absolute file stands on its own, and a library without a path has nothing to put in front.
  if (path.is_absolute() || library.path.empty()) return file;
  return (std::filesystem::path(library.path) / path).string();
}

std::optional<std::string> typed(std::string_view path) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!path.empty() && space(path.front())) path.remove_prefix(1);
  while (!path.empty() && space(path.back())) path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

// The enum value is the index, so this list and the one in row_label must keep the order of Row
// and grow with it; a value past the end would read outside the array.
std::string_view row_key(Row row) {
  static constexpr std::array<std::string_view, 6> keys{"fixed", "controller", "level", "beat", "bar", "osc"};
  return keys[static_cast<std::size_t>(row)];
}

std::string_view row_label(Row row) {
  static constexpr std::array<std::string_view, 6> labels{"Fixed value", "Controller", "Audio level of",
                                                          "Beat",        "Bar",        "OSC address"};
  return labels[static_cast<std::size_t>(row)];
}

// The aligned phases show on the beat's and the bar's rows.
Row current_row(const ParamSource& source) {
  if (std::holds_alternative<ps::Fixed>(source)) return Row::fixed;
  if (std::holds_alternative<ps::Controller>(source)) return Row::controller;
  if (std::holds_alternative<ps::Beat>(source) || std::holds_alternative<ps::AlignedBeat>(source))
    return Row::beat;
  if (std::holds_alternative<ps::Bar>(source) || std::holds_alternative<ps::AlignedBar>(source))
    return Row::bar;
  if (std::holds_alternative<ps::Osc>(source)) return Row::osc;
  return Row::level;
}

// Only the level and OSC rows grow when current, by 94 and 40. drive_height adds the same amounts
// to its 396, giving 490 and 436, so the two have to change together.
float row_height(Row row, bool current) {
  if (!current) return 44;
  if (row == Row::level) return 138;
  if (row == Row::osc) return 84;
  return 44;
}

ParamSource row_source(Row row, std::string_view mix, std::string_view param, std::string_view audio,
                       std::string_view osc_text) {
  switch (row) {
    case Row::fixed:
      return ps::Fixed{};
    case Row::controller:
      return ps::Controller{};
    case Row::level:
      return ps::Level{std::string(audio)};
    case Row::beat:
      return ps::Beat{};
    case Row::bar:
      return ps::Bar{};
    case Row::osc:
      break;
  }
  // Text that is not an address is replaced by one built from the mix and parameter, such as
  // "/main/blur".
  if (osc_text.starts_with('/')) return ps::Osc{std::string(osc_text)};
  return ps::Osc{fmt::format("/{}/{}", mix, param)};
}

// An empty result means there is nothing to send: the text is no address, or it is the address
// already set.
std::optional<std::string> osc_entered(const ParamSource& current, std::string_view text) {
  if (!text.starts_with('/')) return std::nullopt;
  if (const auto* osc = std::get_if<ps::Osc>(&current); osc && osc->address == text) return std::nullopt;
  return std::string(text);
}

std::string osc_text_for(const ParamSource& source, std::string_view mix, std::string_view param) {
  if (const auto* osc = std::get_if<ps::Osc>(&source)) return osc->address;
  return fmt::format("/{}/{}", mix, param);
}

// Lists the audio mix, "main" and the mix in use, without repeats. With audio "drums" and a level
// on "bass" that is drums, main, bass, so the current choice can still be seen.
std::vector<std::string> level_mixes(std::string_view audio, const ParamSource& source) {
  std::vector<std::string> mixes{std::string(audio)};
  if (audio != "main") mixes.emplace_back("main");
  if (const auto* level = std::get_if<ps::Level>(&source);
      level && std::find(mixes.begin(), mixes.end(), level->mix) == mixes.end())
    mixes.push_back(level->mix);
  return mixes;
}

ParamSource when_source(Row row, bool heard) {
  if (row == Row::bar) return heard ? ParamSource{ps::AlignedBar{}} : ParamSource{ps::Bar{}};
  return heard ? ParamSource{ps::AlignedBeat{}} : ParamSource{ps::Beat{}};
}

bool when_on(Row row, bool heard, const ParamSource& source) {
  return source == when_source(row, heard);
}

float level_position(const ShaderParam& setting, Level which) {
  switch (which) {
    case Level::from:
      return setting.range ? (*setting.range)[0] : 0.0f;
    case Level::to:
      return setting.range ? (*setting.range)[1] : 1.0f;
    case Level::smooth:
      break;
  }
  // The full bar is 2000 ms: 500 ms sits at 0.25, and longer times stay at the end.
  return std::min(static_cast<float>(setting.smooth_ms.value_or(0)) / 2000.0f, 1.0f);
}

LevelShape level_moved(const ShaderParam& setting, Level which, float v) {
  const float at = hundredths(std::isnan(v) ? 0.0f : v);
  LevelShape shape{setting.range, setting.smooth_ms};
  const float from = setting.range ? (*setting.range)[0] : 0.0f;
  const float to = setting.range ? (*setting.range)[1] : 1.0f;
  switch (which) {
    case Level::from:
      // The ends are kept a hundredth apart so that they cannot cross: with the upper end at 0.5,
      // dragging this one to 0.8 gives 0.49.
      shape.range = std::array<float, 2>{hundredths(std::min(at, to - 0.01f)), to};
      break;
    case Level::to:
      shape.range = std::array<float, 2>{from, hundredths(std::max(at, from + 0.01f))};
      break;
    case Level::smooth:
      // Matches the 2000 ms scale of level_position: 0.37 becomes 74 tens, which is 740 ms.
      shape.smooth_ms = static_cast<std::uint32_t>(round_away(at * 200.0f)) * 10;
      break;
  }
  return shape;
}

std::optional<op::Op> level_op(std::string_view mix, std::string_view look, const ShaderParam& setting,
                               Level which, float v) {
  const LevelShape shape = level_moved(setting, which, v);
  // A drag that stays within the same hundredth sends nothing. An unset range differs from an
  // explicit 0 to 1, so touching either end of an unset range does send one.
  if (shape == LevelShape{setting.range, setting.smooth_ms}) return std::nullopt;
  return op::SetShaderLevel{std::string(mix), std::string(look), setting.name, shape.range, shape.smooth_ms};
}

std::optional<std::string> bound_word(std::span<const ControllerInfo> controllers, std::string_view action) {
  for (const auto& c : controllers)
    for (const auto& control : c.controls)
      if (std::find(control.actions.begin(), control.actions.end(), action) != control.actions.end()) {
        if (auto word = plugins::bar::control_word(c, control.control); !word.empty()) return word;
        // Looks no further in this controller once its match has no word; the next controller may
        // still supply one.
        break;
      }
  return std::nullopt;
}

// The first connected controller wins. With none connected, the first listed is still named, so a
// mapping can be shown for a device that is unplugged.
std::optional<std::string> mapping_controller(std::span<const ControllerInfo> controllers) {
  for (const auto& c : controllers)
    if (c.connected) return c.name;
  if (!controllers.empty()) return controllers.front().name;
  return std::nullopt;
}

float drive_height(const ParamSource& source) {
  if (std::holds_alternative<ps::Osc>(source)) return 436;
  if (std::holds_alternative<ps::Level>(source)) return 490;
  return 396;
}

float drive_top(float anchor, float height, float screen_top, float screen_bottom) {
  // The bottom limit is applied first and the top one last, so the top wins when the screen is too
  // short for both. With an anchor of 700, a height of 396 and a screen from 0 to 900, the panel
  // starts at 492.
  return std::max(screen_top + 12, std::min(anchor, screen_bottom - height - 12));
}

}  // namespace zelmor::gui::shaders
