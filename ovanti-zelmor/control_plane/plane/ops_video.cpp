// The video sources as the API reads them: every source the machine offers
// now (listed off the store's lock, since a provider may take its time), with
// the running vibe's clips, and each video channel's health.
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/clips/clips.hpp"

namespace zelmor::plane {

std::expected<zelmor_api::video::VideoSources, ApiError> ops::list_video_sources(
    Exec& exec, zelmor_api::ZelmorApiListVideoSourcesParams params) {
  std::optional<video::Providers> providers;
  std::vector<std::pair<std::string, std::string>> in_use;
  std::optional<std::filesystem::path> vibe;
  {
    auto held = exec.lock();
    Store& s = held.store;
    providers = s.videos().providers();
    in_use = s.videos().in_use();
    vibe = s.vibe().running_folder();
  }
  zelmor_api::video::VideoSources out = video::list(providers, in_use, params.kind);
  if ((!params.kind || *params.kind == zelmor_api::video::VideoSourceKind::clip) && vibe)
    out.clips = clips::vibe_names(*vibe);
  return out;
}

// Looked for again at every call, off the store's lock (the search reads
// the file system).
std::expected<zelmor_api::video::NdiRuntime, ApiError> ops::ndi_runtime(
    Exec& exec, zelmor_api::ZelmorApiNdiRuntimeParams) {
  std::optional<ndi::Runtime> runtime = exec.lock()->videos().ndi_runtime();
  return runtime ? runtime->status() : ndi::Runtime().status();
}

}  // namespace zelmor::plane
