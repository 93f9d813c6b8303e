// The mesh part of the store: the shared handle on the hub's meshes, why
// the last start failed, each mesh's admission as its file last held it and
// the upkeep's deadlines. Which meshes run and how is the mesh service's;
// this part keeps the plane's side of it: starting and stopping with
// `[mesh] enabled`, the session changes, the upkeep and `mesh_peers`, and
// the peers' audio as input rows (`MeshRows`). Defined in ops_mesh.cpp and
// ops_mesh_rows.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <expected>

#include "ovanti-api/error.hpp"
#include "ovanti-time/timeline.hpp"
#include "ovanti-zelmor/beat/link/commands.hpp"
#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "ovanti-zelmor/mesh/service/admission.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "zelmor-mesh/lib.hpp"
#include "zelmor-api/mesh/status.hpp"
#include "zelmor-api/mesh/tickets.hpp"
#include "zelmor-api/state/files.hpp"
#include "zelmor-api/state/link.hpp"
#include "zelmor-api/state/patch.hpp"

namespace zelmor::mesh {
class Mesh;
struct Status;
}

namespace ovanti_mix {
class AudioLink;
}

namespace zelmor::plane::parts {

class Commits;
class Link;
class MeshRows;
class Patches;
class Running;
class Senders;

class Mesh {
 public:
  // The mesh commits through `commits`, keeps `[mesh]` in the running core
  // and the peers' rows among its hubs, and reads the beat and the state.
  // `handle`: the hub's one handle; none: one is made when first asked for
  // (a store built without a hub around it).
  Mesh(Commits& commits, Running& core, const Link& link, const Senders& senders, MeshRows& rows,
       const Patches& patches, std::shared_ptr<mesh::Mesh> handle = nullptr);
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;
  ~Mesh();
  // The hub's handle in place of the one made on demand.
  void set_handle(std::shared_ptr<mesh::Mesh> handle) { handle_ = std::move(handle); }
  // The audio engine whose program delay `mesh_peers` tells.
  void set_audio(std::shared_ptr<const ovanti_mix::AudioLink> audio) { audio_ = std::move(audio); }

  // ---- starting and stopping ----
  // Starts the meshes when `[mesh] enabled` is on and none runs.
  void start(bool building = false);
  // Sets `[mesh] enabled` and starts or stops the meshes to match.
  void follow_switch(bool on);
  // Switches the mesh on when it is off; refused when none runs then.
  std::expected<void, ovanti_api::ApiError> on_for_join();
  // A side action: the switch, committed and saved. Turned on, it reads
  // `[mesh]` again from the configuration file first, so that an entry
  // mended there takes.
  std::expected<zelmor_api::state::StatePatch, ovanti_api::ApiError> set_enabled(bool on);
  // `[mesh]` (and `[[mesh.more]]`) as the configuration file reads now,
  // with the set-aside rows of its entries that do not read; or why the
  // file does not read.
  struct Reread {
    config::MeshConfig mesh;
    std::vector<zelmor_api::state::SetAside> left_out;
  };
  using Reader = std::function<std::expected<Reread, std::string>()>;
  void set_reader(Reader reader) { reader_ = std::move(reader); }

  // ---- who may link ----
  // A ticket and its join link; the admission file kept after it.
  std::expected<zelmor_api::mesh::MeshTicket, ovanti_api::ApiError> invite(
      const std::optional<std::string>& mesh, const std::optional<std::string>& session);
  // Writes each running mesh's admission file (beside the configuration) that changed.
  void keep_admission();
  // The session changes: the mesh service's, the admission files kept after.
  std::expected<void, ovanti_api::ApiError> admit(const std::optional<std::string>& mesh,
                                                  const std::string& peer);
  std::expected<void, ovanti_api::ApiError> revoke(const std::optional<std::string>& mesh,
                                                   const std::string& peer);
  // `mesh_forget`: a hub this one gave up on is forgotten.
  std::expected<void, ovanti_api::ApiError> forget_peer(const std::optional<std::string>& mesh,
                                                        const std::string& peer);
  std::expected<void, ovanti_api::ApiError> end(const std::optional<std::string>& mesh,
                                                const std::string& session);
  // The answer after a change: the upkeep run now, then `peers`.
  zelmor_api::mesh::MeshPeers joined(const std::optional<std::string>& mesh);
  // The sessions every running mesh invited for, the first mesh's first.
  std::vector<std::string> sessions();
  // The upkeep on every turn: the admission files every 100 ms, the rows every 250 ms.
  void tick(Instant now);
  // What `mesh_peers` answers, with the rows' hub names.
  std::expected<zelmor_api::mesh::MeshPeers, ovanti_api::ApiError> peers(
      const std::optional<std::string>& mesh);

  // ---- the peers' audio as input rows (ops_mesh_rows.cpp) ----
  // The rows step given the statuses: committed only when the rows change.
  void rows_from(const std::vector<mesh::Status>& statuses);
  // The meshes stopped: their hubs leave (the caller commits).
  void drop_rows();
  // A hub barred or forgotten: its rows' kept names go, and the state
  // says so.
  void let_go(const std::optional<std::string>& mesh, const zelmor_mesh::PeerId& peer);

  // The shared handle, for the calls that run without the store's lock too.
  const std::shared_ptr<mesh::Mesh>& handle();
  // Whether a mesh runs, read under the mesh's own lock.
  bool runs();

  // Why the last start failed, with its causes; none after a good one.
  // The state's set-aside rows carry it while it lasts.
  const std::optional<std::string>& start_error() const { return start_error_; }
  void set_start_error(std::optional<std::string> error);
  // A mesh operation's refusal: while the meshes are off after a failed
  // start, why they did not start in place of the service's "the mesh is
  // off" (the switch is on).
  ovanti_api::ApiError refused(std::string why);

  // A mesh's admission as its file holds it now.
  void keep(const std::string& mesh, mesh::admission::Kept kept) { kept_[mesh] = std::move(kept); }
  // The meshes stopped: nothing kept, the upkeep due at once after the next start.
  void forget();

  // Saves each running mesh's admission that differs from the one kept;
  // `path_of` gives a mesh's file (none: no file, nothing is saved). A
  // failing write is logged once, and again only when its error changes.
  void keep_admission(const std::function<std::optional<std::filesystem::path>(std::string_view)>& path_of);

  // The upkeep's admission step: whether it is due at `now` while a mesh
  // runs, its next deadline set when it is.
  bool upkeep_due(Instant now);
  // The next upkeep deadline, for the plane's wait; none while none is set.
  std::optional<Instant> due() const { return upkeep_at_; }
  // The upkeep due at once, whatever its deadline.
  void upkeep_now() { upkeep_at_.reset(); }

  // What `mesh_peers` answers of `mesh` (none: the first); `enabled`: the
  // switch. Refused for a mesh that does not run.
  std::expected<zelmor_api::mesh::MeshPeers, std::string> peers_of(std::optional<std::string_view> mesh, bool enabled);

  // The upkeep's lead step (ops_mesh_beat.cpp): the hub's beat as Link last
  // reported it becomes the band's line, handed to the mesh only when it
  // moved; none reported: nothing is led. `now`: the host clock.
  void lead_from(const std::optional<zelmor_api::state::LinkStatus>& snapshot, ovanti_time::HostTime now);
  // Where this hub leads with its own beat: a change a peer proposed that is
  // now in force on the band's line, as the commands that bring the hub's
  // own beat onto it (none: nothing to adopt). Until Link reports from after
  // it, the hub's beat is not led again, so that the older report does not
  // undo it. Nothing is taken up from a status that does not yet hold the
  // line last led, nor while Link has not reported since it was last told
  // to move the hub's beat (`told`): the band's line then predates the
  // hub's own change, and taking it up would undo that change.
  std::vector<link::LinkCmd> adopt(ovanti_time::HostTime now);
  // A tempo set on this hub while it leads a band with its own beat: asked
  // of the band, which lays it on a coming bar line that every hub hears of
  // first, and the hub's own beat takes it there (`adopt`). False where
  // the hub leads no band, follows one, or plays a Link session's beat:
  // the tempo then goes to Link as it is.
  bool ask_tempo(double bpm);
  // Link was sent a command that moves the hub's beat at `at`.
  void told(ovanti_time::HostTime at) { told_ = at; }
  // The line last handed over; none before the first, and after `forget`.
  const std::optional<ovanti_time::timeline::Timeline>& lead_line() const { return lead_; }

 private:
  // `mesh_peers`' beat, delay and bridge fields of one mesh's status (none:
  // the mesh published none yet), and the clock the hub follows.
  void show_beat(zelmor_api::mesh::MeshPeers& out, const mesh::Status* status);
  // Takes `[mesh]` from the file as it reads now, the switch and a key
  // this hub made kept; its entries' set-aside rows replace the old ones.
  void reread();
  // The hub key for a start: `[mesh] key`, else one made (and kept in the
  // configuration; `building`: written into the file at once). A key that
  // is not 64 hex digits is not lost: the file as it was is kept beside
  // it first, and the set-aside rows say so.
  zelmor_mesh::HubKey key_for_start(bool building);

  Commits& commits_;
  Running& core_;
  const Link& link_;
  const Senders& senders_;
  MeshRows& rows_;
  const Patches& patches_;

  std::shared_ptr<mesh::Mesh> handle_;
  std::shared_ptr<const ovanti_mix::AudioLink> audio_;
  std::optional<std::string> start_error_;
  // The set-aside row that shows `start_error_` in the state.
  std::optional<zelmor_api::state::SetAside> start_aside_;
  Reader reader_;
  // Why the switch last could not read `[mesh]` again; `mesh_peers`' error
  // says it until a reading succeeds.
  std::optional<std::string> reread_error_;
  // A `[mesh] key` that was not 64 hex digits and the key made in its
  // place (hex), kept while the hub runs so that a start reads the same.
  std::optional<std::pair<std::string, std::string>> replaced_key_;
  // The set-aside row that says so, until a start runs another key.
  std::optional<zelmor_api::state::SetAside> key_aside_;
  // What `mesh_peers`' error says of it while the row lasts.
  std::string key_error_;
  std::map<std::string, mesh::admission::Kept> kept_;
  std::optional<Instant> upkeep_at_;
  // By mesh: the error of its last failing admission write, logged when it changes.
  std::map<std::string, std::string> save_failed_;
  std::optional<ovanti_time::timeline::Timeline> lead_;
  std::optional<ovanti_time::HostTime> adopted_at_;
  // The band's coming segment last handed to the hub's own beat.
  std::optional<ovanti_time::timeline::Segment> coming_;
  // Where the line last handed to the mesh begins.
  std::optional<ovanti_time::HostTime> handed_;
  // When Link was last told to move the hub's beat, until it reports since.
  std::optional<ovanti_time::HostTime> told_;
};

}  // namespace zelmor::plane::parts
