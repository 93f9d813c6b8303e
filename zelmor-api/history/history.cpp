#include "zelmor-api/history/history.hpp"

#include <array>
#include <utility>

namespace zelmor_api::history {
namespace {

using C = OperationClass;

// Every operation of the API with its class, grouped by class.
constexpr std::array<std::pair<std::string_view, OperationClass>, 160> kClasses{{
    {"get_state", C::Read},
    {"changes_since", C::Read},
    {"set_input_offset", C::Edit},
    {"add_input", C::Edit},
    {"update_input", C::Edit},
    {"remove_input", C::Edit},
    {"reset_input", C::Edit},
    {"rename_input", C::Edit},
    {"set_mix_gain", C::Edit},
    {"set_mix_mute", C::Edit},
    {"set_mix_limiter", C::Edit},
    {"add_mix", C::Edit},
    {"remove_mix", C::Edit},
    {"rename_mix", C::Edit},
    {"add_to_mix", C::Edit},
    {"remove_from_mix", C::Edit},
    {"set_mix_timing", C::Edit},
    {"set_output_mixes", C::Edit},
    {"set_device_delay", C::Edit},
    {"set_signal_delay", C::Edit},
    {"add_destination", C::Edit},
    {"update_destination", C::Edit},
    {"remove_destination", C::Edit},
    {"rename_destination", C::Edit},
    {"rebind", C::Edit},
    {"layer_edit", C::Edit},
    {"set_list", C::Edit},
    {"layer_lock", C::Edit},
    {"layer_revert", C::Edit},
    {"reload", C::Edit},
    {"set_replay_route", C::Edit},
    {"set_sample_rate", C::Edit},
    {"set_vibes_folder", C::Edit},
    {"set_routing_folder", C::Edit},
    {"set_shader_library", C::Edit},
    {"plugin_load", C::Edit},
    {"plugin_move", C::Edit},
    {"plugin_bypass", C::Edit},
    {"plugin_unload", C::Edit},
    {"plugin_set_param", C::Edit},
    {"add_video_output", C::Edit},
    {"remove_video_output", C::Edit},
    {"rename_video_output", C::Edit},
    {"set_mix_inputs", C::Edit},
    {"set_video_mix_audio", C::Edit},
    {"add_shader", C::Edit},
    {"remove_shader", C::Edit},
    {"move_shader", C::Edit},
    {"reorder", C::Edit},
    {"stack_paste", C::Edit},
    {"rename_shader", C::Edit},
    {"set_shader_param", C::Edit},
    {"set_shader_param_source", C::Edit},
    {"set_shader_param_level", C::Edit},
    {"set_shader_file", C::Edit},
    {"set_shader_amount", C::Edit},
    {"set_shader_bind", C::Edit},
    {"set_enabled", C::Edit},
    {"set_video_output", C::Edit},
    {"set_controller_mapping", C::Edit},
    {"set_controller_encoders", C::Edit},
    {"list_layers", C::Read},
    {"layer_load", C::Read},
    {"vibe_try", C::Read},
    {"list_output_devices", C::Read},
    {"list_device_rates", C::Read},
    {"plugin_scan", C::Read},
    {"plugin_params", C::Read},
    {"levels", C::Read},
    {"link_status", C::Read},
    {"record_status", C::Read},
    {"list_takes", C::Read},
    {"destination_status", C::Read},
    {"filter_preview", C::Read},
    {"list_apps", C::Read},
    {"list_video_sources", C::Read},
    {"ndi_runtime", C::Read},
    {"permissions", C::Read},
    {"video_status", C::Read},
    {"list_shaders", C::Read},
    {"check_shader", C::Read},
    {"list_shader_packs", C::Read},
    {"list_midi_outputs", C::Read},
    {"list_midi_inputs", C::Read},
    {"mesh_peers", C::Read},
    {"list_pads", C::Read},
    {"list_controllers", C::Read},
    {"get_controller_mapping", C::Read},
    {"list_actions", C::Read},
    {"list_input_devices", C::Read},
    {"probe_start", C::Read},
    {"probe_levels", C::Read},
    {"probe_stop", C::Read},
    {"mcp_status", C::Read},
    {"discord_status", C::Read},
    {"history", C::Read},
    {"journal", C::Read},
    {"gesture_begin", C::Gesture},
    {"gesture_end", C::Gesture},
    {"undo", C::HistoryMove},
    {"redo", C::HistoryMove},
    {"goto_history", C::HistoryMove},
    {"layer_save", C::LayerFile},
    {"layer_open", C::LayerFile},
    {"layer_close", C::LayerFile},
    {"layer_rename", C::LayerFile},
    {"layer_save_as", C::LayerFile},
    {"layer_new", C::LayerFile},
    {"layer_delete", C::LayerFile},
    {"layer_switch", C::Performance},
    {"layer_cancel", C::Performance},
    {"record_start", C::Performance},
    {"record_stop", C::Performance},
    {"set_solo", C::Performance},
    {"replay_start", C::Performance},
    {"replay_stop", C::Performance},
    {"measure_output_latency", C::Performance},
    {"link_set_tempo", C::Performance},
    {"link_set_playing", C::Performance},
    {"link_start", C::Performance},
    {"beat_tap", C::Performance},
    {"beat_nudge", C::Performance},
    {"beat_scale", C::Performance},
    {"resolve_destinations", C::Performance},
    {"set_mcp_enabled", C::SideAction},
    {"set_record_video", C::SideAction},
    {"set_record_video_cap", C::SideAction},
    {"set_ndi_max_fps", C::SideAction},
    {"set_buffer_frames", C::SideAction},
    {"set_mesh_enabled", C::SideAction},
    {"set_oscquery_enabled", C::SideAction},
    {"set_device_rates", C::SideAction},
    {"copy_shader_to_library", C::SideAction},
    {"plugin_editor", C::SideAction},
    {"plugin_retry", C::SideAction},
    {"retry", C::SideAction},
    {"set_beat_follow", C::SideAction},
    {"create_user_config", C::SideAction},
    {"rename_take", C::SideAction},
    {"delete_take", C::SideAction},
    {"request_permission", C::SideAction},
    {"install_depth_model", C::SideAction},
    {"install_shader_pack", C::SideAction},
    {"remove_shader_pack", C::SideAction},
    {"stack_copy", C::SideAction},
    {"mesh_invite", C::SideAction},
    {"mesh_join", C::SideAction},
    {"mesh_revoke", C::SideAction},
    {"mesh_admit", C::SideAction},
    {"mesh_forget", C::SideAction},
    {"mesh_end", C::SideAction},
    {"mesh_leave", C::SideAction},
    {"mesh_republish", C::SideAction},
    {"mesh_unpublish", C::SideAction},
    {"screenshot", C::SideAction},
    {"discord_link", C::SideAction},
    {"discord_unlink", C::SideAction},
    {"discord_share", C::SideAction},
    {"show_window", C::SideAction},
    {"open_link", C::SideAction},
}};

}  // namespace

std::optional<OperationClass> class_of(std::string_view name) {
  for (const auto& [op, cls] : kClasses) {
    if (op.size() == name.size() && op == name) return cls;
  }
  return std::nullopt;
}

std::span<const std::pair<std::string_view, OperationClass>> operation_classes() {
  return kClasses;
}

}  // namespace zelmor_api::history

// The descriptions from which JSON and the schema come.
#include "ovanti-record/define.hpp"

namespace zelmor_api::history {
using namespace ovanti_record::declare;

constexpr auto describe(type<Author>) {
  return enumeration<Author>(
      "Author", "Who made an edit: the door it came through.",
      value(Author::hub, "hub", "The hub itself (a journal replayed with no author, a test)."),
      value(Author::gui, "gui", "The app's window."), value(Author::mcp, "mcp", "An agent over MCP."),
      value(Author::ws, "ws", "A page over `/ws` (the HTML console, a script)."),
      value(Author::ctl, "ctl", "`ovanti-zelmor ctl`."));
}
OVANTI_DEFINE(Author)

constexpr auto describe(type<HistoryEntry>) {
  using E = HistoryEntry;
  return record<E>(
      "HistoryEntry", "One entry of the tree.", field("id", &E::id, ""),
      field("parent", &E::parent, "The entry it was made on (0: the start)."),
      field("label", &E::label, "What it did (`offset local·audio 45 ms`, a gesture's label)."),
      field("author", &E::author, ""),
      field(
          "vibe", &E::vibe,
          "The vibe it changed (the program's, for a live edit or one of the\nmachine's): undo puts it back "
          "there, live or in its document."));
}
OVANTI_DEFINE(HistoryEntry)

constexpr auto describe(type<HistoryState>) {
  using S = HistoryState;
  return record<S>(
      "HistoryState", "Where the history stands (`HubState.history`, `history/…` patches).",
      field("at", &S::at,
            "The current entry's id; 0: the start, before any edit. What\n`undo {expect}` takes."),
      field("undo", &S::undo, "What `undo` would undo: the current entry's label.").omit_if_absent(),
      field("redo", &S::redo, "What `redo` would redo.").omit_if_absent(),
      field("gesture", &S::gesture,
            "A gesture open now (its label): its moves apply at once and become\none entry at `gesture_end`.")
          .omit_if_absent());
}
OVANTI_DEFINE(HistoryState)

constexpr auto describe(type<HistoryList>) {
  return record<HistoryList>("HistoryList", "The whole tree, oldest first (`history`).",
                             field("at", &HistoryList::at, "The current entry (0: the start)."),
                             field("entries", &HistoryList::entries, ""));
}
OVANTI_DEFINE(HistoryList)

constexpr auto describe(type<JournalEntry>) {
  using J = JournalEntry;
  return record<J>(
      "JournalEntry", "One accepted request of the journal.",
      field("seq", &J::seq, "Its sequence number: from 0, never reused."), field("author", &J::author, ""),
      field("vibe", &J::vibe, "The vibe current when it was accepted (a replay enters it first)."),
      field("request", &J::request,
            "The call, as on the wire: `{\"set_input_offset\": {\"input\": …, \"ms\": 45}}`."));
}
OVANTI_DEFINE(JournalEntry)

constexpr auto describe(type<JournalList>) {
  return record<JournalList>("JournalList", "The journal from a sequence number on (`journal`).",
                             field("entries", &JournalList::entries, ""));
}
OVANTI_DEFINE(JournalList)

}  // namespace zelmor_api::history
