// The command line of `ovanti-zelmor`: its subcommands, their arguments and
// texts, and the parser that turns an argument list into one `Command` or
// into what to print and the exit status (help: 0; a command-line error: 2).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-zelmor/shell/fake/fake.hpp"

namespace zelmor::cmd {

using Path = std::filesystem::path;

// What `run` and `app` both take: the hub's config and sources.
struct HubArgs {
  std::optional<Path> config;
  // Present and empty: a recording without a name.
  std::optional<std::string> record;
  std::optional<Path> takes_dir;
  bool stats = false;
  bool fake_midi = false;
  bool fake_pad = false;
  bool operator==(const HubArgs&) const = default;
};

enum class LinkMode { Lead, Off };
using fake::Pattern;

struct Bars {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool operator==(const Bars&) const = default;
};

struct Run {
  HubArgs hub;
  bool headless = false;
  bool operator==(const Run&) const = default;
};
struct App {
  HubArgs hub;
  std::optional<std::string> link;
  bool operator==(const App&) const = default;
};
struct Replay {
  std::string take;
  std::optional<Bars> loop;
  std::optional<std::uint32_t> from;
  std::optional<std::int32_t> offset_ms;
  LinkMode replay_link = LinkMode::Lead;
  std::optional<Path> config;
  std::optional<Path> takes_dir;
  bool stats = false;
  bool operator==(const Replay&) const = default;
};
struct Takes {
  std::optional<Path> takes_dir;
  bool json = false;
  bool operator==(const Takes&) const = default;
};
struct Export {
  std::string take;
  std::optional<Path> output;
  bool no_audio = false;
  std::optional<Path> takes_dir;
  bool operator==(const Export&) const = default;
};
struct Import {
  Path zip;
  std::optional<Path> takes_dir;
  bool operator==(const Import&) const = default;
};
struct ConfigPath {
  std::optional<Path> config;
  bool operator==(const ConfigPath&) const = default;
};
struct ConfigInit {
  bool operator==(const ConfigInit&) const = default;
};
struct Config {
  std::variant<ConfigPath, ConfigInit> action;
  bool operator==(const Config&) const = default;
};
struct Ctl {
  std::string method;
  std::optional<std::string> params;
  std::optional<Path> config;
  std::optional<std::string> console;  // a socket address, checked by the parser
  bool operator==(const Ctl&) const = default;
};
struct List {
  bool operator==(const List&) const = default;
};
struct Monitor {
  std::uint16_t port = 9099;
  std::optional<std::string> filter;
  bool operator==(const Monitor&) const = default;
};
struct FakeDevice {
  std::string name = "quest";
  Pattern pattern = Pattern::Sweep;
  std::string hub = "127.0.0.1:9000";
  bool operator==(const FakeDevice&) const = default;
};
struct Listen {
  std::string name = "test";
  std::vector<std::string> subscribe;
  std::string hub = "127.0.0.1:9000";
  std::uint16_t port = 0;
  bool audio = false;
  std::uint16_t rtp_port = 0;
  bool operator==(const Listen&) const = default;
};
struct Sdp {
  std::string to = "127.0.0.1:5004";
  std::optional<std::string> in;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  bool operator==(const Sdp&) const = default;
};
struct Ndi {
  std::optional<Path> config;
  std::uint64_t wait = 3;
  bool operator==(const Ndi&) const = default;
};

// The chosen subcommand, in the order of the help listing.
using Command = std::variant<Run, App, Replay, Takes, Export, Import, Config, Ctl, List, Monitor, FakeDevice, Listen,
                             Sdp, Ndi>;

// What the parser says instead of a command: help (status 0, on standard
// output) or an error or a missing subcommand (status 2, on standard error).
struct Exit {
  int status = 0;
  std::string out;
  std::string err;
  bool operator==(const Exit&) const = default;
};

// Parses the arguments after the program's name.
std::variant<Command, Exit> parse(std::span<const std::string> args);

// The value reader of `--loop`: "A..B" with two unsigned 32-bit bar numbers.
std::expected<Bars, std::string> parse_bars(std::string_view text);

// An unsigned decimal as the command line reads numbers: an optional leading
// "+", digits only, within the type's range. The reason on refusal.
template <typename T>
std::expected<T, std::string> parse_number(std::string_view text);

}  // namespace zelmor::cmd
