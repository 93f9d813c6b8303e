/*
 * Holds the hub's live settings and publishes changes to them as numbered patches of one JSON
 * state. A request enters through Exec::execute, which captures the document, opens an edit and
 * dispatches to a Store operation; the operation changes sync_ or gains_ and calls
 * commit_touching. That compares a fresh projection with state_, records the difference under the
 * next rev and sets the time for an autosave. Back in execute, the difference from the captured
 * document goes to the history and a successful request to the journal. tick() does the timed
 * work: worker answers, the delayed save with its retries, and the check for files changed on
 * disk.
 */
#include "ovanti-zelmor/plane/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "ovanti-base/text.hpp"
#include "ovanti-record/json.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/logger/logger.hpp"
#include "ovanti-zelmor/plane/exec_run.hpp"
#include "ovanti-zelmor/save/save.hpp"
#include "zelmor-api/dispatch.hpp"
#include "zelmor-api/history/labels.hpp"

namespace zelmor::plane {
namespace {

constexpr std::string_view target = "plane::store";
using zelmor_api::history::OperationClass;

// These two sources are the ones the store may write to; config_writable() and the journal's place
// both rest on this test.
bool from_user(const config::ConfigFile& file) {
  return file.source == config::Source::CommandLine || file.source == config::Source::User;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto text = save::read_all(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The owner of a state path: the file an edit of it is written to.
Owner owner_of(std::string_view path) {
  // The first part of the path decides. A path without a slash is taken whole, because find then
  // returns npos.
  const std::string_view first = path.substr(0, path.find('/'));
  if (first == "signal_delay_ms" || first == "device_delay_ms" || first == "mixes")
    return Owner::configuration;
  // ---- setup operations ----
  if (first == "destinations") return Owner::outputs_file;
  if (first == "inputs" || first == "ndi_max_fps") return Owner::inputs_file;
  if (first == "oscquery" || first == "api" || first == "record" || first == "audio_rate" ||
      first == "buffer_frames")
    return Owner::configuration;
  // ---- end of the setup operations ----
  return Owner::nobody;
}

// Compares top-level keys and stores whole values, with null standing for a missing key. From {a:
// 1, b: 2} to {a: 3, c: 4} it gives a 1 to 3, c null to 4 and b 2 to null.
std::vector<DocOp> doc_diff(const Json& before, const Json& after) {
  std::vector<DocOp> ops;
  for (auto it = after.begin(); it != after.end(); ++it) {
    const Json old = before.contains(it.key()) ? before.at(it.key()) : Json();
    if (old != it.value()) ops.push_back({it.key(), old, it.value()});
  }
  for (auto it = before.begin(); it != before.end(); ++it)
    if (!after.contains(it.key())) ops.push_back({it.key(), it.value(), Json()});
  return ops;
}

// Appends one line to the journal, creating the file owner-only; an existing
// file is made owner-only too, since requests may name private settings.
std::expected<void, std::string> append_line(const std::filesystem::path& path, const std::string& line) {
  // The mode given here counts only when the file is created, which is why fchmod follows for one
  // that exists. O_APPEND places each write at the end of the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  (void)::fchmod(fd, 0600);
  std::string text = line + "\n";
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is tried again.
    const ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may set errno itself.
      const std::string why = std::strerror(errno);
      ::close(fd);
      return std::unexpected(why);
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

}  // namespace

// Replaces the value of key under mesh in the parsed document and renders it again. execute passes
// a Reload request's configuration through here before the request is kept in the journal.
std::string redact_secrets(std::string_view config_text) {
  auto doc = ovanti_toml::parse(config_text);
  if (!doc) return std::string(config_text);
  ovanti_toml::Item* mesh = doc->root.get("mesh");
  ovanti_toml::Table* table = mesh != nullptr ? mesh->any_table() : nullptr;
  if (table == nullptr || table->get("key") == nullptr) return std::string(config_text);
  save::set_value(*table, "key", ovanti_toml::Value(std::string(kRedacted)));
  return doc->render();
}

Setup Setup::from_config(const config::Config& config) {
  return Setup{config};
}

std::unique_ptr<Store> Store::make(StoreInit init) {
  std::unique_ptr<Store> store(new Store());
  Store& s = *store;
  s.setup_ = std::move(init.setup);
  s.sync_ = std::move(init.sync);
  // Read from the store's own setup_, since init.setup has been moved from.
  for (const config::MixConfig& mix : s.setup_.config.mix) s.gains_[mix.name] = mix.gains;
  s.config_ = std::move(init.config);
  s.router_tx_ = std::move(init.router_tx);
  if (s.config_ && from_user(*s.config_)) s.journal_file_ = s.config_->path.parent_path() / "journal.jsonl";
  if (s.config_ && s.config_->source != config::Source::BuiltIn)
    s.watch_[0] = Watched{s.config_->path, read_text(s.config_->path), false};
  s.setup_start();
  // Comes after setup_start(), which fills the file memory and the watch slots that the projection
  // reads. The first state gets rev 0 without a patch, so the first recorded change is rev 1.
  s.state_ = s.project();
  s.state_["rev"] = 0;
  return store;
}

std::uint64_t Store::rev() const {
  // Gives 0 while state_ is not yet an object, as during the first projection in make().
  return state_.is_object() ? state_.value("rev", std::uint64_t{0}) : 0;
}

bool Store::config_writable() const {
  return config_ && from_user(*config_);
}

// ---- documents and history ----

Json Store::capture() const {
  // Builds the document that undo entries are compared on: the two delays and the gains. Other
  // settings are not in it, so changing them alone gives no difference and no history entry.
  Json gains = Json::object();
  for (const auto& [mix, by_channel] : gains_) {
    Json row = Json::object();
    // A float fits a double exactly, so an unchanged gain compares equal and apply() gets the same
    // float back.
    for (const auto& [channel, gain] : by_channel) row[channel] = static_cast<double>(gain);
    gains[mix] = std::move(row);
  }
  return Json{{"signal_delay_ms", sync_.signal_delay_ms},
              {"device_delay_ms", sync_.device_delay_ms},
              {"gains", gains}};
}

void Store::apply(const DocOp& op) {
  if (op.key == "signal_delay_ms") sync_.signal_delay_ms = op.after.get<std::uint32_t>();
  if (op.key == "device_delay_ms") sync_.device_delay_ms = op.after.get<std::uint32_t>();
  if (op.key == "gains") {
    // The operation carries the whole gains map, so the old one is cleared first; otherwise a
    // channel missing from the new map would keep its gain.
    gains_.clear();
    for (auto mix = op.after.begin(); mix != op.after.end(); ++mix)
      for (auto ch = mix->begin(); ch != mix->end(); ++ch) gains_[mix.key()][ch.key()] = ch->get<float>();
  }
}

void Store::push(OpenEdit edit, const Json&, std::vector<DocOp> ops) {
  history_.push(Edit{std::move(edit.label), edit.author, edit.vibe_alias.value_or(""), std::move(ops)});
}

zelmor_api::history::HistoryList Store::history_list() const {
  zelmor_api::history::HistoryList list;
  list.at = history_.current();
  for (std::uint64_t id = history_.first_id(); id < history_.end_id(); ++id) {
    const auto* node = history_.node(id);
    // Nodes without a transaction have no label or author to show and are left out; a node without
    // a parent is listed with parent 0.
    if (node == nullptr || !node->tx) continue;
    list.entries.push_back({id, node->parent.value_or(0), node->tx->name, node->tx->author, node->tx->vibe});
  }
  return list;
}

// ---- the state projection ----

zelmor_api::state::HubState Store::hub_state() const {
  namespace st = zelmor_api::state;
  st::HubState h;
  h.rev = rev();
  h.signal_delay_ms = sync_.signal_delay_ms;
  h.device_delay_ms = sync_.device_delay_ms;
  for (const auto& [mix, by_channel] : gains_) {
    st::Mix m;
    m.name = mix;
    for (const auto& [channel, gain] : by_channel) m.gains.push_back(st::MixGain{channel, gain, false});
    h.mixes.push_back(std::move(m));
  }
  // History and disk notes are read from the last published state, not worked out again, so they
  // match the rev given above.
  if (auto history = ovanti_record::from_json<zelmor_api::history::HistoryState>(state_.at("history")))
    h.history = std::move(*history);
  // The watched files in the order of `DiskFile`.
  static constexpr std::array<st::DiskFile, 5> kinds{st::DiskFile::config, st::DiskFile::vibe,
                                                     st::DiskFile::routing, st::DiskFile::inputs,
                                                     st::DiskFile::outputs};
  for (const Json& row : state_.at("changed_on_disk")) {
    for (std::size_t i = 0; i < watch_.size(); ++i) {
      // A disk row doesn't say which kind of file it is. Its path is matched against the watch
      // slots, and the slot number picks the kind.
      if (watch_[i] && watch_[i]->path.string() == row.at("path").get<std::string>()) {
        h.changed_on_disk.push_back(st::DiskChange{kinds[i], row.at("path").get<std::string>(),
                                                   row.at("message").get<std::string>()});
      }
    }
  }
  setup_state(h);
  h.derive();
  return h;
}

Json Store::project() const {
  Json mixes = Json::array();
  for (const auto& [mix, by_channel] : gains_) {
    Json gains = Json::array();
    for (const auto& [channel, gain] : by_channel)
      gains.push_back({{"id", channel}, {"gain", static_cast<double>(gain)}});
    mixes.push_back({{"name", mix}, {"gains", std::move(gains)}});
  }

  Json history = Json::object();
  // While an edit is open but not yet pushed, the history is shown as it will be after the push:
  // end_id() as the position and the edit's label as undo. The patch sent out during the operation
  // is then already right. This depends on open_edit->ops being up to date, which commit_touching
  // sees to first.
  if (open_edit && !open_edit->gesture && !open_edit->ops.empty()) {
    history["at"] = history_.end_id();
    history["undo"] = open_edit->label;
  } else {
    history["at"] = history_.current();
    // Climbs from the current node to the nearest one with a transaction; that is the entry an
    // undo would name.
    for (std::optional<std::uint64_t> id = history_.current(); id;) {
      const auto* node = history_.node(*id);
      if (node == nullptr) break;
      if (node->tx) {
        history["undo"] = node->tx->name;
        break;
      }
      id = node->parent;
    }
    if (auto redo = history_.redo_labels(); !redo.empty()) history["redo"] = redo.front();
    if (open_edit && open_edit->gesture) history["gesture"] = open_edit->label;
  }

  Json layers = Json::array();
  layers.push_back({{"name", "inputs"}, {"dirty", machine_dirty_[1]}, {"autosave", false}});
  layers.push_back({{"name", "outputs"}, {"dirty", machine_dirty_[2]}, {"autosave", false}});

  static constexpr std::array<std::string_view, 5> what{"configuration", "vibe", "routing", "inputs file",
                                                        "outputs file"};
  Json disk = Json::array();
  for (std::size_t i = 0; i < watch_.size(); ++i) {
    if (!watch_[i] || !watch_[i]->changed) continue;
    const std::string file = watch_[i]->path.filename().string();
    const std::string message = i == 0 ? "configuration " + file + " changed on disk"
                                       : std::string(what[i]) + " " + file + " changed on disk";
    disk.push_back({{"file", file.empty() ? watch_[i]->path.string() : file},
                    {"path", watch_[i]->path.string()},
                    {"message", message}});
  }

  // Carries the present rev, so the comparison with state_ finds no change in it; record() puts in
  // the next number.
  Json next{{"rev", rev()},
            {"signal_delay_ms", sync_.signal_delay_ms},
            {"device_delay_ms", sync_.device_delay_ms},
            {"mixes", std::move(mixes)},
            {"history", std::move(history)},
            {"layers", std::move(layers)},
            {"changed_on_disk", std::move(disk)}};
  if (save_failed_) next["save_failed"] = *save_failed_;
  setup_project(next);
  return next;
}

// ---- commit and change patches ----

bool Store::touched(Owner owner, const std::vector<PathValue>& changes) const {
  return std::any_of(changes.begin(), changes.end(),
                     [&](const PathValue& c) { return owner_of(c.path) == owner; });
}

// Publishes what changed since the last commit. touch_sync sets the touched mark and sends the
// sync state to the router, touch_files marks the changed machine files as dirty, and
// touch_all_files counts files as hit without a changed path. With all three false it still
// compares and publishes, which serves notices such as a failed save.
StatePatch Store::commit_touching(bool touch_sync, bool touch_files, bool touch_all_files) {
  // Must come before project(), which shows the open edit as the undo entry only when its ops are
  // not empty.
  if (open_edit) open_edit->ops = doc_diff(open_edit->before, capture());
  Json next = project();
  std::vector<PathValue> changes;
  zelmor_api::state::walk("", state_, next, changes);

  std::array<bool, 5> hit{};
  // The index is the number of the Owner, and machine_dirty_ and machine_armed_ use the same one:
  // 1 for the inputs file, 2 for the outputs file.
  for (std::size_t i = 0; i < hit.size(); ++i)
    hit[i] = (touch_all_files && i < 4) || touched(static_cast<Owner>(i), changes);
  if (touch_files && open_edit) {
    open_edit->touched_inputs |= hit[1];
    open_edit->touched_outputs |= hit[2];
  }
  if (touch_files && !history_moving) {
    bool marked = false;
    for (std::size_t i : {1, 2}) {
      if (hit[i] && !machine_dirty_[i]) {
        machine_dirty_[i] = true;
        marked = true;
      }
    }
    if (marked) {
      // The dirty marks are part of the state, so setting one makes the projection above out of
      // date; both it and the changes are worked out again.
      next = project();
      changes.clear();
      zelmor_api::state::walk("", state_, next, changes);
    }
  }
  if (touch_sync) touched_flag_ = true;
  // With nothing changed, the rev stays, no patch is queued and the router gets no message.
  if (changes.empty()) return StatePatch{rev(), {}, {}};

  StatePatch patch = record(std::move(next), std::move(changes));
  if (touch_sync && router_tx_)
    (void)router_tx_.send(hub::command::Sync{std::make_shared<const hub::SyncState>(sync_)});

  if ((touch_files || hit[0] || hit[1] || hit[2] || hit[3]) && (hit[0] || hit[1] || hit[2]) &&
      config_writable()) {
    // Each further change moves the time out again, so a run of quick edits is saved once,
    // kAutosaveDelay after the last of them. The armed marks add up until flush_config clears
    // them.
    config_due_ = clock() + kAutosaveDelay;
    for (std::size_t i = 0; i < 3; ++i) machine_armed_[i] = machine_armed_[i] || hit[i];
  }
  return patch;
}

StatePatch Store::record(Json next, std::vector<PathValue> changes) {
  // Worked out while state_ is still the old one; after the swap below, rev() gives the new
  // number. From rev 7, both the state and the patch become 8.
  next["rev"] = rev() + 1;
  state_ = std::move(next);
  StatePatch patch{rev(), std::move(changes), {}};
  if (patch_ring_.size() >= kPatchRing) patch_ring_.pop_front();
  patch_ring_.push_back(patch);
  page_queue_.push_back(patch);
  return patch;
}

Changes Store::changes_since(std::optional<std::uint64_t> cursor) const {
  const std::uint64_t now = rev();
  if (!cursor || *cursor == now) return Changes{now, {}, false};
  if (*cursor > now) return Changes{now, {}, true};
  auto first = std::find_if(patch_ring_.begin(), patch_ring_.end(),
                            [&](const StatePatch& p) { return p.rev > *cursor; });
  // The ring must go on right after the cursor. With patches 5 to 9 held, cursor 6 gets 7, 8 and
  // 9, and cursor 4 gets all five; cursor 3 finds 5 where 4 is needed, so it gets no patches and
  // true in the last field, as does a cursor ahead of the present rev.
  if (first == patch_ring_.end() || first->rev != *cursor + 1) return Changes{now, {}, true};
  return Changes{now, std::vector<StatePatch>(first, patch_ring_.end()), false};
}

std::vector<StatePatch> Store::take_page_queue() {
  // Leaves the queue empty, so a patch is handed out once.
  return std::exchange(page_queue_, {});
}

// ---- timed work ----

std::expected<std::uint32_t, ApiError> Store::delay(std::uint32_t ms) {
  if (ms <= kMaxDelayMs) return ms;
  return std::unexpected(ApiError::invalid_params(std::to_string(ms) + " ms is more than the " +
                                                  std::to_string(kMaxDelayMs) + " ms a delay may be"));
}

void Store::realised() {
  for (Realiser::Answer& answer : worker_.arrived()) {
    // Caught per answer, so one that throws doesn't keep the later ones from running.
    try {
      answer(*this);
    } catch (const std::exception& e) {
      logger::error(target, "a worker answer failed: {}", e.what());
    }
  }
}

void Store::tick(Instant now) {
  realised();
  if (config_due_ && *config_due_ <= now) flush_config(now);

  if (!disk_check_at_ || *disk_check_at_ <= now) {
    disk_check_at_ = now + kDiskCheck;
    bool flipped = false;
    for (auto& watched : watch_) {
      if (!watched) continue;
      const std::optional<std::string> text = read_text(watched->path);
      // A file that can't be read, or that has no known text, doesn't count as changed.
      const bool changed = text && watched->known && *text != *watched->known;
      // Notes a flip in either direction: a file put back to its known text takes its notice away
      // again. Without a flip nothing is published.
      flipped = flipped || changed != watched->changed;
      watched->changed = changed;
    }
    if (flipped) commit_touching(false, false, false);
  }
}

std::chrono::nanoseconds Store::wait(Instant now, std::chrono::nanoseconds longest) const {
  std::chrono::nanoseconds out = longest;
  // Worker answers are fetched by tick(), so the wait is kept to 2 ms at most while jobs are out.
  if (worker_.jobs_out() > 0) out = std::min<std::chrono::nanoseconds>(out, std::chrono::milliseconds(2));
  for (const auto& due : {config_due_, routing_due_, vibe_due_}) {
    if (!due) continue;
    // A time already past gives 0, not a negative wait.
    out = std::min<std::chrono::nanoseconds>(out, *due <= now ? std::chrono::nanoseconds(0) : *due - now);
  }
  return out;
}

std::expected<void, std::string> Store::write_config() {
  const std::filesystem::path& path = config_->path;
  // Works on the text that rewrite() hands in, not on a remembered one. The delays and gains go
  // into the parsed document first; its rendering then passes through the machine writers in
  // config_text.
  auto edit = [this](std::string_view text) -> save::Result<std::string> {
    auto doc = ovanti_toml::parse(text);
    if (!doc) return std::unexpected(doc.error());
    ovanti_toml::Table& sync = save::table_at(doc->root, "sync", false);
    save::set_value(sync, "signal_delay_ms",
                    ovanti_toml::Value(static_cast<std::int64_t>(sync_.signal_delay_ms)));
    // The device delay has a different name in the file than in the state.
    save::set_value(sync, "td_round_trip_ms",
                    ovanti_toml::Value(static_cast<std::int64_t>(sync_.device_delay_ms)));
    if (ovanti_toml::Item* rows = doc->root.get("mix")) {
      for (ovanti_toml::Table* row : rows->rows()) {
        const ovanti_toml::Item* name = row->get("name");
        if (name == nullptr || name->value() == nullptr) continue;
        auto found = gains_.find(name->value()->string);
        if (found == gains_.end()) continue;
        ovanti_toml::Table& gains = save::table_at(*row, "gains", false);
        for (const auto& [channel, gain] : found->second) {
          ovanti_toml::Value v(static_cast<double>(gain));
          v.repr = ovanti_base::text::widened(gain);
          save::set_value(gains, channel, std::move(v));
        }
      }
    }
    // the machine-level settings, through the configuration's writers
    return config_text(doc->render(), MachineFile::configuration);
  };
  auto written = save::rewrite(path, edit, owner_only_with_key);
  if (!written) return std::unexpected(written.error().to_string());
  return {};
}

void Store::flush_config(Instant now) {
  if (!config_writable()) {
    config_due_.reset();
    return;
  }
  if (!save_backoff_.may_try(now)) {
    // Still within the back-off after a failed save: the due time moves to the next permitted try,
    // so the save stays pending.
    config_due_ = save_backoff_.next;
    return;
  }
  auto written = write_config();
  // The inputs and outputs files follow once the configuration is written, and only those armed by
  // a change.
  if (written) {
    // ---- setup operations: this machine's inputs and outputs files ----
    if (machine_armed_[1]) flush_part(layers::Layer::inputs);
    if (machine_armed_[2]) flush_part(layers::Layer::outputs);
    config_due_.reset();
    machine_armed_ = {};
    machine_dirty_ = {};
    save_backoff_.recovered();
    if (watch_[0]) {
      // Takes the store's own write as the known text, so the next disk check raises no notice
      // about it.
      watch_[0]->known = read_text(config_->path);
      watch_[0]->changed = false;
    }
    // Read before the reset. The state is published again if it still carries a save_failed note
    // that has to go.
    const bool was_failing = save_failed_.has_value();
    save_failed_.reset();
    if (was_failing) commit_touching(false, false, false);
    return;
  }
  save_backoff_.failed(now);
  // next is read after failed(), which is told of this try first. With the due time set, tick()
  // comes back for a retry.
  config_due_ = save_backoff_.next;
  save_failed_ = "configuration " + config_->path.string() + " not saved: " + written.error();
  logger::warn(target, "{}", *save_failed_);
  commit_touching(false, false, false);
}

void Store::flush_all(Instant now) {
  if (!config_due_) return;
  if (watch_[0] && watch_[0]->changed) {
    logger::warn(target, "configuration {} changed on disk: the hub's last changes are not written over it",
                 config_->path.string());
    return;
  }
  // Clears the back-off, so an earlier failure doesn't put off this write.
  save_backoff_.recovered();
  flush_config(now);
}

// ---- operations ----

std::expected<StatePatch, ApiError> Store::set_signal_delay(std::uint32_t ms) {
  auto ok = delay(ms);
  if (!ok) return std::unexpected(ok.error());
  sync_.signal_delay_ms = ms;
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::set_device_delay(std::uint32_t ms) {
  auto ok = delay(ms);
  if (!ok) return std::unexpected(ok.error());
  sync_.device_delay_ms = ms;
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::set_mix_gain(const std::string& mix, const std::string& input,
                                                        float gain) {
  // Written as a negated range so that NaN is refused too: its comparisons are false, and the
  // negation makes that an error. 0 and 4 themselves are accepted.
  if (!(gain >= 0.0F && gain <= 4.0F))
    return std::unexpected(
        ApiError::invalid_params("gain " + ovanti_base::text::number(gain) + " is out of range (0..=4)"));
  if (mix.empty() || input.empty())
    return std::unexpected(ApiError::invalid_params("a mix and an input are named"));
  gains_[mix][input] = gain;
  return commit_touching(true, true, false);
}

// ---- Exec ----

ApiFuture<zelmor_api::state::HubState> Exec::get_state(zelmor_api::ZelmorApiGetStateParams) {
  return run<zelmor_api::state::HubState>(
      "get_state", [](Store& s) -> std::expected<zelmor_api::state::HubState, ApiError> {
        return s.hub_state();
      });
}

ApiFuture<Changes> Exec::changes_since(zelmor_api::ZelmorApiChangesSinceParams params) {
  return run<Changes>("changes_since",
                      [cursor = params.cursor](Store& s) -> std::expected<Changes, ApiError> {
                        return s.changes_since(cursor);
                      });
}

ApiFuture<StatePatch> Exec::set_mix_gain(zelmor_api::ZelmorApiSetMixGainParams params) {
  return run<StatePatch>(
      "set_mix_gain", [p = std::move(params)](Store& s) { return s.set_mix_gain(p.mix, p.input, p.gain); });
}

ApiFuture<StatePatch> Exec::set_device_delay(zelmor_api::ZelmorApiSetDeviceDelayParams params) {
  return run<StatePatch>("set_device_delay", [ms = params.ms](Store& s) { return s.set_device_delay(ms); });
}

ApiFuture<StatePatch> Exec::set_signal_delay(zelmor_api::ZelmorApiSetSignalDelayParams params) {
  return run<StatePatch>("set_signal_delay", [ms = params.ms](Store& s) { return s.set_signal_delay(ms); });
}

ApiFuture<zelmor_api::history::HistoryList> Exec::history(zelmor_api::ZelmorApiHistoryParams) {
  return run<zelmor_api::history::HistoryList>(
      "history",
      [](Store& s) -> std::expected<zelmor_api::history::HistoryList, ApiError> { return s.history_list(); });
}

ApiFuture<zelmor_api::history::JournalList> Exec::journal(zelmor_api::ZelmorApiJournalParams params) {
  return run<zelmor_api::history::JournalList>(
      "journal",
      [from = params.from_seq](Store& s) -> std::expected<zelmor_api::history::JournalList, ApiError> {
        return zelmor_api::history::listing(s.journal(), from);
      });
}

std::expected<ZelmorResponse, ApiError> Exec::execute(ZelmorRequest request, Author author) {
  const std::string method(request.method());
  try {
    // A method without a known class is treated as a read: it opens no edit and is not journalled.
    const OperationClass kind = zelmor_api::history::class_of(method).value_or(OperationClass::Read);
    std::string vibe;
    {
      // Held for this block alone and released before the dispatch; a second lock is taken once
      // the call is done.
      auto held = lock();
      Store& s = held.store;
      s.author = author;
      if (kind == OperationClass::Edit) {
        std::string label = zelmor_api::history::label(request);
        // An edit made during the same author's gesture opens no edit of its own, so its change
        // falls into the gesture's single entry.
        const bool joins = s.open_edit && s.open_edit->gesture && s.open_edit->author == author;
        if (!joins) {
          // A gesture of another author ends as one entry before this edit.
          if (s.open_edit && s.open_edit->gesture) {
            OpenEdit closing = std::move(*s.open_edit);
            s.open_edit.reset();
            const Json after = s.capture();
            auto ops = doc_diff(closing.before, after);
            if (!ops.empty()) s.push(std::move(closing), after, std::move(ops));
            s.commit_touching(false, false, false);
          }
          s.open_edit =
              OpenEdit{s.capture(), std::move(label), {}, std::nullopt, false, false, false, author};
        }
      }
      // Read before the call, so the journal names the vibe the request was made under even if the
      // call changes it.
      vibe = s.vibe_name_;
    }

    // Copied because the dispatch moves the request away; the journal entry is made from this
    // copy.
    ZelmorRequest kept = request;
    if (kept.operation() == zelmor_api::Operation::Reload) {
      auto& texts = kept.get<static_cast<std::size_t>(zelmor_api::Operation::Reload)>();
      if (texts.config) texts.config = redact_secrets(*texts.config);
    }
    auto call = zelmor_api::dispatch(std::move(request), *this);
    // Polled once with an empty waker: a store call is expected to be finished at the first poll,
    // and one that isn't gives the error prepared below.
    auto polled = call.poll(ovanti_api::Waker());
    std::expected<ZelmorResponse, ApiError> result =
        std::unexpected(ApiError::failed("a call on the store never waits"));
    if (polled)
      result = std::move(*polled);
    else
      logger::error(target, "{}: a call on the store never waits", method);

    auto held = lock();
    Store& s = held.store;
    if (kind == OperationClass::Edit && s.open_edit && !s.open_edit->gesture) {
      OpenEdit edit = std::move(*s.open_edit);
      s.open_edit.reset();
      const Json after = s.capture();
      auto ops = doc_diff(edit.before, after);
      // Compares the final difference with the one seen at the last commit, before both are moved
      // away. If one is empty and the other is not, the published undo entry doesn't fit the
      // history, so the state is published again after the push.
      const bool published_stale = ops.empty() != edit.ops.empty();
      if (!ops.empty()) s.push(std::move(edit), after, std::move(ops));
      if (published_stale) s.commit_touching(false, false, false);
    }
    if (result && (kind == OperationClass::Edit || kind == OperationClass::Gesture ||
                   kind == OperationClass::HistoryMove || kind == OperationClass::LayerFile)) {
      // The sequence number is the entry's place in journal_, starting at 0.
      JournalEntry entry{s.journal_.size(), author, vibe, kept};
      if (s.journal_file_) {
        auto line = ovanti_record::to_ordered_json(entry);
        if (line) {
          // A failed write to the file is logged and no more: the entry still goes into memory and
          // the request keeps its result.
          if (auto appended = append_line(*s.journal_file_, line->dump()); !appended)
            logger::warn(target, "journal {}: {}", s.journal_file_->string(), appended.error());
        }
      }
      s.journal_.push_back(std::move(entry));
    }
    s.author = Author::hub;
    return result;
  } catch (const std::exception& e) {
    // Locks taken inside the try were released as the stack unwound, so this one can be taken. The
    // author goes back to hub and the open edit is dropped, so the next request starts without
    // them.
    auto held = lock();
    held.store.author = Author::hub;
    held.store.open_edit.reset();
    return std::unexpected(ApiError::failed(method + " failed: " + e.what()));
  }
}

std::expected<std::uint64_t, ApiError> Exec::replay(const std::vector<JournalEntry>& entries) {
  for (const JournalEntry& entry : entries) {
    // Runs through execute, so each entry regains its author, history entry and journal line. The
    // first failure ends the replay, and the entries before it stay applied.
    auto done = execute(entry.request, entry.author);
    if (!done)
      return std::unexpected(ApiError::failed("journal entry " + std::to_string(entry.seq) + " (" +
                                              std::string(entry.request.method()) +
                                              "): " + done.error().message));
  }
  return entries.size();
}

}  // namespace zelmor::plane
