// An agent's tool calls as it feels them, over loopback: a cheap read
// (`changes_since`) called through MCP on a hub's plane, one request per
// connection as the transport serves them. Reports the median and 99th
// percentile latency of 5,000 calls one after another, and the calls per
// second that 4 agents calling at once get through.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/shell/web/stream.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelmor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCalls = 5000;
constexpr int kAgents = 4;
constexpr int kAgentCalls = 2500;

// One `tools/call` of a cheap read, under the per-request rules (no session).
void call_once(const web::SockAddr& at, int id) {
  static const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"changes_since","arguments":{"cursor":0},)"
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})";
  auto stream = web::Stream::connect(at, 1s);
  if (!stream) throw std::runtime_error(stream.error().to_string());
  (void)stream->set_read_timeout(5s);
  (void)stream->set_nodelay();
  const std::string request = fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\nContent-Length: "
      "{}\r\n\r\n{}",
      at.port, body.size(), body);
  if (!stream->write_all(request)) throw std::runtime_error("send failed");
  std::string answer;
  std::array<char, 8192> chunk{};
  for (;;) {
    auto n = stream->read_some(chunk);
    if (!n) throw std::runtime_error(n.error().to_string());
    if (*n == 0) break;
    answer.append(chunk.data(), *n);
  }
  if (answer.find("\"isError\":false") == std::string::npos)
    throw std::runtime_error(fmt::format("call {}: {}", id, answer));
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("mcp-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "zelmor.toml") << "[console]\nport = 0\n";
  {
    plane::StoreInit init;
    init.setup.mcp_port = 0;
    init.config = config::ConfigFile{dir / "zelmor.toml", std::nullopt, config::Source::CommandLine};
    auto exec = std::make_shared<plane::Exec>(plane::Store::make(std::move(init)));
    auto console = plane::start_plane({0, {}}, exec);
    if (!console) {
      std::fprintf(stderr, "console: %s\n", console.error().to_string().c_str());
      return 1;
    }
    const auto endpoint = (*console)->host_mcp();
    if (!endpoint) {
      std::fprintf(stderr, "MCP did not start\n");
      return 1;
    }
    const auto port = static_cast<std::uint16_t>(std::stoi(endpoint->substr(endpoint->rfind(':') + 1)));
    const web::SockAddr at{ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), port};

    call_once(at, -1);  // the tool table is built at the first call
    std::vector<double> us;
    us.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
      const auto start = Clock::now();
      call_once(at, i);
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    std::printf(
        "tool call latency, cheap read (changes_since) through MCP: median %.0f µs, p99 %.0f µs over %d "
        "calls\n",
        us[us.size() / 2], us[us.size() * 99 / 100], kCalls);

    std::vector<std::thread> agents;
    const auto start = Clock::now();
    for (int a = 0; a < kAgents; ++a) {
      agents.emplace_back([&at, a] {
        for (int i = 0; i < kAgentCalls; ++i) call_once(at, a * kAgentCalls + i);
      });
    }
    for (auto& t : agents) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("tool calls per second, %d agents at once: %.0f (%d calls in %.2f s)\n", kAgents,
                kAgents * kAgentCalls / seconds, kAgents * kAgentCalls, seconds);
  }
  fs::remove_all(dir);
  return 0;
}
