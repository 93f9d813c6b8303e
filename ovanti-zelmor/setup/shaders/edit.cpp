/*
 * Edits a video mix's chain of shader looks in memory and copies shader files into a folder.
 * `apply` takes one edit and hands it to the function for its kind; most of these find the look by
 * name through `slot_in`, and those that touch a setting go on through `param_in`, which checks
 * the name against the shader file's header and adds the setting if the look has none yet.
 * Settings back at their defaults are not kept: `prune` drops them after a change. Refusals come
 * back as text for the user. Only the two copy functions write to disk.
 */
#include "ovanti-zelmor/setup/shaders/edit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>

#include <unistd.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-zelmor/setup/shaders/names.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"
#include "zelmor-shader/header.hpp"

namespace zelmor::shaders::edit {

// Returns the file name that now holds the bytes, which may not be the source's own. If
// `glow.frag` is taken by other content the copy becomes `glow-2.frag`, then `glow-3.frag`; if a
// file on the way already has the same bytes, its name is returned and nothing is written.
std::expected<std::string, std::string> copy_named(const Path& source, const Path& folder) {
  auto bytes = ovanti_base::read_all(source);
  if (!bytes)
    return std::unexpected(fmt::format("can't read {}: {}", source.string(), bytes.error().to_string()));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("can't make {}: {}", folder.string(), ec.message()));
  std::string stem = source.stem().string();
  // The name is returned as text, so a stem that is not valid UTF-8 is replaced, and an ending
  // that is not is dropped.
  if (stem.empty() || !ovanti_base::utf8::valid(stem)) stem = "file";
  std::string ending = source.extension().string();
  if (!ovanti_base::utf8::valid(ending)) ending.clear();
  for (std::uint64_t n = 1;; ++n) {
    const std::string name = n == 1 ? stem + ending : fmt::format("{}-{}{}", stem, n, ending);
    const Path candidate = folder / name;
    if (std::filesystem::exists(candidate, ec)) {
      // A file that exists but can't be read counts as different, and the search goes on to the
      // next number.
      if (auto there = ovanti_base::read_all(candidate); there && *there == *bytes) return name;
      continue;
    }
    // Written beside, then linked in: a failed copy leaves no partial file,
    // and a file that took the name meanwhile is never replaced (a rename
    // would replace it; a link refuses).
    const Path beside = folder / fmt::format(".{}.copy-{}", name, ::getpid());
    // The temporary name holds the process id, so two processes copying the same file don't write
    // to the same one.
    if (auto ok = save::write_atomic(beside, *bytes); !ok)
      return std::unexpected(fmt::format("can't copy {} to {}: {}", source.string(), candidate.string(),
                                         ok.error().to_string()));
    // A hard link works only within one file system, which is why the temporary file sits in the
    // target folder itself.
    const int linked = ::link(beside.c_str(), candidate.c_str());
    // Saved at once, because the removal on the next line may overwrite errno.
    const int err = errno;
    // Removed whether or not the link succeeded. After a success the content lives on under the
    // other name.
    std::filesystem::remove(beside, ec);
    if (linked == 0) return name;
    if (err == EEXIST) {
      // Cancels the loop's own increment, so the same number is tried again. `n` is at least 1
      // here, so it can reach 0 but not wrap.
      --n;  // look at the file that appeared: it may hold the same bytes
      continue;
    }
    return std::unexpected(fmt::format("can't copy {} to {}: {}", source.string(), candidate.string(),
                                       std::generic_category().message(err)));
  }
}

// The result is relative to `root` and joined with a slash, a form that `resolve` turns back into
// a full path when given `root` as its folder.
std::expected<std::string, std::string> copy_into(const Path& source, const Path& root,
                                                  const std::string& sub) {
  auto name = copy_named(source, root / sub);
  if (!name) return std::unexpected(name.error());
  return sub + "/" + *name;
}

namespace {

namespace sh = zelmor_api::shaders;
std::string quote(std::string_view text) {
  return ovanti_base::text::quoted(text);
}

// Goes through all looks of the mix, not just the edited one. Erasing moves the elements, so a
// pointer from `param_in` must not be used after this call.
void prune(sh::VideoMix& mix) {
  for (sh::ShaderSlot& look : mix.shaders)
    std::erase_if(look.params, [](const sh::ShaderParam& p) { return p.is_default(); });
}

bool holds(const sh::ShaderSlot& look, std::string_view param) {
  return std::ranges::any_of(look.params, [&](const sh::ShaderParam& p) { return p.name == param; });
}

}  // namespace

// Asks whether there is an answer, not what it is: `glsl` gives false for a .wgsl file, and that
// is still a shader.
bool is_shader_file(std::string_view file) {
  return glsl(file).has_value();
}

// Three answers: true for GLSL, false for WGSL, nothing for any other ending. The content is not
// looked at.
std::optional<bool> glsl(std::string_view file) {
  // The extension in any case: "glow.FRAG" is a GLSL file too.
  const std::string ext = ovanti_base::text::lower_ascii(Path(std::string(file)).extension().string());
  if (ext == ".wgsl") return false;
  if (ext == ".glsl" || ext == ".frag" || ext == ".fs") return true;
  return std::nullopt;
}

// An absolute path ignores the folder. A relative one without a folder is left as it is, and so
// depends on the process's working directory.
Path resolve(const std::optional<Path>& folder, std::string_view file) {
  Path path{std::string(file)};
  if (path.is_relative() && folder) path = *folder / path;
  return path;
}

// Gives the position in the chain, which holds only until looks are added, removed or moved. The
// refusal lists the names that would have worked.
std::expected<std::size_t, std::string> slot_in(const sh::VideoMix& mix, std::string_view look) {
  const auto found =
      std::ranges::find_if(mix.shaders, [&](const sh::ShaderSlot& s) { return s.name == look; });
  if (found != mix.shaders.end()) return static_cast<std::size_t>(found - mix.shaders.begin());
  std::string names;
  for (const sh::ShaderSlot& s : mix.shaders) names += (names.empty() ? "" : ", ") + s.name;
  return std::unexpected(
      fmt::format("{} has no shader {} (it has: {})", mix.name, quote(look), names.empty() ? "none" : names));
}

namespace {

// A file that is missing, is not UTF-8 or has a header that doesn't parse gives nothing instead of
// an error. Callers then skip their checks, so a look can still be edited while its file is absent
// or broken. The file is read again on each call.
std::optional<zelmor_shader::header::Header> header_of(const std::optional<Path>& folder, std::string_view file) {
  auto text = ovanti_base::read_all(resolve(folder, file));
  if (!text || !ovanti_base::utf8::valid(*text)) return std::nullopt;
  auto header = zelmor_shader::header::parse(*text);
  if (!header) return std::nullopt;
  return std::move(*header);
}

}  // namespace

// Nothing means the settings are unknown, while an empty list means the shader has none. The first
// lets any name pass in `param_in`; the second refuses them all.
std::optional<std::vector<std::string>> declared(const std::optional<Path>& folder, std::string_view file) {
  auto header = header_of(folder, file);
  if (!header) return std::nullopt;
  return header->param_names();
}

// Returns a pointer into the look's own settings, adding an entry if there is none. It is valid
// only until that list changes. A caller that then leaves the entry at its defaults has to call
// `prune`, or an empty setting stays behind.
std::expected<sh::ShaderParam*, std::string> param_in(sh::VideoMix& mix, std::string_view look,
                                                      std::string_view param,
                                                      const std::optional<Path>& folder) {
  if (param.empty() || param.find('/') != std::string_view::npos)
    return std::unexpected(quote(param) + " is not a parameter's name");
  auto at = slot_in(mix, look);
  if (!at) return std::unexpected(at.error());
  sh::ShaderSlot& slot = mix.shaders[*at];
  // A name that the header does not declare is refused even if the look still holds a setting for
  // it, as can happen after its file was changed. The message then says how to take it off, which
  // `set_param` carries out.
  if (auto names = declared(folder, slot.file); names && std::ranges::find(*names, param) == names->end()) {
    std::string list;
    for (const std::string& n : *names) list += (list.empty() ? "" : ", ") + n;
    return std::unexpected(
        fmt::format("{} is not a setting of {} (its settings: {}){}", quote(param), sh::file_name(slot.file),
                    list.empty() ? "none" : list,
                    holds(slot, param) ? "; set it with no value to take it off this look" : ""));
  }
  const auto found =
      std::ranges::find_if(slot.params, [&](const sh::ShaderParam& p) { return p.name == param; });
  if (found != slot.params.end()) return &*found;
  sh::ShaderParam fresh;
  fresh.name = std::string(param);
  // The pointer is taken only after the push, which may move the whole list.
  slot.params.push_back(std::move(fresh));
  return &slot.params.back();
}

// The checks on the source come before `param_in`, so a refused source adds no setting to the
// look.
std::expected<void, std::string> set_source(sh::VideoMix& mix, std::string_view look, std::string_view param,
                                            const sh::ParamSource& source,
                                            const std::optional<Path>& folder) {
  if (const auto* osc = std::get_if<sh::param_source::Osc>(&source); osc && !osc->address.starts_with("/"))
    return std::unexpected(quote(osc->address) + " is not an OSC address (it starts with /)");
  if (const auto* level = std::get_if<sh::param_source::Level>(&source);
      level && ovanti_base::text::trim_white_space(level->mix).empty())
    return std::unexpected("a level drive names an audio mix");
  auto setting = param_in(mix, look, param, folder);
  if (!setting) return std::unexpected(setting.error());
  // Span and smoothing belong to a level drive and are cleared when the setting gets any other
  // source. A change from one level's mix to another keeps them.
  if (!std::holds_alternative<sh::param_source::Level>(source)) {
    (*setting)->range.reset();
    (*setting)->smooth_ms.reset();
  }
  (*setting)->source = source;
  prune(mix);
  return {};
}

std::expected<void, std::string> set_level(sh::VideoMix& mix, std::string_view look, std::string_view param,
                                           std::optional<std::array<float, 2>> span,
                                           std::optional<std::uint32_t> smooth_ms,
                                           const std::optional<Path>& folder) {
  // The span may run downwards: [1, 0] is accepted, while [0.5, 0.5] is refused. A NaN fails the
  // comparisons and is refused too.
  if (span) {
    const auto [low, high] = *span;
    const bool in = low >= 0.0f && low <= 1.0f && high >= 0.0f && high <= 1.0f;
    if (!in || low == high)
      return std::unexpected(fmt::format("a level's span is two different levels from 0 to 1, not [{}, {}]",
                                         ovanti_base::text::number(low), ovanti_base::text::number(high)));
  }
  if (smooth_ms && *smooth_ms > MAX_SMOOTH_MS)
    return std::unexpected(fmt::format("smoothing is at most {} ms", MAX_SMOOTH_MS));
  auto setting = param_in(mix, look, param, folder);
  if (!setting) return std::unexpected(setting.error());
  sh::ShaderParam& p = **setting;
  if (!std::holds_alternative<sh::param_source::Level>(p.source)) {
    // `param_in` may just have added an entry for a setting that the look didn't have. Pruning
    // before the refusal takes it out again if it is at its defaults.
    prune(mix);
    return std::unexpected(
        fmt::format("{} is not driven by a level: its span and smoothing are a level drive's "
                    "(set_shader_param_source first)",
                    param));
  }
  // The full span is stored as no span, so [0, 1] and a missing argument leave the same state,
  // while [0.2, 0.8] is kept. A missing argument therefore clears an earlier span and does not
  // leave it alone. Smoothing below works alike, with 0 ms as its default.
  if (span && ((*span)[0] != 0.0f || (*span)[1] != 1.0f))
    p.range = span;
  else
    p.range.reset();
  if (smooth_ms && *smooth_ms != 0)
    p.smooth_ms = smooth_ms;
  else
    p.smooth_ms.reset();
  return {};
}

// A missing value resets the setting; its source is left as it was, unless the header no longer
// declares the setting.
std::expected<void, std::string> set_param(sh::VideoMix& mix, std::string_view look, std::string_view param,
                                           std::optional<float> value, const std::optional<Path>& folder) {
  if (value && !std::isfinite(*value)) return std::unexpected("a parameter's value is a number");
  // A setting that the header no longer declares would be refused by `param_in`, so this is the
  // one way to remove it. The whole entry goes, its source included. If the header can't be read
  // the name can't be judged, and the normal path below handles it.
  if (!value) {
    auto at = slot_in(mix, look);
    if (!at) return std::unexpected(at.error());
    sh::ShaderSlot& slot = mix.shaders[*at];
    if (holds(slot, param)) {
      if (auto names = declared(folder, slot.file);
          names && std::ranges::find(*names, param) == names->end()) {
        std::erase_if(slot.params, [&](const sh::ShaderParam& p) { return p.name == param; });
        return {};
      }
    }
  }
  // Once this has succeeded the look is known to exist, which is why the result of `slot_in` is
  // dereferenced below without a check.
  auto setting = param_in(mix, look, param, folder);
  if (!setting) return std::unexpected(setting.error());
  // Held on the range the header declares, as the engine would play it: a
  // value the look keeps is one it can show.
  if (value)
    if (auto header = header_of(folder, mix.shaders[*slot_in(mix, look)].file)) {
      const auto decl = std::ranges::find_if(header->params, [&](const auto& d) { return d.name == param; });
      // Without a readable header or a matching declaration, the value is kept as given.
      if (decl != header->params.end()) value = decl->clamp(*value);
    }
  (*setting)->value = value;
  prune(mix);
  return {};
}

std::string not_a_shader(std::string_view file) {
  return fmt::format("{} is not a shader file (.wgsl, or GLSL: .glsl, .frag, .fs)", quote(file));
}

// A returned text means refusal, and nothing means there is room, the reverse of the std::expected
// results around it. A chain one short of MAX_LOOKS still takes one more.
std::optional<std::string> full(const sh::VideoMix& mix) {
  if (mix.shaders.size() < MAX_LOOKS) return std::nullopt;
  return fmt::format("{} has {} shaders, the most a chain takes: remove one first", mix.name, mix.shaders.size());
}

// Checks everything before it inserts, so a refusal leaves the chain as it was.
std::expected<void, std::string> add(sh::VideoMix& mix, std::string_view file,
                                     const std::optional<std::string>& name,
                                     std::optional<std::uint32_t> at) {
  if (auto refused = full(mix)) return std::unexpected(*refused);
  if (!is_shader_file(file)) return std::unexpected(not_a_shader(file));
  std::string chosen;
  // A name given by the caller is used as it stands and is not numbered to avoid a clash. Only a
  // name taken from the file is.
  if (name) {
    chosen = *name;
  } else {
    std::string stem = Path(std::string(file)).stem().string();
    if (stem.empty() || !ovanti_base::utf8::valid(stem)) stem = "shader";
    chosen = stem;
    // Looks and inputs of the mix are both searched for the name. With `glow` and `glow-2` taken,
    // the new look becomes `glow-3`.
    for (std::uint64_t n = 2; mix.slot(chosen) != nullptr || mix.input(chosen) != nullptr; ++n)
      chosen = fmt::format("{}-{}", stem, n);
  }
  // Names taken from a file pass through here as well, since a file's stem need not be an
  // acceptable look name.
  if (auto refused = check_shader_name(mix, chosen)) return std::unexpected(*refused);
  sh::ShaderSlot look;
  look.name = std::move(chosen);
  look.file = std::string(file);
  // A missing position, or one past the end, appends: in a chain of 3, position 5 becomes 3.
  // Position 0 puts the look first.
  const std::size_t place = at && *at <= mix.shaders.size() ? *at : mix.shaders.size();
  mix.shaders.insert(mix.shaders.begin() + static_cast<std::ptrdiff_t>(place), std::move(look));
  return {};
}

std::expected<void, std::string> remove(sh::VideoMix& mix, std::string_view look) {
  // Looked up only for the refusal; without it, removing an unknown name would pass as a success.
  if (auto at = slot_in(mix, look); !at) return std::unexpected(at.error());
  std::erase_if(mix.shaders, [&](const sh::ShaderSlot& s) { return s.name == look; });
  return {};
}

// `index` is the look's place in the finished chain. Moving `a` to 2 in a, b, c first leaves b, c
// and then gives b, c, a.
std::expected<void, std::string> move_to(sh::VideoMix& mix, std::string_view look, std::uint32_t index) {
  auto at = slot_in(mix, look);
  if (!at) return std::unexpected(at.error());
  sh::ShaderSlot moved = std::move(mix.shaders[*at]);
  mix.shaders.erase(mix.shaders.begin() + static_cast<std::ptrdiff_t>(*at));
  // Clamped after the removal, when the list is one shorter, so a large index means last.
  const std::size_t to = std::min<std::size_t>(index, mix.shaders.size());
  mix.shaders.insert(mix.shaders.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  return {};
}

// Only the ending is checked; the file need not exist. The look keeps its settings, even those the
// new file doesn't declare.
std::expected<void, std::string> set_file(sh::VideoMix& mix, std::string_view look, std::string_view file) {
  if (!is_shader_file(file)) return std::unexpected(not_a_shader(file));
  auto at = slot_in(mix, look);
  if (!at) return std::unexpected(at.error());
  mix.shaders[*at].file = std::string(file);
  return {};
}

std::expected<void, std::string> set_amount(sh::VideoMix& mix, std::string_view look, float amount) {
  auto checked = sh::check_amount(amount);
  if (!checked) return std::unexpected(checked.error());
  auto at = slot_in(mix, look);
  if (!at) return std::unexpected(at.error());
  // Stores the value that `check_amount` returned, not the argument.
  mix.shaders[*at].amount = *checked;
  return {};
}

// Nothing is returned for an edit that names no mix.
std::optional<std::string> mix_of(const zelmor_api::layers::LayerEdit& edit) {
  return std::visit(
      [](const auto& e) -> std::optional<std::string> {
        // Decided at compile time for each kind of edit, so a new kind with a `mix` member is
        // covered without a change here.
        if constexpr (requires { e.mix; })
          return e.mix;
        else
          return std::nullopt;
      },
      static_cast<const zelmor_api::layers::LayerEdit::variant&>(edit));
}

// A mix named in the edit is not compared with the one passed in, so the caller has to pick the
// right one, for which `mix_of` gives the name.
std::expected<void, std::string> apply(sh::VideoMix& mix, const zelmor_api::layers::LayerEdit& edit,
                                       const std::optional<Path>& folder) {
  namespace e = zelmor_api::layers::edit;
  using Done = std::expected<void, std::string>;
  // One overload per kind of edit and no catch-all, so a new kind does not compile until it is
  // handled here. It holds references and lives only for the visit below.
  struct Apply {
    sh::VideoMix& mix;
    const std::optional<Path>& folder;
    Done operator()(const e::AddShader& a) const { return add(mix, a.file, a.slot, a.index); }
    Done operator()(const e::RemoveShader& r) const { return remove(mix, r.slot); }
    Done operator()(const e::MoveShader& m) const { return move_to(mix, m.slot, m.index); }
    Done operator()(const e::ShaderAmount& a) const { return set_amount(mix, a.slot, a.amount); }
    Done operator()(const e::ShaderBind& b) const {
      // `set_bind` returns its refusal as an optional text, which is turned into the error side
      // here.
      if (auto refused = mix.set_bind(b.slot, b.bind)) return std::unexpected(*refused);
      return {};
    }
    Done operator()(const e::ShaderParam& p) const {
      return set_param(mix, p.slot, p.param, p.value, folder);
    }
    Done operator()(const e::ShaderParamSource& p) const {
      return set_source(mix, p.slot, p.param, p.source, folder);
    }
    Done operator()(const e::ShaderParamLevel& p) const {
      return set_level(mix, p.slot, p.param, p.range, p.smooth_ms, folder);
    }
    // These two edits change nothing in the mix, so they succeed without touching it.
    Done operator()(const e::Tempo&) const { return {}; }
    Done operator()(const e::Offers&) const { return {}; }
  };
  return std::visit(Apply{mix, folder}, static_cast<const zelmor_api::layers::LayerEdit::variant&>(edit));
}

}  // namespace zelmor::shaders::edit
