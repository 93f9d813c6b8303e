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

// Runs `f` on a copy of the service's handle, taken under the store's lock
// and used after it is released. With `apply`, a success puts the running
// video setup into the engine again under the lock, so that a look whose
// file the pack brought (or took) is built at once.
template <class T, class F>
ApiFuture<T> with_packs(Exec& exec, std::string_view name, F f, bool apply = false) {
  return ApiFuture<T>::lazy([&exec, name, f = std::move(f), apply]() mutable {
    std::expected<T, ApiError> out = std::unexpected(ApiError::failed(""));
    try {
      const shaders::packs::ShaderPacks packs = exec.lock()->services().shader_packs();
      out = f(packs);
      if (out && apply) exec.lock()->apply_video();
    } catch (const std::exception& e) {
      out = std::unexpected(ApiError::failed(std::string(name) + " failed: " + e.what()));
    }
    return ApiFuture<T>::ready(std::move(out));
  });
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

ApiFuture<ShaderPackList> Exec::list_shader_packs(zelmor_api::ZelmorApiListShaderPacksParams) {
  return with_packs<ShaderPackList>(*this, "list_shader_packs",
                                    [](const shaders::packs::ShaderPacks& packs) { return packs.list(); });
}

ApiFuture<ShaderPack> Exec::install_shader_pack(zelmor_api::ZelmorApiInstallShaderPackParams params) {
  return with_packs<ShaderPack>(*this, "install_shader_pack",
                                [pack = std::move(params.pack)](const shaders::packs::ShaderPacks& packs) {
                                  return packs.install(pack);
                                },
                                true);
}

ApiFuture<ShaderPack> Exec::remove_shader_pack(zelmor_api::ZelmorApiRemoveShaderPackParams params) {
  return run<ShaderPack>("remove_shader_pack", [pack = std::move(params.pack)](Store& s) {
    auto removed = s.remove_shader_pack(pack);
    if (removed) s.apply_video();
    return removed;
  });
}

}  // namespace zelmor::plane
