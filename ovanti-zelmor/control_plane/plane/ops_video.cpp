// The video sources as the API reads them: every source the machine offers
// now (listed off the store's lock, since a provider may take its time), with
// the running vibe's clips, and each video channel's health.
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/clips/clips.hpp"

namespace zelmor::plane {

ApiFuture<zelmor_api::video::VideoSources> Exec::list_video_sources(
    zelmor_api::ZelmorApiListVideoSourcesParams params) {
  return ApiFuture<zelmor_api::video::VideoSources>::lazy([this, kind = params.kind] {
    std::optional<video::Providers> providers;
    std::vector<std::pair<std::string, std::string>> in_use;
    std::optional<std::filesystem::path> vibe;
    {
      auto held = lock();
      Store& s = held.store;
      providers = s.videos().providers();
      in_use = s.videos().in_use();
      vibe = s.vibe().running_folder();
    }
    zelmor_api::video::VideoSources out = video::list(providers, in_use, kind);
    if ((!kind || *kind == zelmor_api::video::VideoSourceKind::clip) && vibe)
      out.clips = clips::vibe_names(*vibe);
    return ApiFuture<zelmor_api::video::VideoSources>::ready(std::move(out));
  });
}

// Looked for again at every call, off the store's lock (the search reads
// the file system).
ApiFuture<zelmor_api::video::NdiRuntime> Exec::ndi_runtime(zelmor_api::ZelmorApiNdiRuntimeParams) {
  return ApiFuture<zelmor_api::video::NdiRuntime>::lazy([this] {
    std::optional<ndi::Runtime> runtime;
    {
      auto held = lock();
      runtime = held.store.videos().ndi_runtime();
    }
    return ApiFuture<zelmor_api::video::NdiRuntime>::ready(runtime ? runtime->status()
                                                                   : ndi::Runtime().status());
  });
}

}  // namespace zelmor::plane
