// The hub's switches as a part: OSCQuery, video recording, the saved sample
// rate and the vibes and routing folders. It keeps no state of its own (the
// switches live in the running setup); each operation sets its field and
// commits, and its file is written back after the autosave delay. Defined
// in ops_setup.cpp. The NDI frame cap stays the store's: it applies the
// video again.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "ovanti-api/error.hpp"
#include "zelmor-api/state/patch.hpp"
#include "zelmor-api/state/recorder.hpp"

namespace zelmor::plane::parts {

class Commits;
class Running;
class Services;

class Settings {
 public:
  using Edited = std::expected<zelmor_api::state::StatePatch, ovanti_api::ApiError>;

  // The running setup the switches live in, the hosted services OSCQuery
  // runs on, and the commit.
  Settings(Running& core, Services& services, Commits& commits)
      : core_(core), services_(services), commits_(commits) {}

  // Each commits.
  Edited set_oscquery_enabled(bool on);
  Edited set_record_video(bool on);
  Edited set_record_video_cap(zelmor_api::state::VideoCap cap);
  // The rate saved for the next start; the running rate stays.
  Edited set_sample_rate(std::uint32_t rate);
  // Where vibes or routings live from the next start; none for the default.
  Edited set_vibes_folder(const std::optional<std::string>& path);
  Edited set_routing_folder(const std::optional<std::string>& path);
  // The first use of OSC turns OSCQuery on, unless the user said otherwise.
  // No commit.
  void osc_used();

 private:
  Running& core_;
  Services& services_;
  Commits& commits_;
};

}  // namespace zelmor::plane::parts
