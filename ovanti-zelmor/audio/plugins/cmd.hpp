// What travels between `HalvoHost` and the plug-in threads: one command per
// message, the reply slots inside the commands that are answered, and an
// instance on its way to another thread (`Arrival`).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "halvo-host/replica.hpp"
#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/audio/plugins/channel.hpp"
#include "ovanti-zelmor/audio/plugins/insert.hpp"
#include "ovanti-zelmor/audio/plugins/service.hpp"

namespace zelmor::plugins {

template <typename T>
using Result = ovanti_base::Result<T>;

// One counter for the tags and instance numbers of both plug-in threads.
using TagCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
// A counter whose first number is 1.
TagCounter tag_counter();
std::uint64_t draw(const TagCounter& counter);

using SharedListener = std::shared_ptr<const Listener>;

// An instance on its way to the other thread: what it takes to make it
// again there, and the slot it plays in.
struct Arrival {
  // The editor request that caused the move, answered where it lands.
  std::optional<Sender<Result<void>>> reply;
  halvo_host::replica::Replica replica;
  Edits edits;
  std::optional<std::string> slot;
  std::filesystem::path binary;
  std::shared_ptr<Seat> seat;
  std::uint64_t tag = 0;
  double rate = 48000;
  std::uint32_t max_frames = 1;
  std::uint32_t latency = 0;  // as it reported when it left
  int retries = 0;
  bool bounced = false;  // it failed on one thread and was sent to the other
  bool retired = false;
};

namespace cmd {
struct Load {
  LoadRequest request;
  Sender<Result<Loaded>> reply;
};
struct Params {
  std::string slot;
  Sender<Result<std::vector<PluginParam>>> reply;
};
struct Text {
  std::uint32_t id = 0;
  double value = 0;
  std::string slot;
  Sender<std::optional<std::string>> reply;
};
struct SaveState {
  std::string slot;
  Sender<Result<std::vector<std::uint8_t>>> reply;
};
struct LoadState {
  std::string slot;
  std::vector<std::uint8_t> state;
  Sender<Result<void>> reply;
};
struct Unload {
  std::string slot;
};
struct Rename {
  std::string from;
  std::string to;
};
struct Transport {
  TransportState state;
};
struct Editor {
  bool open = false;
  std::string slot;
  Sender<Result<void>> reply;
};
struct Listen {
  SharedListener listener;
};
struct LoadOnMain {
  Sender<Result<Loaded>> reply;
  LoadRequest request;
  std::shared_ptr<Seat> seat;
  std::uint64_t tag = 0;
};
struct Arrive {
  Arrival arrival;
};
struct Reseat {
  std::uint64_t tag = 0;
  std::optional<ParamProducer> producer;
  std::optional<Live> live;
};
struct SendBack {
  std::uint64_t tag = 0;
  std::optional<Live> live;
};
struct Closed {
  std::uint64_t tag = 0;
};
struct Gone {
  std::uint64_t tag = 0;
};
struct Retired {
  std::uint64_t tag = 0;
};
}  // namespace cmd

using Cmd = std::variant<cmd::Load, cmd::Params, cmd::Text, cmd::SaveState, cmd::LoadState, cmd::Unload,
                         cmd::Rename, cmd::Transport, cmd::Editor, cmd::Listen, cmd::LoadOnMain, cmd::Arrive, cmd::Reseat,
                         cmd::SendBack, cmd::Closed, cmd::Gone, cmd::Retired>;

// "no plugin in slot {}" with the name quoted.
std::string no_slot(std::string_view slot);
// The slot's name, or "a plugin" without one.
std::string slot_or_any(const std::optional<std::string>& slot);
// The slot a command names, for those that name one.
std::optional<std::string> slot_of(const Cmd& command);

}  // namespace zelmor::plugins
