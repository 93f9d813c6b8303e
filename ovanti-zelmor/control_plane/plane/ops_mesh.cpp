// The mesh as the control plane runs it: started from `[mesh]` when the
// plane is built and whenever the switch turns on, with the hub key made
// once and kept in the configuration; stopped with the switch, its
// admission files written first; invitations, joins and the other session
// changes, each answered with the mesh as it runs after it; `mesh_peers`,
// which says how the meshes run or why they do not; and Discord, which this
// hub cannot link to.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "ovanti-time/host_time.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/discord.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/mesh_band.hpp"
#include "ovanti-zelmor/control_plane/plane/mesh_signals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/mesh/join_link/join_link.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/setup/config/aside.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/writers/machine.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane {

namespace {

constexpr auto kUpkeep = std::chrono::milliseconds(100);
// What a session change leaves the mesh thread before the answer reads it.
constexpr auto kSettle = std::chrono::milliseconds(150);

// The seed as 64 lower-case hex digits, and back (either case).
std::string seed_hex(const zelmor_mesh::crypto::Seed& seed) { return zelmor_mesh::PeerId{seed}.to_hex(); }
std::optional<zelmor_mesh::crypto::Seed> seed_of(std::string_view text) {
  auto bytes = zelmor_mesh::PeerId::from_hex(text);
  if (!bytes) return std::nullopt;
  return bytes->bytes;
}

// `[mesh] name` trimmed, else the machine's name without its ".local"
// endings, else "zelmor".
std::string hub_name(std::string_view configured) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!configured.empty() && blank(configured.front())) configured.remove_prefix(1);
  while (!configured.empty() && blank(configured.back())) configured.remove_suffix(1);
  if (!configured.empty()) return std::string(configured);
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') return "zelmor";
  std::string_view host(buffer.data());
  while (host.ends_with(".local")) host.remove_suffix(6);
  return host.empty() ? "zelmor" : std::string(host);
}

// The ticket's part after its last "@", as the log names a joined ticket.
std::string_view ticket_tail(std::string_view ticket) {
  const auto at = ticket.rfind('@');
  return at == std::string_view::npos ? ticket : ticket.substr(at + 1);
}

// A set-aside row of a `[mesh]` or `[[mesh.more]]` entry the reading left out.
bool mesh_entry(const zelmor_api::state::SetAside& row) {
  return row.kind == zelmor_api::state::SetAsideKind::config && row.left_out() &&
         (row.why.starts_with("mesh.") || row.why.starts_with("[[mesh.more]]"));
}

// The `[mesh]` entries the configuration's reading left out, which the
// meshes run without (each key at its default), as the set-aside rows
// word them, and what was said of a key made in place of the file's; none
// when every entry read.
std::optional<std::string> left_out_keys(const std::vector<zelmor_api::state::SetAside>& aside,
                                         std::string_view key_error) {
  std::string whys;
  for (const zelmor_api::state::SetAside& row : aside)
    if (mesh_entry(row)) whys += (whys.empty() ? "" : "; ") + row.why;
  if (!whys.empty()) whys += ": the mesh runs with its default in its place";
  if (!key_error.empty()) whys += (whys.empty() ? "" : "; ") + std::string(key_error);
  if (whys.empty()) return std::nullopt;
  return whys;
}

// Why a `[mesh] key` is not a key, without the secret itself.
std::string not_a_key(std::string_view text) {
  const bool hex = std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  return hex ? fmt::format("mesh.key is not 64 hex digits: it has {}", text.size())
             : std::string("mesh.key is not 64 hex digits: it holds a character that is not one");
}

constexpr std::string_view kStartFix =
    "The mesh stays off until the entry is mended: mend it, then turn the Mesh switch off and on";

}  // namespace

// ---- the part ----

namespace parts {

Mesh::Mesh(Commits& commits, Running& core, const Link& link, const Senders& senders, MeshRows& rows,
           const Patches& patches, std::shared_ptr<mesh::Mesh> handle)
    : commits_(commits),
      core_(core),
      link_(link),
      senders_(senders),
      rows_(rows),
      patches_(patches),
      handle_(std::move(handle)) {}
Mesh::~Mesh() = default;

const std::shared_ptr<mesh::Mesh>& Mesh::handle() {
  if (!handle_) handle_ = mesh::Mesh::make_default();
  return handle_;
}

bool Mesh::runs() { return !handle()->meshes().empty(); }

void Mesh::forget() {
  kept_.clear();
  upkeep_at_.reset();
  save_failed_.clear();
  lead_.reset();
  handed_.reset();
  told_.reset();
  coming_.reset();
}

void Mesh::keep_admission(
    const std::function<std::optional<std::filesystem::path>(std::string_view)>& path_of) {
  for (const std::string& id : handle()->meshes()) {
    auto now = handle()->kept(id);
    if (!now) continue;
    auto held = kept_.find(id);
    if (held != kept_.end() && *now == held->second) continue;
    auto path = path_of(id);
    if (!path) return;
    if (auto saved = mesh::admission::save(*path, *now); !saved) {
      // Tried again every turn: said once, and again only when it says otherwise.
      std::string said = fmt::format("mesh {}: who may link here could not be kept in {}: {}", id, path->string(),
                                     saved.error().to_string());
      if (std::string& last = save_failed_[id]; last != said) {
        logger::warn(logs::mesh, "{}", said);
        last = std::move(said);
      }
      continue;
    }
    save_failed_.erase(id);
    if (held != kept_.end())
      for (const std::string& ticket : held->second.joined)
        if (std::find(now->joined.begin(), now->joined.end(), ticket) == now->joined.end())
          logger::info(logs::mesh, "mesh {}: a joined ticket no longer kept (refused, or revoked here): {}", id,
                       ticket_tail(ticket));
    kept_[id] = std::move(*now);
  }
}

bool Mesh::upkeep_due(Instant now) {
  if (upkeep_at_ && now < *upkeep_at_) return false;
  if (!runs()) return false;
  upkeep_at_ = now + kUpkeep;
  return true;
}

std::expected<zelmor_api::mesh::MeshPeers, std::string> Mesh::peers_of(std::optional<std::string_view> name,
                                                                       bool enabled) {
  using namespace zelmor_api::mesh;
  MeshPeers out;
  mesh::Mesh& h = *handle();
  if (!runs()) {
    if (start_error_)
      out.error = start_error_;
    else if (!enabled)
      out.error = std::string(mesh::kOff);
    return out;
  }
  auto id = h.mesh_id(name);
  if (!id) return std::unexpected(id.error());
  auto me = h.whoami(*id);
  if (!me) return out;
  const std::optional<mesh::Status> found = h.status_of(*id);
  const mesh::Status status = found.value_or(mesh::Status{});

  out.enabled = true;
  out.error = left_out_keys(core_.setup().set_aside, key_error_);
  if (reread_error_) out.error = *reread_error_ + (out.error ? "; " + *out.error : std::string());
  out.mesh = *id;
  out.meshes = h.meshes();
  out.id = me->key.segment();
  out.name = me->name;
  out.address = me->address;
  if (auto transport = h.transport(*id))
    out.transport = *transport == mesh::Transport::overlay ? "overlay" : "kelp";
  for (const mesh::PeerStatus& p : status.peers) {
    MeshPeer row;
    row.id = p.id.segment();
    row.name = p.name;
    row.edge = p.returns ? MeshEdge::return_ : MeshEdge::follow;
    if (p.rtt) row.rtt_ms = std::chrono::duration<double, std::milli>(*p.rtt).count();
    row.path = std::string(zelmor_mesh::path_name(static_cast<zelmor_mesh::Path>(p.path)));
    fill_peer_audio(row, p);
    show_signals(row, p);
    out.peers.push_back(row.finite());
  }
  for (const zelmor_mesh::stream::StreamDesc& own : status.published)
    out.published.push_back(mesh::stream_row(own));
  if (auto admitted = h.admission(*id)) {
    for (const auto& [session, token] : admitted->sessions) {
      // A band joined here is left with `mesh_leave`, not ended as an invitation.
      if (zelmor_mesh::band::joined_here(me->key, session)) continue;
      MeshSession row{session, 0};
      for (const auto& [peer, by] : admitted->peers)
        if (by == session) ++row.peers;
      out.sessions.push_back(std::move(row));
    }
    for (const zelmor_mesh::PeerId& key : admitted->barred) out.barred.push_back(key.segment());
  }
  using Keeping = zelmor_mesh::session::Keeping;
  for (const auto& [joined, keeping] : h.joined(*id)) {
    MeshJoined row;
    row.id = joined.peer.segment();
    row.name = joined.name;
    row.session = joined.session;
    row.linked = keeping && keeping->state == Keeping::State::Linked;
    row.stopped = keeping && keeping->state == Keeping::State::GaveUp;
    if (keeping && keeping->error) row.error = mesh::refusal(*keeping->error, joined.peer, me->key);
    out.joined.push_back(std::move(row));
  }
  for (const zelmor_mesh::session::Lost& lost : status.gone)
    out.gone.push_back(MeshGone{lost.key.segment(), lost.name, lost.since});
  show_beat(out, found ? &*found : nullptr);
  show_guarded(out, status);
  if (status.band) out.band = band_row(*status.band, me->key, status);
  return out.finite();
}

// ---- starting and stopping ----

namespace {

// A mesh's admission file beside the configuration; none without a file.
std::optional<std::filesystem::path> admission_path(const Running& core, std::string_view mesh_id) {
  if (!core.config() || core.config()->source == config::Source::BuiltIn || core.config()->path.empty())
    return std::nullopt;
  return mesh::admission::path_for(core.config()->path, mesh_id);
}

}  // namespace

zelmor_mesh::HubKey Mesh::key_for_start(bool building) {
  Running& core = core_;
  const std::optional<std::string> text = core.setup().mesh.key;
  if (text) {
    if (auto seed = seed_of(*text)) {
      // Another key than the one made in place of a mistyped one: its row goes.
      if (key_aside_ && (!replaced_key_ || *text != replaced_key_->second)) {
        std::erase(core.edit_setup().set_aside, *key_aside_);
        key_aside_.reset();
        key_error_.clear();
        replaced_key_.reset();
      }
      return zelmor_mesh::HubKey::from_seed(*seed);
    }
    if (replaced_key_ && replaced_key_->first == *text)
      if (auto seed = seed_of(replaced_key_->second)) return zelmor_mesh::HubKey::from_seed(*seed);
    logger::warn(logs::mesh, "mesh: [mesh] key is not 64 hex digits; a new key is made");
  }
  zelmor_mesh::HubKey key = zelmor_mesh::HubKey::generate();
  const std::string hex = seed_hex(key.seed());
  const std::optional<std::filesystem::path> file = core.config_path();
  if (text) {
    // The user's key is kept: the file as it was beside it before the new
    // key goes in; when no copy can be made, the file is left as it is and
    // the new key serves this run only.
    zelmor_api::state::SetAside row;
    row.kind = zelmor_api::state::SetAsideKind::config;
    row.why = not_a_key(*text);
    const std::string id = key.id().segment();
    std::expected<std::filesystem::path, std::string> copy = std::unexpected(std::string("no config file"));
    if (file) {
      auto kept = config::keep_before_repair(*file, std::chrono::system_clock::now());
      copy = kept ? std::expected<std::filesystem::path, std::string>(*kept)
                  : std::unexpected(kept.error().to_string());
    }
    row.path = file ? file->string() : std::string("the config");
    if (copy) {
      row.moved_to = copy->string();
      row.repaired = true;
      row.fix = fmt::format(
          "zelmor made a new key in its place and wrote it into the file: this hub's id is now {}, so the tickets it "
          "gave out before and its band's kept tickets no longer reach it. The file as it was is kept beside it: to "
          "have the old id back, copy its key into [mesh] key with all 64 hex digits, then turn the Mesh switch off "
          "and on",
          id);
      key_error_ = fmt::format("{}: the mesh runs with a new key in its place, so this hub's id is now {}; the "
                               "file as it was is kept in {}",
                               row.why, id, row.moved_to);
    } else {
      row.moved_to = row.path;
      row.fix = fmt::format(
          "zelmor made a new key for this run and left the file as it is ({}): this hub's id is {} until it quits, "
          "so tickets it gives out now stop reaching it then. Mend the key to 64 hex digits, then turn the Mesh "
          "switch off and on",
          copy.error(), id);
      key_error_ = fmt::format("{}: the mesh runs with a key made for this run in its place, so this hub's id is "
                               "{} until it quits; the file is left as it is",
                               row.why, id);
    }
    replaced_key_.emplace(*text, hex);
    if (key_aside_) std::erase(core.edit_setup().set_aside, *key_aside_);
    core.edit_setup().set_aside.push_back(row);
    key_aside_ = std::move(row);
    logger::warn(logs::mesh, "mesh: {}", key_error_);
    if (!copy) return key;
  }
  // Every later save of the configuration carries it.
  core.edit_setup().mesh.key = hex;
  if (!file) {
    logger::warn(logs::mesh, "mesh: no config file to keep the hub key in: this hub's id changes next run");
    return key;
  }
  // Once the plane runs, the next save writes it.
  if (!building) return key;
  const std::filesystem::path& path = *file;
  auto kept = [&]() -> std::expected<void, std::string> {
    auto text = read_text(path);
    if (!text) return std::unexpected(std::string("the file could not be read"));
    auto doc = ovanti_toml::parse(*text);
    if (!doc) return std::unexpected(doc.error().to_string());
    writers::edit_mesh(doc->root, core.setup().mesh.enabled, hex);
    if (auto written = config::write_atomic(path, doc->render()); !written)
      return std::unexpected(written.error().to_string());
    return {};
  }();
  if (kept)
    logger::info(logs::mesh, "mesh: a hub key made and kept in {}", path.string());
  else
    logger::warn(logs::mesh, "mesh: the hub key could not be kept in {}: {}", path.string(), kept.error());
  return key;
}

void Mesh::reread() {
  if (!reader_) return;
  auto read = reader_();
  if (!read) {
    reread_error_ = fmt::format("[mesh] was not read again, so the mesh runs as it read before: {}", read.error());
    logger::warn(logs::mesh, "mesh: {}", *reread_error_);
    return;
  }
  reread_error_.reset();
  config::MeshConfig mesh = std::move(read->mesh);
  mesh.enabled = core_.setup().mesh.enabled;
  // A key made here and not yet saved stays.
  if (!mesh.key) mesh.key = core_.setup().mesh.key;
  core_.edit_setup().mesh = std::move(mesh);
  auto& rows = core_.edit_setup().set_aside;
  std::erase_if(rows, [](const zelmor_api::state::SetAside& row) { return mesh_entry(row); });
  for (zelmor_api::state::SetAside& row : read->left_out)
    if (mesh_entry(row)) rows.push_back(std::move(row));
}

// Starts the meshes when `[mesh] enabled` is on and none runs: the hub
// key (made and kept when the configuration has none; `building`: the
// plane is being built, so the key is written into the file at once),
// the admission files, then the mesh service. A failure is logged and
// kept for `mesh_peers`.
void Mesh::start(bool building) {
  if (!core_.setup().mesh.enabled || runs()) return;
  set_start_error(std::nullopt);
  zelmor_mesh::HubKey key = key_for_start(building);
  std::string name = hub_name(core_.setup().mesh.name);

  // The mesh's first line: the hub's own beat from now, playing.
  const zelmor_api::state::LinkStatus beat = link_.now();
  ovanti_time::timeline::Segment first;
  first.time = ovanti_time::HostTime{ovanti_time::HostTime::now().nanos / 1000 * 1000};
  first.beat = 0;
  first.bpm = beat.bpm > 0 ? beat.bpm : ovanti_time::timeline::kDefaultBpm;
  first.playing = true;
  ovanti_time::timeline::Timeline timeline(first, beat.quantum > 0 ? beat.quantum : 4.0);

  // Each mesh's admission file, read before anything binds.
  std::map<std::string, mesh::admission::Kept> loaded;
  std::vector<std::string> unread;
  if (auto meshes = core_.setup().mesh.meshes()) {
    for (const config::MeshAt& at : *meshes) {
      auto path = admission_path(core_, at.id);
      if (!path) break;
      auto read = mesh::admission::load(*path);
      if (!read) {
        logger::warn(logs::mesh, "mesh {}: {} not read, nobody admitted or joined: {}", at.id, path->string(),
                     read.error().to_string());
        unread.push_back(at.id);
        continue;
      }
      loaded.emplace(at.id, std::move(*read));
    }
  }
  std::map<std::string, std::uint16_t> ports;
  std::map<std::string, zelmor_mesh::trust::Admission> admitted;
  for (const auto& [id, kept] : loaded) {
    if (kept.port) ports.emplace(id, *kept.port);
    admitted.emplace(id, kept.admission);
  }

  const auto& handle = this->handle();
  auto started = handle->start(core_.setup().mesh, key, std::move(name), timeline,
                               std::max<unsigned>(core_.setup().channels, 1), core_.setup().sample_rate,
                               ports, admitted);
  if (!started) {
    logger::warn(logs::mesh, "mesh: not started: {}", started.error());
    set_start_error(started.error());
    return;
  }
  for (auto& [id, kept] : loaded) {
    handle->restore(id, kept.admission);
    handle->rejoin(id, kept.joined);
    keep(id, std::move(kept));
  }
  // A file that did not read stays as it is until the admission changes.
  for (const std::string& id : unread)
    if (auto now = handle->kept(id)) keep(id, std::move(*now));
}

// Sets `[mesh] enabled` and starts or stops the meshes to match; the
// admission files are written before a stop.
void Mesh::follow_switch(bool on) {
  core_.edit_setup().mesh.enabled = on;
  if (on) {
    start();
    return;
  }
  if (runs()) {
    keep_admission();
    handle()->stop();
    forget();
    drop_rows();
    logger::info(logs::mesh, "mesh: stopped");
  }
  set_start_error(std::nullopt);
}

// The state's set-aside rows show why the meshes did not start, beside the
// configuration's entries that did not read.
void Mesh::set_start_error(std::optional<std::string> error) {
  auto& rows = core_.edit_setup().set_aside;
  if (start_aside_) std::erase(rows, *start_aside_);
  start_aside_.reset();
  start_error_ = std::move(error);
  if (!start_error_) return;
  zelmor_api::state::SetAside row;
  row.kind = zelmor_api::state::SetAsideKind::config;
  if (core_.config() && !core_.config()->path.empty()) row.path = core_.config()->path.string();
  row.moved_to = row.path;
  row.why = *start_error_;
  row.fix = std::string(kStartFix);
  rows.push_back(row);
  start_aside_ = std::move(row);
}

ApiError Mesh::refused(std::string why) {
  if (start_error_ && !runs()) return ApiError::failed(*start_error_);
  return ApiError::failed(std::move(why));
}

// Switches the mesh on (committed and saved) when it is off; refused
// with the start's error, or the mesh being off, when none runs.
std::expected<void, ApiError> Mesh::on_for_join() {
  if (!core_.setup().mesh.enabled) {
    logger::info(logs::mesh, "mesh: turned on to join a ticket");
    core_.edit_setup().mesh.enabled = true;
    reread();
    start();
    commits_.commit_touching(Touch::sync | Touch::files);
  }
  if (runs()) return {};
  return std::unexpected(ApiError::failed(start_error_.value_or(std::string(mesh::kOff))));
}

std::expected<StatePatch, ApiError> Mesh::set_enabled(bool on) {
  if (on && !runs()) reread();
  follow_switch(on);
  return commits_.commit_touching(Touch::sync | Touch::files);
}

// ---- who may link ----

// Writes each running mesh's admission file that changed.
void Mesh::keep_admission() {
  keep_admission([this](std::string_view id) { return admission_path(core_, id); });
}

std::expected<zelmor_api::mesh::MeshTicket, ApiError> Mesh::invite(
    const std::optional<std::string>& mesh, const std::optional<std::string>& session) {
  auto invited = handle()->invite(mesh, session);
  if (!invited) return std::unexpected(refused(invited.error()));
  keep_admission();
  return join_link::invite(invited->ticket, invited->session);
}

namespace {
std::expected<void, ApiError> kept_after(Mesh& part,
                                         const std::expected<zelmor_mesh::PeerId, std::string>& done) {
  if (!done) return std::unexpected(part.refused(done.error()));
  part.keep_admission();
  return {};
}
}  // namespace

std::expected<void, ApiError> Mesh::admit(const std::optional<std::string>& mesh, const std::string& peer) {
  return kept_after(*this, handle()->admit(mesh, peer));
}

std::expected<void, ApiError> Mesh::revoke(const std::optional<std::string>& mesh, const std::string& peer) {
  const auto revoked = handle()->revoke(mesh, peer);
  if (revoked) let_go(mesh, *revoked);
  return kept_after(*this, revoked);
}

std::expected<void, ApiError> Mesh::forget_peer(const std::optional<std::string>& mesh, const std::string& peer) {
  const auto forgot = handle()->forget(mesh, peer);
  if (!forgot) return std::unexpected(refused(forgot.error()));
  let_go(mesh, *forgot);
  return {};
}

std::expected<void, ApiError> Mesh::end(const std::optional<std::string>& mesh, const std::string& session) {
  auto ended = handle()->end(mesh, session);
  if (!ended) return std::unexpected(refused(ended.error()));
  keep_admission();
  return {};
}

// The answer after a change: the upkeep run now, then `peers`, or an
// empty record for a mesh that does not run.
zelmor_api::mesh::MeshPeers Mesh::joined(const std::optional<std::string>& mesh) {
  upkeep_now();
  keep_admission();
  tick(Clock::now());
  auto peers = peers_of(mesh, core_.setup().mesh.enabled);
  if (!peers) return zelmor_api::mesh::MeshPeers{};
  return std::move(*peers);
}

std::vector<std::string> Mesh::sessions() {
  std::vector<std::string> out;
  for (const std::string& id : handle()->meshes())
    if (auto admitted = handle()->admission(id))
      for (const auto& [session, token] : admitted->sessions) out.push_back(session);
  return out;
}

void Mesh::tick(Instant now) {
  if (!upkeep_due(now)) return;
  keep_admission();
  auto heard = link_.status();
  lead_from(heard ? std::optional(std::move(*heard)) : std::nullopt, ovanti_time::HostTime::now());
  for (link::LinkCmd& command : adopt(ovanti_time::HostTime::now()))
    (void)link_.send(senders_, std::move(command));
  // Every 250 ms while a mesh runs: the rows follow the meshes' statuses.
  if (rows_.due(now)) rows_from(handle()->statuses());
}

std::expected<zelmor_api::mesh::MeshPeers, ApiError> Mesh::peers(const std::optional<std::string>& mesh) {
  auto peers = peers_of(mesh, core_.setup().mesh.enabled);
  if (!peers) return std::unexpected(ApiError::invalid_params(peers.error()));
  rows_.name_inputs(*peers);
  return std::move(*peers);
}

}  // namespace parts

// ---- Discord ----

namespace discord {

const std::string_view kNotBuilt = "this hub is built without Discord sharing";

zelmor_api::discord::DiscordLink unavailable(std::optional<std::string_view> reason) {
  zelmor_api::discord::DiscordLink out;
  out.state = "unavailable";
  out.error = reason ? fmt::format("this zelmor can't link to Discord: {}", *reason)
                     : std::string("this zelmor can't link to Discord");
  return out;
}

std::optional<ApiError> share_refusal(bool linked, const std::vector<std::string>& invited, std::string_view session,
                                      std::string_view link) {
  if (!linked) return ApiError::failed(unavailable(kNotBuilt).error.value_or(""));
  if (std::find(invited.begin(), invited.end(), session) == invited.end())
    return ApiError::invalid_params(
        fmt::format("{} is not a session this zelmor invited for (mesh_invite)", ovanti_base::text::q(session)));
  auto read = join_link::read(link);
  if (!read || read->session != session)
    return ApiError::invalid_params("the link is not this session's join link (mesh_invite's link)");
  return std::nullopt;
}

}  // namespace discord

// ---- the operations ----

namespace {

using zelmor_api::mesh::MeshPeers;

// A session change under the lock, then the answer read under it again,
// after the settling wait without it when `settle`.
template <class Change>
std::expected<MeshPeers, ApiError> changed(Exec& exec, const std::optional<std::string>& mesh, bool settle,
                                           Change change) {
  if (auto done = change(exec.lock().store); !done) return std::unexpected(done.error());
  if (settle) std::this_thread::sleep_for(kSettle);
  return exec.lock()->mesh().joined(mesh);
}

// Re-publishing waits on the mesh thread through a copy of the handle, the
// store's lock not held; the answer is the mesh the stream went into.
template <class Params, class Change>
std::expected<MeshPeers, ApiError> passed_on(Exec& exec, const Params& p, Change change) {
  std::shared_ptr<mesh::Mesh> handle = exec.lock()->mesh().handle();
  if (auto done = change(*handle, p); !done)
    return std::unexpected(exec.lock()->mesh().refused(done.error()));
  std::this_thread::sleep_for(kSettle);
  return exec.lock()->mesh().joined(p.to_mesh);
}

}  // namespace

std::expected<MeshPeers, ApiError> ops::mesh_join(Exec& exec, zelmor_api::ZelmorApiMeshJoinParams p) {
  const std::string_view trimmed = ovanti_base::text::trim_white_space(p.ticket);
  // Refused before the mesh is turned on for it.
  if (trimmed.empty())
    return std::unexpected(ApiError::invalid_params(std::string(zelmor_mesh::kEmptyTicket)));
  const std::string ticket = join_link::link_ticket(trimmed).value_or(std::string(trimmed));
  std::shared_ptr<mesh::Mesh> handle;
  {
    auto held = exec.lock();
    if (auto on = held->mesh().on_for_join(); !on) return std::unexpected(on.error());
    handle = held->mesh().handle();
  }
  std::optional<std::string> mesh = p.mesh;
  if (auto chosen = handle->mesh_for(mesh, ticket)) mesh = std::move(*chosen);
  // A hub plays in one band at a time: joining another leaves the one it
  // is in, whose members are told, and the answer says so.
  std::optional<zelmor_api::mesh::MeshBand> before = exec.lock()->mesh().joined(mesh).band;
  if (auto joined = handle->join(mesh, ticket); !joined)
    return std::unexpected(ApiError::failed(joined.error()));
  std::this_thread::sleep_for(kSettle);
  MeshPeers out = exec.lock()->mesh().joined(mesh);
  if (before && (!out.band || out.band->name != before->name)) {
    const std::size_t others = before->members.empty() ? 0 : before->members.size() - 1;
    out.left = fmt::format("left the band {} for this one: its {} other member{} were told", ovanti_base::text::q(before->name),
                           others, others == 1 ? "" : "s");
    logger::info(logs::mesh, "mesh {}: {}", out.mesh, *out.left);
  }
  return out;
}

std::expected<MeshPeers, ApiError> ops::mesh_republish(Exec& exec,
                                                       zelmor_api::ZelmorApiMeshRepublishParams p) {
  return passed_on(exec, p, [](mesh::Mesh& m, const auto& q) {
    auto done = m.republish(q.from_mesh, q.peer, q.stream, q.to_mesh);
    return done ? std::expected<void, std::string>() : std::unexpected(std::move(done.error()));
  });
}

std::expected<MeshPeers, ApiError> ops::mesh_unpublish(Exec& exec,
                                                       zelmor_api::ZelmorApiMeshUnpublishParams p) {
  return passed_on(exec, p, [](mesh::Mesh& m, const auto& q) {
    return m.unpublish(q.from_mesh, q.peer, q.stream, q.to_mesh);
  });
}

std::expected<MeshPeers, ApiError> ops::mesh_admit(Exec& exec, zelmor_api::ZelmorApiMeshAdmitParams p) {
  return changed(exec, p.mesh, false, [&p](Store& s) { return s.mesh().admit(p.mesh, p.peer); });
}

std::expected<MeshPeers, ApiError> ops::mesh_revoke(Exec& exec, zelmor_api::ZelmorApiMeshRevokeParams p) {
  return changed(exec, p.mesh, true, [&p](Store& s) { return s.mesh().revoke(p.mesh, p.peer); });
}

std::expected<MeshPeers, ApiError> ops::mesh_forget(Exec& exec, zelmor_api::ZelmorApiMeshForgetParams p) {
  return changed(exec, p.mesh, true, [&p](Store& s) { return s.mesh().forget_peer(p.mesh, p.peer); });
}

// No Discord link is told the session ended: this hub has none.
std::expected<MeshPeers, ApiError> ops::mesh_end(Exec& exec, zelmor_api::ZelmorApiMeshEndParams p) {
  return changed(exec, p.mesh, true, [&p](Store& s) { return s.mesh().end(p.mesh, p.session); });
}

std::expected<zelmor_api::discord::DiscordLink, ApiError> ops::discord_status(
    Exec&, zelmor_api::ZelmorApiDiscordStatusParams) {
  return discord::unavailable(discord::kNotBuilt);
}

std::expected<zelmor_api::discord::DiscordLink, ApiError> ops::discord_link(
    Exec&, zelmor_api::ZelmorApiDiscordLinkParams) {
  return std::unexpected(ApiError::failed(discord::unavailable(discord::kNotBuilt).error.value_or("")));
}

std::expected<zelmor_api::discord::DiscordLink, ApiError> ops::discord_unlink(
    Exec&, zelmor_api::ZelmorApiDiscordUnlinkParams) {
  return discord::unavailable(discord::kNotBuilt);
}

std::expected<zelmor_api::discord::DiscordLink, ApiError> ops::discord_share(
    Exec& exec, zelmor_api::ZelmorApiDiscordShareParams p) {
  const std::vector<std::string> invited = exec.lock()->mesh().sessions();
  // The hub has no Discord link to share with, so the first check refuses.
  if (auto refused = discord::share_refusal(false, invited, p.session, p.link))
    return std::unexpected(*refused);
  return discord::unavailable(discord::kNotBuilt);
}

}  // namespace zelmor::plane
