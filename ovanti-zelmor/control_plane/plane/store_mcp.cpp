// The MCP endpoint the store hosts: handed over by the console, applied
// with `[api] mcp` and `[api] mcp_port`, and what `mcp_status` answers.
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/control_plane/plane/carried.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/mcp_host.hpp"
#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/osc/osc_in/osc_in.hpp"
#include "zelmor-api/carried.hpp"
#include "zelmor-api/mcp/tools.hpp"
#include "zelmor-api/remote.hpp"

namespace zelmor::plane {

namespace {

constexpr std::chrono::milliseconds kBusyTurn{50};
constexpr std::chrono::seconds kBusyFor{1};

// Stopping a server waits for its open requests; a thread of its own does
// that, so that the plane goes on at once.
void release_aside(std::unique_ptr<mcp::McpServer> server) {
  if (!server) return;
  auto shared = std::make_shared<std::unique_ptr<mcp::McpServer>>(std::move(server));
  try {
    std::thread([shared] {
      ovanti_base::threads::set_name("ovanti-zelmor mcp stop");
      shared->reset();
    }).detach();
  } catch (const std::system_error&) {
    shared->reset();
  }
}

}  // namespace

McpHost& McpHost::operator=(McpHost&& other) noexcept {
  if (this != &other) {
    server.reset();
    error = std::move(other.error);
    server = std::move(other.server);
    api = std::move(other.api);
    options = other.options;
    running = std::move(other.running);
    wanted = other.wanted;
    port = other.port;
    backoff = other.backoff;
    unbound_ = std::move(other.unbound_);
  }
  return *this;
}

// The host goes with the store, when the hub stops: its server is stopped
// here, so that no thread of it outlives the process's end.
McpHost::~McpHost() = default;

void McpHost::apply(bool on, std::uint16_t wanted_port, retry::Clock::time_point now) {
  wanted = on;
  if (!on) {
    error.reset();
    unbound_.reset();
    backoff.recovered();
    if (!server) return;
    logger::info(logs::store, "plane: MCP off");
    if (running) {
      std::int64_t count = running->load();
      while (count > 0 && !running->compare_exchange_weak(count, count - 1)) {
      }
    }
    release_aside(std::move(server));
    return;
  }
  if (server) return;
  port = wanted_port;
  backoff.recovered();
  const auto deadline = std::chrono::steady_clock::now() + kBusyFor;
  for (;;) {
    auto started = mcp::spawn(api, port, options);
    if (started) {
      took(std::move(*started));
      return;
    }
    if (mcp::address_in_use(started.error()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kBusyTurn);
      continue;
    }
    failed(started.error(), now);
    return;
  }
}

bool McpHost::retry(retry::Clock::time_point now) {
  if (!wanted || server || !backoff.failing() || !backoff.may_try(now)) return server != nullptr;
  auto started = mcp::spawn(api, port, options);
  if (!started) {
    failed(started.error(), now);
    return false;
  }
  took(std::move(*started));
  return true;
}

void McpHost::took(std::unique_ptr<mcp::McpServer> started) {
  server = std::move(started);
  logger::info(logs::store, "plane: MCP on at {}", server->endpoint());
  if (running) ++*running;
  error.reset();
  unbound_.reset();
  backoff.recovered();
}

void McpHost::failed(const ovanti_base::Error& why, retry::Clock::time_point now) {
  const bool first = !backoff.failing();
  backoff.failed(now);
  const std::string text = why.to_string();
  error = fmt::format("127.0.0.1:{}: {}", port, text);
  unbound_ = osc_in::cannot_listen(port, mcp::address_in_use(why) ? osc_in::listen_reason(EADDRINUSE) : text);
  // Said once when the endpoint is lost; the retries are quiet.
  if (first) logger::warn(logs::store, "MCP unavailable on 127.0.0.1:{}: {}; trying again", port, text);
}

std::optional<std::string> McpHost::shown() const {
  if (server) return server->endpoint();
  return unbound_;
}

zelmor_api::state::McpStatus McpHost::status() const {
  zelmor_api::state::McpStatus out;
  out.on = server != nullptr;
  if (server) out.endpoint = server->endpoint();
  out.error = error;
  return out;
}

namespace parts {

std::optional<std::string> Services::host_mcp(McpHost host, bool on, std::uint16_t port, Instant now) {
  host.apply(on, port, now);
  auto shown = host.shown();
  mcp_ = std::move(host);
  return shown;
}

void Services::apply_mcp(bool on, std::uint16_t port, Instant now) {
  if (mcp_) mcp_->apply(on, port, now);
}

bool Services::mcp_retried(Instant now) {
  return mcp_ && mcp_->wanted && !mcp_->server && mcp_->retry(now);
}

zelmor_api::state::McpStatus Services::mcp_status() const {
  return mcp_ ? mcp_->status() : zelmor_api::state::McpStatus{};
}

}  // namespace parts

// The MCP endpoint (store_mcp.cpp): commits the switch, then turns the
// hosted endpoint on or off with it; the patch is the commit's, made
// before the endpoint changes.
std::expected<StatePatch, ApiError> Store::set_mcp_enabled(bool on) {
  core_.edit_setup().mcp = on;
  auto patch = commit_touching(Touch::sync | Touch::files);
  services_.apply_mcp(on, core_.setup().mcp_port, clock());
  return patch;
}

std::optional<std::string> Console::host_mcp(std::shared_ptr<std::atomic<std::int64_t>> running) {
  McpHost host;
  host.api = std::make_shared<zelmor_api::RemoteZelmorApi>(plane_->caller(Author::mcp));
  // Agents see which tools the plane answers only with "not supported".
  static constexpr auto carried = plane::carried();
  zelmor_api::offer_carried(carried);
  host.running = std::move(running);
  auto shown = handle().with_store(
      [host = std::move(host)](Store& store) mutable { return store.host_mcp(std::move(host)); });
  if (!shown) return std::nullopt;
  return *shown;
}

}  // namespace zelmor::plane
