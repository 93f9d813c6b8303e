// The hub's NDI: the `[ndi]` settings in force and the process-wide NDI
// provider made from them (video outputs and NDI audio inputs use it), the
// handle through which `ndi_runtime` looks for the runtime without loading
// it, and the one-off listing of the `ndi` command.
//
// The `ndi` module (`zelmor-ndi`): the `[ndi]` settings in force (`set_ndi`,
// applied at start-up in "machine capabilities" before any provider is made;
// `ndi_settings`), the process-wide provider `ndi_provider`, which start-up
// hands to the audio side (`sources::ndi_in::use_provider`, so that audio
// never reaches up into video) for NDI audio inputs and their level probes,
// `ndi::Runtime` (the store's handle behind `ndi_runtime`, which searches
// afresh at every call and never loads), and `ndi::list`, the `ndi` command's
// one-off listing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "video-ndi/ndi.hpp"
#include "zelmor-api-sources/sources.hpp"

namespace zelmor::video {

using NdiSettings = zelmor_video_ndi::Settings;

// The provider's settings from the table: `low_bandwidth` only for
// "lowest" exactly.
NdiSettings settings_of(const config::NdiConfig& table);
// Replaces the settings in force (empty until the first call).
void set_ndi(const config::NdiConfig& table);
NdiSettings ndi_settings();
// The process-wide provider, made on first use from the settings in force.
const std::shared_ptr<const zelmor_video_ndi::Ndi>& ndi_provider();

}  // namespace zelmor::video

namespace zelmor::ndi {

// Asks whether the runtime is there, afresh on every call, without loading
// it; a handle without a lookup says the runtime is not looked for.
class Runtime {
 public:
  using Lookup = std::function<zelmor_video_ndi::Search()>;
  Runtime() = default;
  explicit Runtime(std::shared_ptr<const Lookup> lookup) : lookup_(std::move(lookup)) {}
  // The hub's own: the runtime search with the `lib` of the settings in force.
  static Runtime machine();
  zelmor_api::video::NdiRuntime status() const;

 private:
  std::shared_ptr<const Lookup> lookup_;
};

// The names of the senders visible within `wait`, with a provider of its own.
ovanti_base::Result<std::vector<std::string>> list(const config::NdiConfig& table,
                                                   std::chrono::milliseconds wait);

}  // namespace zelmor::ndi
