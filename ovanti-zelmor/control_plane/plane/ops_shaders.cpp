// The looks on the running video mixes and the shader library through the
// API: chain edits (each put in the store's looks and committed with the
// vibe counted as touched), the check of a would-be source and the listing,
// both compiled with the store's lock released, and copies into the library.
//
// The listing is the video-mix service's status: what the running engine
// reports of each mix, its NDI outputs and its counters; without an engine
// each look shows its file and the settings its shader does not declare.
#include <algorithm>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/shaders/edit.hpp"
#include "ovanti-zelmor/setup/shaders/listing.hpp"
#include "ovanti-zelmor/setup/vibes/looks.hpp"
#include "zelmor-api/folders/folders.hpp"
#include "video/program.hpp"
#include "zelmor-shader/shader.hpp"

namespace zelmor::plane {

namespace {

namespace fs = std::filesystem;
namespace sh = zelmor_api::shaders;
using refusal::failed;
using refusal::invalid;
using refusal::q;

std::optional<bool> language(std::string_view file) {
  return shaders::edit::glsl(file);
}

using shaders::edit::not_a_shader;
namespace e = zelmor_api::layers::edit;

using shaders::edit::shader_files;
using shaders::edit::shader_names;

// Whether `inner` is `outer` or lies inside it, both absolute.
bool within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) a = inner.lexically_normal();
  fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) b = outer.lexically_normal();
  if (b.filename().empty()) b = b.parent_path();
  if (a.filename().empty()) a = a.parent_path();
  const auto [in_b, in_a] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return in_b == b.end();
}

std::optional<sh::ShaderErrorInfo> compile_error(const fs::path& path, bool glsl) {
  auto text = ovanti_base::read_all(path);
  if (!text) return sh::ShaderErrorInfo{std::nullopt, text.error().message()};
  auto compiled = zelmor_shader::shader::compile(*text, glsl);
  if (compiled) return std::nullopt;
  return sh::ShaderErrorInfo{compiled.error().line, compiled.error().message};
}

}  // namespace

// The running video mix's chain (an empty one when it has no looks), or
// the refusal naming the mixes there are.
std::expected<sh::VideoMix, ApiError> Store::chain_of(std::string_view mix) const {
  return video_edits_.mix_for(mix);
}

// The chain put in the store's looks (dropped when empty), then committed
// with the vibe counted as touched.
StatePatch Store::set_chain(sh::VideoMix chain) {
  std::vector<sh::VideoMix> looks = video_setup_.looks();
  vibes::set_looks(looks, chain.name, std::move(chain.shaders));
  video_edits_.install_looks(std::move(looks));
  return commit_touching(Touch::files);
}

std::expected<parts::LookFile, ApiError> Store::shader_to_check(std::string_view mix,
                                                                std::string_view slot) const {
  auto chain = chain_of(mix);
  if (!chain) return std::unexpected(chain.error());
  const sh::ShaderSlot* look = chain->slot(slot);
  if (look == nullptr)
    return std::unexpected(invalid(fmt::format("{} has no shader {}", chain->name, q(slot))));
  fs::path path(look->file);
  if (const auto base = shader_base(); path.is_relative() && base) path = *base / path;
  return parts::LookFile{path, language(look->file).value_or(false)};
}

// The chains as they stand (one mix, or all) with each look's resolved
// path, the vibe's shader files and the libraries on offer. Compiling the
// looks is the caller's, with the lock released.
std::expected<sh::ShaderList, ApiError> Store::shaders_listed(const std::optional<std::string>& mix) const {
  std::vector<std::string> names;
  if (mix) {
    names.push_back(*mix);
  } else {
    for (const routing::MixSlots& m : routing_.running().routing.video_mixes) names.push_back(m.name);
  }
  const std::optional<fs::path> base = shader_base();
  std::vector<sh::VideoMix> chains;
  for (const std::string& name : names) {
    auto chain = chain_of(name);
    if (!chain) return std::unexpected(chain.error());
    chains.push_back(std::move(*chain));
  }
  // The video-mix service fills the chains, the NDI outputs, the engine and
  // the depth model; the shader files and libraries are the store's.
  sh::ShaderList out = shaders_.listed(chains, video_setup_.running_outputs(), base, mix);
  // The vibe's own files as its looks name them, relative to its folder.
  if (vibe_.library() && !vibe_.running().shipped && base)
    for (const std::string& name : shader_names(*base / "shaders")) out.files.push_back("shaders/" + name);
  // A library is listed only while its folder is there: a user's library
  // not made yet, or standard shaders that could not be written, offer
  // nothing to pick.
  const auto there = [](const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec);
  };
  if (const auto library = model::library(core_.setup(), core_.sync().folders); library && there(*library))
    out.libraries.push_back(
        {std::string(sh::LIBRARY), library->string(), false, std::nullopt, shader_files(*library)});
  if (const auto& standard = core_.setup().folder_defaults.standard_shaders; standard && there(*standard))
    out.libraries.push_back(
        {std::string(sh::STANDARD), standard->string(), true, std::nullopt, shader_files(*standard)});
  for (const auto& [pack, folder] : services_.shader_packs().installed())
    if (there(folder))
      out.libraries.push_back({pack.title.empty() ? pack.name : pack.title, folder.string(), true, pack.name,
                               shader_files(folder)});
  return out;
}

std::expected<StatePatch, ApiError> Store::add_shader(const zelmor_api::ZelmorApiAddShaderParams& p) {
  const std::optional<fs::path> base = shader_base();
  auto chain = chain_of(p.mix);
  if (!chain) return std::unexpected(chain.error());
  // Before any copy: a full chain takes no file.
  if (auto refused = shaders::edit::full(*chain)) return std::unexpected(invalid(*refused));
  std::string file = p.file;
  if (p.copy.value_or(false) && vibe_.library() && !vibe_.running().shipped && base) {
    if (!language(p.file)) return std::unexpected(invalid(not_a_shader(p.file)));
    fs::path source(p.file);
    if (source.is_relative()) source = *base / source;
    if (!within(source, *base)) {
      auto copied = shaders::edit::copy_into(source, *base, "shaders");
      if (!copied) return std::unexpected(failed(copied.error()));
      file = *copied;
    }
  }
  return look_edit(e::AddShader{p.mix, kept_file(std::move(file)), p.slot, p.index});
}

// While the shipped vibe runs, a relative file is found beside the
// configuration; the vibe's first save gives it a folder of its own, where
// that file is not. The look names such a file by its whole path, so it
// finds the same file once the vibe is saved.
std::string Store::kept_file(std::string file) const {
  if (vibe_.library() && !vibe_.running().shipped) return file;
  const std::optional<fs::path> base = shader_base();
  if (!base || !fs::path(file).is_relative() || !language(file)) return file;
  return (*base / file).lexically_normal().string();
}

// The mix a look edit names with the edit applied, refused in the order
// the look operations answer: its chain the running one, or the one in
// `looks` (a vibe that is not running), its files found against `folder`.
std::expected<sh::VideoMix, ApiError> Store::edited_mix(const zelmor_api::layers::LayerEdit& edit,
                                                        const std::vector<sh::VideoMix>* looks,
                                                        const std::optional<fs::path>& folder) const {
  // A level drive's audio mix is the hub's to know, and is asked first.
  if (const auto* source = std::get_if<e::ShaderParamSource>(&edit))
    if (const auto* level = std::get_if<sh::param_source::Level>(&source->source))
      if (auto refused = no_audio_mix(level->mix)) return std::unexpected(*refused);
  auto chain = chain_of(shaders::edit::mix_of(edit).value_or(""));
  if (!chain) return std::unexpected(chain.error());
  if (looks) {
    const auto own =
        std::ranges::find_if(*looks, [&](const sh::VideoMix& m) { return m.name == chain->name; });
    chain->shaders = own == looks->end() ? std::vector<sh::ShaderSlot>{} : own->shaders;
  }
  if (auto done = shaders::edit::apply(*chain, edit, folder); !done)
    return std::unexpected(invalid(done.error()));
  return chain;
}

// `edited_mix` on the running mix, then `set_chain`; a parameter's value
// or an amount is committed as the one value it is.
std::expected<StatePatch, ApiError> Store::look_edit(const zelmor_api::layers::LayerEdit& edit) {
  auto chain = edited_mix(edit, nullptr, shader_base());
  if (!chain) return std::unexpected(chain.error());
  if (const auto* p = std::get_if<e::ShaderParam>(&edit))
    return commit_value(Touch::files, {chain->name, nullptr, &*chain, p->slot});
  if (const auto* a = std::get_if<e::ShaderAmount>(&edit))
    return commit_value(Touch::files, {chain->name, nullptr, &*chain, a->slot});
  return set_chain(std::move(*chain));
}

// The refusal for an audio mix the hub lacks (main, replays and the
// user's mixes are there).
std::optional<ApiError> Store::no_audio_mix(std::string_view audio) const {
  std::vector<std::string> known{"main", "replays"};
  for (const mixes::UserMix& m : core_.sync().crossings.user_mixes) known.push_back(m.name);
  if (std::ranges::find(known, audio) != known.end()) return std::nullopt;
  std::string names;
  for (const std::string& m : known) names += (names.empty() ? "" : ", ") + m;
  return invalid(fmt::format("no audio mix {} ({})", q(audio), names));
}

std::expected<StatePatch, ApiError> Store::remove_shader(const std::string& mix, const std::string& slot) {
  return look_edit(e::RemoveShader{mix, slot});
}

std::expected<StatePatch, ApiError> Store::move_shader(const std::string& mix, const std::string& slot,
                                                       std::uint32_t index) {
  return look_edit(e::MoveShader{mix, slot, index});
}

std::expected<StatePatch, ApiError> Store::set_shader_file(const std::string& mix, const std::string& slot,
                                                           const std::string& file) {
  auto chain = chain_of(mix);
  if (!chain) return std::unexpected(chain.error());
  if (auto done = shaders::edit::set_file(*chain, slot, kept_file(file)); !done)
    return std::unexpected(invalid(done.error()));
  return set_chain(std::move(*chain));
}

std::expected<StatePatch, ApiError> Store::set_shader_amount(const std::string& mix, const std::string& slot,
                                                             float amount) {
  return look_edit(e::ShaderAmount{mix, slot, amount});
}

std::expected<StatePatch, ApiError> Store::set_shader_bind(const std::string& mix, const std::string& slot,
                                                           const std::map<std::string, std::string>& bind) {
  return look_edit(e::ShaderBind{mix, slot, bind});
}

std::expected<StatePatch, ApiError> Store::set_shader_param(
    const zelmor_api::ZelmorApiSetShaderParamParams& p) {
  return look_edit(e::ShaderParam{p.mix, p.slot, p.param, p.value});
}

std::expected<StatePatch, ApiError> Store::set_shader_param_source(
    const zelmor_api::ZelmorApiSetShaderParamSourceParams& p) {
  return look_edit(e::ShaderParamSource{p.mix, p.slot, p.param, p.source});
}

std::expected<StatePatch, ApiError> Store::set_shader_param_level(
    const zelmor_api::ZelmorApiSetShaderParamLevelParams& p) {
  return look_edit(e::ShaderParamLevel{p.mix, p.slot, p.param, p.range, p.smooth_ms});
}

namespace {

// The hub's own folders, whose files its edits never change.
std::vector<fs::path> own_folders() {
  std::vector<fs::path> out;
  if (const auto env = config::Env::from_process()) {
    if (auto d = config::standard_shaders_dir(*env)) out.push_back(*d);
    if (auto d = config::shader_packs_dir(*env)) out.push_back(*d);
  }
  return out;
}

bool in_own(const fs::path& folder) {
  return std::ranges::any_of(own_folders(), [&](const fs::path& d) { return within(folder, d); });
}

}  // namespace

std::expected<StatePatch, ApiError> Store::set_shader_library(const std::optional<std::string>& path) {
  if (auto refused = zelmor_api::folders::check_folder(path)) return std::unexpected(invalid(*refused));
  if (path && in_own(*path))
    return std::unexpected(
        invalid("that is the shaders that ship with zelmor or a shader pack, listed already and never "
                "changed: pick a "
                "folder of your own"));
  core_.edit_sync().folders.shaders = path ? std::optional<fs::path>(*path) : std::nullopt;
  return commit_touching(Touch::sync | Touch::files);
}

std::expected<sh::ShaderFile, ApiError> Store::copy_shader_to_library(const std::string& file) const {
  const std::optional<fs::path> library = model::library(core_.setup(), core_.sync().folders);
  if (!library)
    return std::unexpected(
        failed("this hub has no shader library (HOME unset): set one (set_shader_library)"));
  if (in_own(*library))
    return std::unexpected(
        failed("the shader library is the shaders that ship with zelmor or a shader pack, which zelmor never "
               "lets you "
               "change: set another (set_shader_library)"));
  const fs::path source(file);
  if (!source.is_absolute())
    return std::unexpected(invalid(fmt::format("{} is not an absolute path", q(file))));
  if (!language(file)) return std::unexpected(invalid(not_a_shader(file)));
  auto named = shaders::edit::copy_named(source, *library);
  if (!named) return std::unexpected(failed(named.error()));
  return sh::ShaderFile{(*library / *named).string()};
}

// As the engine would build it: its size expressions and imported images
// too, read from the look's folder, without the store's lock.
std::expected<sh::ShaderCheck, ApiError> ops::check_shader(Exec& exec,
                                                           zelmor_api::ZelmorApiCheckShaderParams p) {
  std::expected<parts::LookFile, ApiError> look = exec.lock()->shader_to_check(p.mix, p.slot);
  if (!look) return std::unexpected(look.error());
  sh::ShaderCheck out;
  out.path = look->path.string();
  auto checked = zelmor_video::engine::check(p.source, look->path, std::nullopt);
  out.ok = checked.has_value();
  if (!checked) out.error = sh::ShaderErrorInfo{checked.error().line, checked.error().message};
  return out;
}

std::expected<sh::ShaderList, ApiError> ops::list_shaders(Exec& exec,
                                                          zelmor_api::ZelmorApiListShadersParams p) {
  // Asked once after a quiet spell, the engine's word is of now, not of the
  // last ask; the wait holds no lock of the store's.
  if (const std::function<void()> wait = exec.lock()->shaders().status_waiter()) wait();
  std::expected<sh::ShaderList, ApiError> out = exec.lock()->shaders_listed(p.mix);
  // What the engine says of a look stands: a version that runs on beside
  // a file that broke, and what only its build finds (an imported image,
  // a file gone). A look it has not built (no engine, or not yet) shows
  // whether its file compiles, without the store's lock.
  if (out)
    for (sh::ShaderChainStatus& chain : out->chains)
      for (sh::ShaderStatus& look : chain.shaders) {
        if (look.running || look.error) continue;
        look.error = compile_error(look.path, language(look.file).value_or(false));
        look.running = !look.error;
      }
  return out;
}

}  // namespace zelmor::plane
