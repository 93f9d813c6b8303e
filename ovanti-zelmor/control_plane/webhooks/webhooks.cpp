/*
 * Turns what the hub sees of its mesh into signed events for the user's receiver. `start` reads
 * the settings, lets `retarget` build a delivery if they allow one, and queues the first event;
 * `change` goes through `retarget` again. The watch thread passes each reading to `see_mesh`,
 * which tracks one jam at a time and hands its start and end to `queue`. One non-recursive mutex
 * guards settings, delivery and jam, so code that holds it must not call a method that takes it.
 * `quit` stops the watch before it closes the jam and waits for delivery.
 */
#include "ovanti-zelmor/control_plane/webhooks/webhooks.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <condition_variable>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/json.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-hooks/sign.hpp"
#include "ovanti-serial/define.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/setup/config/typed.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::hooks {

using namespace ovanti_serial::declare;
using nlohmann::json;
using ovanti_serial::type;

// These names are the keys that `settings_text` writes. Change them together: a key that is not
// recognised does not fail the read, and its field would quietly fall back to the default.
constexpr auto describe(type<Settings>) {
  return record<Settings>(
      "Settings", "The webhook settings.", field("enabled", &Settings::enabled, "").defaulted(),
      field("url", &Settings::url, "").defaulted(), field("secret", &Settings::secret, "").defaulted(),
      field("events", &Settings::events, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(Settings)

namespace {

constexpr std::string_view kTarget = "zelmor_hub::hooks";
constexpr std::string_view kProduct = "zelmor";

std::string unix_name() {
  utsname u{};
  if (::uname(&u) != 0) return "Linux";
  return fmt::format("{} {}", u.sysname, u.release);
}

// This install's id as the deliveries carry it, made once and kept
// owner-only beside the settings.
ovanti_base::Result<std::string> device_id(const Path& folder) {
  const Path path = folder / "hooks-device";
  if (auto kept = ovanti_base::read_all(path)) {
    // Cuts the line end off; without one, `npos` keeps the whole text.
    std::string id = kept->substr(0, kept->find_first_of("\r\n"));
    // Anything but exactly 32 hex digits, such as an empty or cut-off file, is replaced by a new
    // id.
    if (id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(c) != 0; }))
      return id;
  }
  std::string id = ovanti_hooks::random_hex16();
  // The id is handed out only once it is on disk, so that the next start finds the same one.
  auto written = save::write_atomic(path, id + "\n", 0600, 0600);
  if (!written) return std::unexpected(written.error());
  return id;
}

// The jam's host: the hub whose ticket this one joined and is linked to,
// else this hub, which invited.
std::string host_of(const zelmor_api::mesh::MeshPeers& mesh) {
  // The first match wins when several joined hubs are linked.
  for (const auto& joined : mesh.joined)
    if (joined.linked && !joined.name.empty()) return joined.name;
  return mesh.name;
}

}  // namespace

ovanti_base::Result<Settings> read_settings(std::string_view text, std::string_view label) {
  return config::loose::from_str<Settings>(text, label);
}

// Writes the whole file anew, so comments or extra keys added by hand do not outlive a `change`.
// No events gives `events = []`, which picks none, whereas a missing key would pick all three.
std::string settings_text(const Settings& s) {
  std::string events;
  for (const std::string& e : s.events) events += (events.empty() ? "" : ", ") + ovanti_toml::basic_string(e);
  return fmt::format(
      "# Where the hub's events go (Settings › Advanced › Webhooks). Empty url: the maker's service.\n"
      "enabled = {}\nurl = {}\nsecret = {}\nevents = [{}]\n",
      s.enabled, ovanti_toml::basic_string(s.url), ovanti_toml::basic_string(s.secret), events);
}

Path settings_path(const Path& user_config) {
  return user_config.parent_path() / "hooks.toml";
}

World world(std::string version) {
  World w;
  w.version = std::move(version);
  w.os = unix_name();
  w.post = ovanti_hooks::http_post();
  return w;
}

// The open jam; a null `jam_` means there is none. `most_hubs` includes this hub, so it is the
// highest peer count plus one.
struct Webhooks::Jam {
  std::string session;
  std::size_t most_hubs = 0;
  std::string host;
};

std::shared_ptr<Webhooks> Webhooks::start(const std::optional<Path>& user_config, World world) {
  if (!user_config) {
    logger::warn(kTarget,
                 "webhooks: not started: there is no user configuration to keep their settings beside");
    return nullptr;
  }
  const Path file = settings_path(*user_config);
  Settings settings;
  // With an error code `exists` returns false instead of throwing, so a path that cannot be
  // checked starts from the defaults.
  std::error_code missing;
  if (std::filesystem::exists(file, missing)) {
    auto text = ovanti_base::read_all(file);
    auto read = text ? read_settings(*text, file.string())
                     : ovanti_base::Result<Settings>(
                           std::unexpected(text.error().context("reading " + file.string())));
    if (!read) {
      logger::warn(kTarget, "webhooks: not started: {}", read.error().to_string());
      return nullptr;
    }
    settings = std::move(*read);
  }
  std::shared_ptr<Webhooks> hooks(new Webhooks(file, std::move(settings), std::move(world)));
  {
    std::lock_guard lock(hooks->mutex_);
    hooks->retarget();
  }
  // Comes after `retarget`, as `queue` drops events while there is no delivery, and outside the
  // block above, as `queue` takes the lock itself.
  hooks->queue("app.started",
               json{{"product", kProduct}, {"version", hooks->world_.version}, {"os", hooks->world_.os}});
  return hooks;
}

Webhooks::Webhooks(Path settings_file, Settings settings, World world)
    : file_(std::move(settings_file)), world_(std::move(world)), settings_(std::move(settings)) {}

Webhooks::~Webhooks() {
  // The watch thread uses `this`, so it has to be over before the members go: assigning an empty
  // `jthread` joins it. Unlike `quit`, this tells no `jam.ended`.
  watch_.request_stop();
  watch_ = {};
}

// Works out the wanted target, then compares its URL and secret with those in force. A change of
// `events` alone therefore leaves the running delivery alone, as `queue` reads the list afresh for
// each event.
void Webhooks::retarget() {
  std::optional<ovanti_hooks::Target> target;
  std::optional<std::string> why_none;
  if (settings_.enabled && !settings_.url.empty()) {
    auto url = ovanti_hooks::read_url(settings_.url);
    if (!url)
      why_none = "its URL is not used: " + url.error();
    else if (settings_.secret.empty())
      why_none = "its URL has no secret, so no event goes there";
    else
      target = ovanti_hooks::Target{*url, settings_.secret, {}};
  }
  const auto wanted = target ? std::optional(std::pair(settings_.url, settings_.secret)) : std::nullopt;
  // Saves the tally before the delivery may go, so that `status` and the next delivery carry on
  // from it.
  if (delivery_) counts_ = delivery_->status().targets.at(0);
  // Why nothing goes is said once, when it first holds.
  if (why_none && why_none != why_none_)
    logger::warn(kTarget, "webhooks: {} ({})", *why_none, file_.string());
  // Stored even when empty: a reason that goes away and comes back is logged again.
  why_none_ = why_none;
  if (wanted == in_force_ && (delivery_ != nullptr) == target.has_value()) return;
  // Let go before the new one is made: with only the secret changed, both would use the same
  // outbox file.
  delivery_.reset();
  in_force_ = wanted;
  if (!target) return;
  if (device_.empty()) {
    auto id = device_id(file_.parent_path());
    if (!id) {
      logger::warn(kTarget, "webhooks: nothing is sent: {}", id.error().to_string());
      // Forgets the pair, so that the next `change` tries again for an id.
      in_force_.reset();
      return;
    }
    device_ = *id;
  }
  target->device = device_;
  // The name follows the URL alone, so events still waiting survive a new secret, and each URL has
  // its own outbox.
  const Path outbox =
      file_.parent_path() /
      fmt::format("hooks-outbox-{}.json", ovanti_hooks::sha256_hex(settings_.url).substr(0, 16));
  delivery_ = std::make_shared<ovanti_hooks::Hooks>(
      outbox, std::move(*target), world_.policy, world_.post,
      [](std::string_view words) { logger::warn(kTarget, "{}", words); }, counts_);
}

Settings Webhooks::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// Edits a copy, checks it, writes it, and only then adopts it, so a refusal at any step leaves
// memory and delivery as they were. `edit` runs under the lock and must not call back into this
// object. An empty result means kept, not that events flow: a URL without a secret is accepted
// too.
std::optional<std::string> Webhooks::change(const std::function<void(Settings&)>& edit) {
  std::lock_guard lock(mutex_);
  Settings next = settings_;
  edit(next);
  if (!next.url.empty())
    if (auto url = ovanti_hooks::read_url(next.url); !url) return url.error();
  if (auto kept = save::write_atomic(file_, settings_text(next), 0600, 0600); !kept)
    return kept.error().to_string();
  settings_ = std::move(next);
  retarget();
  return std::nullopt;
}

ovanti_hooks::Status Webhooks::status() const {
  std::lock_guard lock(mutex_);
  if (delivery_) return delivery_->status();
  // Without a delivery, the last saved tally with nothing waiting.
  return ovanti_hooks::Status{{counts_}, 0};
}

void Webhooks::queue(std::string_view event, const json& data) {
  std::lock_guard lock(mutex_);
  if (!delivery_ ||
      std::find(settings_.events.begin(), settings_.events.end(), event) == settings_.events.end())
    return;
  delivery_->queue(event, data);
}

// A jam is followed even while nothing can be sent, so hooks turned on halfway may tell an end
// without its start. Zero peers with no jam open does nothing, which lets `quit` run twice.
void Webhooks::see_mesh(std::size_t peers, const std::string& host) {
  std::optional<json> started, ended;
  {
    std::lock_guard lock(mutex_);
    if (peers > 0 && !jam_) {
      jam_ = std::make_unique<Jam>(Jam{ovanti_hooks::random_hex16(), peers + 1, host});
      started = json{{"product", kProduct}, {"session", jam_->session}, {"hubs", peers + 1}, {"host", host}};
    } else if (peers > 0) {
      jam_->most_hubs = std::max(jam_->most_hubs, peers + 1);
    } else if (jam_) {
      ended = json{
          {"product", kProduct}, {"session", jam_->session}, {"hubs", jam_->most_hubs}, {"host", jam_->host}};
      jam_.reset();
    }
  }
  // Queued after the block because `queue` locks the same mutex.
  if (started) queue("jam.started", *started);
  if (ended) queue("jam.ended", *ended);
}

void Webhooks::watch_jams(std::shared_ptr<zelmor_api::ZelmorApi> api) {
  watch_ = ovanti_base::threads::spawn(
      "ovanti-zelmor jam watch", [this, api = std::move(api)](std::stop_token stop) {
        // Needed only for the timed wait; nothing else shares it.
        std::mutex alone;
        std::condition_variable_any tick;
        while (!stop.stop_requested()) {
          auto mesh = main_loop::block_on(api->mesh_peers({}));
          // The reading may have taken a while; one that arrives after a stop is dropped.
          if (stop.stop_requested()) break;
          // A failed reading is skipped and leaves the jam open, while a mesh that is switched off
          // counts as zero peers and ends it.
          if (mesh) see_mesh(mesh->enabled ? mesh->peers.size() : 0, host_of(*mesh));
          std::unique_lock lock(alone);
          // The predicate never holds, so this sleeps the full interval unless a stop request
          // wakes it early.
          tick.wait_for(lock, stop, world_.watch_every, [] { return false; });
        }
      });
}

void Webhooks::quit() {
  watch_.request_stop();
  // Joined before the jam is closed, or a late reading could open a new one. Not joinable when the
  // watch never ran or `quit` came before.
  if (watch_.joinable()) watch_.join();
  see_mesh(0, {});
  std::shared_ptr<ovanti_hooks::Hooks> delivery;
  {
    std::lock_guard lock(mutex_);
    // The copy keeps the delivery alive during the wait without holding the lock, so `settings`
    // and `status` are not held up for two seconds.
    delivery = delivery_;
  }
  if (delivery && !delivery->idle_within(std::chrono::seconds(2)))
    logger::warn(kTarget, "webhooks: {} event(s) still waiting at quit; they are kept for the next start",
                 delivery->status().waiting);
}

}  // namespace zelmor::hooks
