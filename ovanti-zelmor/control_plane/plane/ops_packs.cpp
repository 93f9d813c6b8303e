// Shader packs through the API: the listing and the install fetch with the
// store's lock released (on a copy of the service's handle taken under
// it); a removal is refused while the running video mixes read the pack.
// Packs are no part of the history: nothing here is undone or journaled.
#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"

namespace zelmor::plane {

namespace {

using zelmor_api::shaders::ShaderPack;
using zelmor_api::shaders::ShaderPackList;

// Whether the absolute `file` lies inside the absolute `folder`, both
// taken component by component once normal.
bool inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const std::filesystem::path f = file.lexically_normal();
  std::filesystem::path d = folder.lexically_normal();
  if (d.filename().empty()) d = d.parent_path();
  const auto [in_folder, in_file] = std::mismatch(d.begin(), d.end(), f.begin(), f.end());
  return in_folder == d.end() && in_file != f.end();
}

// A copy of the service's handle, taken under the store's lock and used
// after it is released.
shaders::packs::ShaderPacks packs_handle(Exec& exec) {
  return exec.lock()->services().shader_packs();
}

}  // namespace

// The folder relative shader paths are read from: the running vibe's
// folder, else the configuration's; none without either.
std::optional<std::filesystem::path> Store::shader_base() const {
  std::filesystem::path base;
  if (vibe_.library() && !vibe_.running().shipped) {
    base = vibe_.library()->path(vibe_.running().name).parent_path();
  } else if (core_.config()) {
    base = core_.config()->path.parent_path();
  }
  if (base.empty()) return std::nullopt;
  return base;
}

// Removes an installed pack unless a look of the running video mixes
// reads one of its files.
std::expected<ShaderPack, ApiError> Store::remove_shader_pack(const std::string& pack) const {
  const auto here = services_.shader_packs().installed();
  const auto found = std::ranges::find_if(here, [&](const auto& h) { return h.first.name == pack; });
  if (found != here.end()) {
    const std::optional<std::filesystem::path> base = shader_base();
    std::vector<std::string> linked;
    for (const zelmor_api::shaders::VideoMix& mix : video_setup_.looks()) {
      for (const zelmor_api::shaders::ShaderSlot& look : mix.shaders) {
        std::filesystem::path file(look.file);
        if (file.is_relative() && base) file = *base / file;
        if (file.is_absolute() && inside(file, found->second))
          linked.push_back(fmt::format("{} on {}", look.name, mix.name));
      }
    }
    if (!linked.empty())
      return std::unexpected(ApiError::failed(
          fmt::format("the playing vibe links {}'s shaders ({}): copy them into the vibe, or take "
                      "them off, first",
                      pack, fmt::join(linked, ", "))));
  }
  return services_.shader_packs().remove(pack);
}

std::expected<ShaderPackList, ApiError> ops::list_shader_packs(Exec& exec,
                                                               zelmor_api::ZelmorApiListShaderPacksParams) {
  return packs_handle(exec).list();
}

// The pack's files arrive without the store's lock; the running video
// setup then goes into the engine again under it, so that a look whose file
// the pack brought is built at once.
std::expected<ShaderPack, ApiError> ops::install_shader_pack(
    Exec& exec, zelmor_api::ZelmorApiInstallShaderPackParams params) {
  auto installed = packs_handle(exec).install(params.pack);
  if (installed) exec.lock()->video_edits().apply_video();
  return installed;
}

std::expected<ShaderPack, ApiError> ops::remove_shader_pack(
    Store& store, zelmor_api::ZelmorApiRemoveShaderPackParams params) {
  auto removed = store.remove_shader_pack(params.pack);
  if (removed) store.video_edits().apply_video();
  return removed;
}

}  // namespace zelmor::plane
