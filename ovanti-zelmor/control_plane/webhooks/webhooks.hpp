// The hub's webhooks: the settings kept in `hooks.toml` beside the user's
// configuration, the events the hub tells (its start, and each jam's start
// and end as the mesh shows them), and the delivery that signs and sends
// them. Events go to a receiver of the user's own, signed with a secret of
// the user's own; without a URL they would go to the maker's linking
// service, which takes them only from a hub linked to Discord, and this hub
// cannot link, so then nothing goes. A URL without a secret sends nothing
// either: an unsigned event would be anyone's to forge.
//
// The URL and the secret stay in the settings file (owner-only) and in the
// answers of `settings`; they are never logged and never written to the
// outbox, whose name only carries a digest of the URL.
//
// The webhooks (`control_plane/webhooks`, `hooks::Webhooks`, a `quit::Hook`): start-up
// makes them after the instance locks (not for a hub that a test program or a
// coding agent started, whose home may be the user's) from `hooks.toml` beside
// the user's configuration (every key optional: on, the three events, no URL;
// a file that does not read leaves them off and is not touched); `app.started`
// is queued at once; a receiver of the user's own gets the events only with a
// secret, and without a URL nothing goes (the maker's service takes events
// only from a hub linked to Discord, and this one cannot link). The outbox is
// `hooks-outbox-<16 hex of the URL's SHA-256>.json`, the install's id
// `hooks-device`, both owner-only; `change` checks the URL, writes the
// settings owner-only and restarts delivery when the URL or secret changed;
// the jam watch, started after the banner, reads `mesh_peers` every second: a
// jam starts when the first mesh first has a peer (a made-up 32-hex session,
// the hubs, the host's name) and ends when it has none or at quit (the most
// hubs seen), which then waits up to 2 s for the deliveries.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ovanti-base/error.hpp"
#include "ovanti-hooks/hooks.hpp"
#include "ovanti-serial/declare.hpp"
#include "ovanti-zelmor/shell/quit/quit.hpp"

namespace zelmor_api {
class ZelmorApi;
}

namespace zelmor::hooks {

using Path = std::filesystem::path;

// The events a hub tells, in the order the settings offer them.
inline constexpr std::string_view kEvents[] = {"app.started", "jam.started", "jam.ended"};

// `hooks.toml`. Every key may be missing: the hooks are on, with every
// event, towards the maker's service.
struct Settings {
  bool enabled = true;
  std::string url;
  std::string secret;
  std::vector<std::string> events{"app.started", "jam.started", "jam.ended"};
  bool operator==(const Settings&) const = default;
};
OVANTI_READ_ONLY(Settings)

// The settings read from a file's text (undeclared keys logged once); a
// value of the wrong type fails under "parsing {label}".
ovanti_base::Result<Settings> read_settings(std::string_view text, std::string_view label);
std::string settings_text(const Settings& settings);

// Where the settings are kept, beside the user's configuration file.
Path settings_path(const Path& user_config);

// What the hub needs of the world to tell its events.
struct World {
  std::string version;
  // For `app.started`: the system's name and release.
  std::string os;
  std::shared_ptr<const ovanti_hooks::Post> post;
  ovanti_hooks::Policy policy;
  // How often the jam watch reads the mesh.
  std::chrono::milliseconds watch_every{1000};
};
// The real one: HTTP, the system's name, the delivery's own policy.
World world(std::string version);

class Webhooks : public quit::Hook {
 public:
  // Starts webhook delivery with the settings beside `user_config` (their
  // defaults when there is no file yet) and queues `app.started`. None, with
  // "webhooks: not started: {}" logged, when there is no user configuration
  // to keep them beside or their file cannot be read: it is left as it is.
  static std::shared_ptr<Webhooks> start(const std::optional<Path>& user_config, World world);
  ~Webhooks() override;

  Settings settings() const;
  // Applies `edit`, keeps the settings and restarts delivery; why they could
  // not be kept (then nothing changed).
  std::optional<std::string> change(const std::function<void(Settings&)>& edit);
  // The Discord member this machine is linked to: this hub links to none.
  std::optional<std::string> member() const { return std::nullopt; }
  void refresh_link() {}
  ovanti_hooks::Status status() const;

  // Queues `event` when the hooks are on, the event is picked and there is a
  // target for it; dropped otherwise.
  void queue(std::string_view event, const nlohmann::json& data);
  // Reads the first mesh through `api` from a thread of its own: a jam
  // starts when a peer first links and ends when the last one goes; its
  // host is the hub whose ticket this one joined, else this hub.
  void watch_jams(std::shared_ptr<zelmor_api::ZelmorApi> api);
  // What the watch does with each reading of the mesh: `peers` linked to
  // this hub, whose name is `host`.
  void see_mesh(std::size_t peers, const std::string& host);
  // Ends the watch, queues `jam.ended` for a jam still open and waits up to
  // 2 s for the deliveries.
  void quit() override;

  struct Jam;

 private:
  Webhooks(Path settings_file, Settings settings, World world);
  // Under the lock: delivery made again for the settings in force.
  void retarget();

  const Path file_;
  const World world_;
  mutable std::mutex mutex_;
  Settings settings_;
  std::string device_;
  // The URL and secret delivery runs with, when it runs.
  std::optional<std::pair<std::string, std::string>> in_force_;
  std::shared_ptr<ovanti_hooks::Hooks> delivery_;
  std::optional<std::string> why_none_;
  ovanti_hooks::TargetStatus counts_;
  std::unique_ptr<Jam> jam_;
  std::jthread watch_;
};

}  // namespace zelmor::hooks
