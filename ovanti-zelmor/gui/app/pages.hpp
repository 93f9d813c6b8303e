// What the pages keep of the edits' answers and results, until the pages
// themselves come: the error lines, the selection, the lists the pages ask
// for and the answers the settings, the add sheet, the guide and the Shaders
// tab are handed. The edits write here; nothing here draws.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/fetch/fetch.hpp"
#include "ovanti-zelmor/gui/op/op.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::gui::app {

namespace za = zelmor_api;
// A text shown under the control an edit came from; empty when all is well.
using Line = std::optional<std::string>;
template <typename T>
using Outcome = fetch::Outcome<T>;

// The main page's error lines; `status` repeats the one of the selection.
struct Lines {
  Line main, output, mix, vibe, look, takes, status;
  bool operator==(const Lines&) const = default;
};

// An edit the page waits to see carried out.
struct PendingOp {
  std::string label;
  op::Op op;
  bool confirmed = false;
  // The hub's history position once confirmed.
  std::uint64_t at = 0;
};

// The add sheet's request: the edits that add one item, and what to focus
// once they all went through.
struct AddRequest {
  std::optional<std::string> focus;
  std::vector<op::Op> ops;
};

struct AddSheet {
  Line error;
  std::optional<za::discord::DiscordLink> link;
  // The last invitation's join link, or why there is none.
  std::optional<Outcome<std::string>> invited_outcome;
  std::optional<std::string> invited_session;
  // The ticket of a join link the user is asked to confirm.
  std::optional<std::string> join_ticket;
  void invited(Outcome<std::string> outcome) { invited_outcome = std::move(outcome); }
};

// An output latency measurement in flight.
struct Ping {
  fetch::Slot<Outcome<za::monitor::LatencyPing>> slot;
};

// The lists the pages ask for that the state does not carry.
struct Lists {
  za::state::AppList apps;
  za::state::MidiInputs midi_inputs;
  za::state::PadList pads;
  za::video::VideoSources video_sources;
  za::state::MidiOutputs midi_outputs;
  std::vector<za::monitor::OutputDevice> output_devices;
  std::optional<za::video::NdiRuntime> ndi;
  std::vector<za::control::ControllerInfo> controllers;
  za::control::ActionList actions;
  std::optional<za::control::ControllerMapping> mapping;
  Line mapping_error;
  std::vector<za::plugins::PluginInfo> plugins;
  std::vector<std::string> scan_failures;
  std::vector<std::string> shader_files;
  std::vector<za::shaders::ShaderLibrary> shader_libraries;
  std::optional<za::state::FilterPreview> preview;
};

// The Shaders tab: the source open for a (mix, slot) and the last check.
struct ShadersTab {
  using Key = std::pair<std::string, std::string>;
  std::map<Key, std::string> sources;
  std::map<Key, Outcome<za::shaders::ShaderCheck>> checks;
  std::optional<std::string> source(const std::string& mix, const std::string& slot) const;
  void checked(const std::string& mix, const std::string& slot, Outcome<za::shaders::ShaderCheck> outcome) {
    checks[{mix, slot}] = std::move(outcome);
  }
};

// The settings pages.
struct Settings {
  bool open = false;
  // 3 is the Setup page, 4 the Discord page.
  int page = 0;
  Line folder, start;
  std::vector<za::monitor::OutputDevice> output_devices;
  za::rates::DeviceRates rates;
  std::optional<za::video::NdiRuntime> ndi;
  za::setup::Permissions permissions;
  Line permission_error;
  struct Discord {
    za::discord::DiscordLink link;
    // A code a link brought, and whether the page asks to link with it.
    std::string code;
    bool ask_to_link = false;
    // The last link or unlink, and whether it was a link.
    std::optional<std::pair<Outcome<za::discord::DiscordLink>, bool>> answer;
    void answered(Outcome<za::discord::DiscordLink> outcome, bool linking) {
      answer.emplace(std::move(outcome), linking);
    }
  } discord;
  struct Packs {
    std::optional<fetch::Slot<Outcome<za::shaders::ShaderPackList>>> list;
    std::optional<std::pair<std::string, fetch::Slot<Outcome<za::shaders::ShaderPack>>>> install;
    std::optional<Outcome<za::shaders::ShaderPack>> removal;
    void listing(fetch::Slot<Outcome<za::shaders::ShaderPackList>> slot) { list = std::move(slot); }
    void installing(std::string pack, fetch::Slot<Outcome<za::shaders::ShaderPack>> slot) {
      install.emplace(std::move(pack), std::move(slot));
    }
    void removed(Outcome<za::shaders::ShaderPack> outcome) { removal = std::move(outcome); }
  } packs;
};

// The permission guide: one entry per permission asked about.
struct Guide {
  struct Entry {
    op::Ask ask;
    int step = 1;
    std::uint64_t since_s = 0;
  };
  std::vector<Entry> entries;
  Line error;
  void show(op::Ask ask, int step, std::uint64_t now_s);
};

// The routing sheet and the set-aside notice.
struct Routing {
  bool open = false;
  Line error;
};
struct Notice {
  bool open = false;
};

}  // namespace zelmor::gui::app
