// Apps as users name them (an executable, an application id, a process id,
// the program itself) and the programs the sound system knows, with the
// texts built from both: the identity card of a program, the lists of them,
// and what an app tap reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/audio/audio.hpp"

namespace zelmor::apps {

// One program as the sound system lists it.
using Proc = ovanti_platform::audio::Process;

// One identity a tap asks for.
struct App {
  enum class Kind {
    Bundle,     // an application id; also takes its helpers ("<id>.…")
    Name,       // an executable's file name; a trailing ".app" is allowed
    Pid,        // a process id
    Own,        // this program
    PlaysInto,  // whatever plays into a device whose id starts with `text`
  };
  Kind kind = Kind::Name;
  std::string text;
  std::int32_t pid = 0;

  static App bundle(std::string id) { return {Kind::Bundle, std::move(id), 0}; }
  static App name(std::string name) { return {Kind::Name, std::move(name), 0}; }
  static App process(std::int32_t pid) { return {Kind::Pid, {}, pid}; }
  static App own() { return {Kind::Own, {}, 0}; }
  static App plays_into(std::string prefix) { return {Kind::PlaysInto, std::move(prefix), 0}; }

  // Never fails: digits are a process id, a dotted word an application id,
  // anything else a name.
  static App parse(std::string_view text);
  bool matches(const Proc& process, std::int32_t own_pid) const;
  // "pid {}", "this process", "whatever plays into {}*", else the text.
  std::string shown() const;
  bool operator==(const App&) const = default;
};

// The identities that stand for the program itself: itself, its
// application id, its executable, and its loopback devices.
std::vector<App> own_identities();

enum class Mute { Unmuted = 0, Muted = 1, MutedWhenTapped = 2 };

struct AppTap {
  enum class Kind { Only, Except };
  Kind kind = Kind::Only;
  std::vector<App> apps;
  Mute mute = Mute::Unmuted;
  bool except() const { return kind == Kind::Except; }
  // The apps' shown texts joined by ", ".
  std::string names() const;
  bool operator==(const AppTap&) const = default;
};

// The identity card of one program.
struct AppInfo {
  // The executable's file name; else the application id; else "pid {}".
  std::string name;
  std::optional<std::string> bundle;
  std::optional<std::string> path;
  std::int32_t pid = 0;
  bool running = false;
  bool own = false;

  static AppInfo of(const Proc& process, std::int32_t own_pid);
  // The identity that asks for this app again.
  App app() const;
  bool operator==(const AppInfo&) const = default;
};

// "{name} (pid {pid})" each, joined by ", ".
std::string describe(const std::vector<AppInfo>& apps);
// Playing programs first, then by name ignoring case.
std::vector<AppInfo> infos(const std::vector<Proc>& processes, std::int32_t own_pid);

// What an app tap reports after each look.
namespace status {
struct Waiting {
  std::string wanted;
  std::optional<std::string> last;
  bool operator==(const Waiting&) const = default;
};
struct Tapping {
  std::vector<AppInfo> apps;  // tapped; for an Except tap, those left out
  std::vector<std::string> missing;
  std::uint32_t rate = 0;
  bool everything = false;
  bool operator==(const Tapping&) const = default;
};
struct Failed {
  std::string text;
  bool operator==(const Failed&) const = default;
};
}  // namespace status
using AppStatus = std::variant<status::Waiting, status::Tapping, status::Failed>;
std::string text(const AppStatus& status);

}  // namespace zelmor::apps
