// The frame's edits: after the pages, each edit goes to the hub in the order
// made and its result lands on the error line of the place it came from.
#include <algorithm>

#include "ovanti-zelmor/gui/application/app/app.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::gui::app {

namespace {

constexpr std::string_view edits_target = "zelmor_hub::gui::app";

template <typename... T>
bool is(const op::Op& op) {
  return (op::holds<T>(op) || ...);
}

#include "ovanti-zelmor/gui/application/app/lines.inc"

// The edits of a drag, dropped once Escape put the drag back.
bool drag_edit(const op::Op& op) {
  return is<op::SetInputOffset, op::SetShaderParam, op::SetShaderLevel, op::SetGain, op::SetMixGain,
            op::PluginSetParam>(op);
}

bool plugin_edit(const op::Op& op) {
  return is<op::PluginScan, op::PluginLoad, op::PluginMove, op::PluginBypass, op::PluginUnload,
            op::PluginSetParam, op::PluginEditor, op::PluginRetry, op::LearnMapping>(op);
}

template <typename T>
bool renames(const op::Op& op) {
  const auto* rename = op::get_if<op::Rename>(&op);
  return rename != nullptr && std::holds_alternative<T>(rename->target);
}

}  // namespace

Line* ZelmorUi::line_of(const op::Op& op, bool settings_were_open, bool sheet_was_open) {
  namespace t = rename::target;
  Lines& lines = page_.errors;
  const bool mix_selected = page_.selected_mix.has_value();
  const auto* enabled = op::get_if<op::SetEnabled>(&op);
  const auto* rebind = op::get_if<op::Rebind>(&op);
  const bool of_output = enabled != nullptr && enabled->output.has_value();
  const bool of_input = enabled != nullptr && !of_output && enabled->input.has_value();
  const bool hub_channel = rebind != nullptr && rebind->from.find("·") != std::string::npos;

  // A learned mapping writes the status line itself.
  if (is<op::LearnMapping>(op)) return nullptr;
  if (sheet_was_open &&
      is<op::MeshRevoke, op::MeshAdmit, op::MeshEnd, op::MeshForget, op::RenameTake, op::DeleteTake>(op))
    return page_.sheet ? &page_.sheet->note : nullptr;
  if (is<op::LayerSaveAs, op::LayerNew, op::LayerRename>(op)) return &page_.head.bar.refusal;
  if (is<op::Reload>(op)) return &page_.head.not_reloaded;
  if (is<op::VibeDelete>(op) || renames<t::Vibe>(op)) return &lines.vibe;
  if (renames<t::Shader>(op)) return &lines.look;
  if (is<op::AddMix, op::RemoveMix>(op) || renames<t::Mix>(op) ||
      (mix_selected && is<op::SetLimiter, op::AddToMix, op::RemoveFromMix>(op)))
    return &lines.mix;
  if (settings_were_open &&
      is<op::AddDestination, op::UpdateDestination, op::RemoveDestination, op::StartJamming>(op))
    return settings_.open ? &settings_.start : &lines.output;
  const bool plugin_of_output = plugin_edit(op) && !page_.selected_input && page_.selected_output;
  if (is<op::SetVideoRecord, op::AddDestination, op::UpdateDestination, op::SetVideoOutput, op::PickVideoMix,
         op::NewVideoMix, op::RemoveVideoMix, op::AddShader, op::CopyShaderToEdit, op::CopySlotToEdit,
         op::SetShaderAmount, op::ListMidiOutputs, op::PreviewFilter>(op) ||
      of_output || (rebind != nullptr && !hub_channel) || renames<t::Destination>(op) ||
      renames<t::Video>(op) || renames<t::VideoMix>(op) || plugin_of_output)
    return routing_.open ? &routing_.error : &lines.output;
  if (is<op::AddInputChannels, op::SetUpMyself, op::SetOneMix, op::SetGain, op::ListApps, op::ListMidiInputs, op::ListPads,
         op::ListVideoSources>(op) ||
      plugin_edit(op) || of_input || hub_channel || renames<t::Input>(op))
    return &lines.main;
  if (page_.takes.open && is<op::ReplayStart, op::ReplayStop>(op)) return &lines.takes;
  // The edits that are one operation each, by the line the API's list names.
  switch (line_of_kind(op)) {
    case EditLine::main:
      return &lines.main;
    case EditLine::output:
      return routing_.open ? &routing_.error : &lines.output;
    case EditLine::mix:
      return &lines.mix;
    case EditLine::vibe:
      return &lines.vibe;
    case EditLine::folder:
      return &settings_.folder;
    case EditLine::none:
      break;
  }
  return nullptr;
}

// A rename of the inspected input that the hub refused goes back into its
// header's field with what was typed, the refusal on the panel's error line.
void ZelmorUi::refused_rename(const op::Op& op, const std::string& why) {
  const auto* asked = op::get_if<op::Rename>(&op);
  // A row's own field opens again with what was typed and says why under it.
  if (asked != nullptr && page_.mix.row_renamed) {
    auto again = rename::Renaming::start(asked->target, mix::kRowRename, asked->to);
    again.why = why;
    page_.inspector.renaming = std::move(again);
    return;
  }
  const auto* input = asked != nullptr ? std::get_if<rename::target::Input>(&asked->target) : nullptr;
  const auto& shown = page_.inspecting.shown;
  if (input == nullptr || !shown || shown->kind != inspector::Selection::Kind::channel || shown->name != input->name)
    return;
  for (const auto& row : view_.channels)
    if (row.id == input->name) {
      auto again = rename::Renaming::start(asked->target, 1, inspector::channel_name(row));
      again.text = asked->to;
      page_.inspector.renaming = std::move(again);
    }
}

void ZelmorUi::deletion_sent(const op::Op& sent, const Done& result) {
  auto& mix = page_.mix;
  const bool undone = mix.undo_sent && op::holds<op::Undo>(sent);
  if (undone) mix.undo_sent = false;
  // Why the toast's Undo or its deletion did not happen takes its place.
  if (undone && !result) mix.toast = column::Toast::noted(result.error().message, clock_mark_);
  if (!mix.toast || !mix.toast->op || *mix.toast->op != sent) return;
  // `send` read the state after the deletion: where the history stands is
  // the deletion's own entry, which the toast's Undo expects.
  if (result) mix.toast->expect = state_.history.at;
  else mix.toast = column::Toast::noted(result.error().message, clock_mark_);
}

void ZelmorUi::edits(EditKeys keys) {
  plugins_answered();
  if (gesture_ == Gesture::open && keys.escape) {
    if (auto ended = main_loop::block_on(api_->gesture_end({false})); !ended)
      logger::warn(edits_target, "gui: {}", ended.error().message);
    gesture_ = Gesture::cancelled;
  }
  std::vector<op::Op> ops;
  if (keys.redo) {
    ops.emplace_back(op::Redo{});
  } else if (keys.undo) {
    ops.emplace_back(op::Undo{});
  }
  for (auto& op : std::exchange(page_.ops, {})) ops.push_back(std::move(op));

  for (auto& op : ops) {
    if (gesture_ == Gesture::cancelled && drag_edit(op)) continue;
    const op::Op sent = op;
    const bool settings_were_open = settings_.open;
    const bool sheet_was_open = page_.sheet.has_value();
    // The window's own rename of an output: the new view that `send` reads
    // at once keeps the output's focus on it.
    if (const auto* renamed = op::get_if<op::Rename>(&sent)) {
      namespace t = rename::target;
      if (const auto* dest = std::get_if<t::Destination>(&renamed->target)) page_.output_renamed = dest->name;
      if (const auto* video = std::get_if<t::Video>(&renamed->target)) page_.output_renamed = video->name;
    }
    const Done result = send(std::move(op));
    if (!result) {
      page_.output_renamed.reset();
      refused_rename(sent, result.error().message);
    }
    deletion_sent(sent, result);
    if (op::holds<op::Rename>(sent)) page_.mix.row_renamed = false;
    if (page_.pending && !page_.pending->confirmed && page_.pending->op == sent) {
      if (result) {
        page_.pending->confirmed = true;
        page_.pending->at = state_.history.at;
      } else {
        page_.pending.reset();
      }
    }
    if (Line* line = line_of(sent, settings_were_open, sheet_was_open)) {
      *line = result ? std::nullopt : std::optional(result.error().message);
    } else if (!result) {
      logger::warn(edits_target, "gui: {}", result.error().message);
    }
    if (!op::holds<op::LearnMapping>(sent))
      copy_status();
    else if (!result)
      page_.errors.status = result.error().message;
  }

  if (!page_.add_request) return;
  const AddRequest request = std::move(*std::exchange(page_.add_request, std::nullopt));
  for (const auto& op : request.ops) {
    if (auto result = send(op); !result) {
      // The sheet stays open with all that was typed and says why.
      (page_.sheet ? page_.sheet->note : page_.errors.main) = result.error().message;
      return;
    }
  }
  page_.errors.main.reset();
  page_.errors.output.reset();
  // Adding from the sheet is setting up by hand: the welcome goes, as its
  // link makes it go, and no longer hides what was added, and the settings
  // are kept from here on.
  if (auto kept = set_up_myself(); !kept) page_.errors.main = kept.error().message;
  page_.added(request.focus);
}

void ZelmorUi::listed() {
  vibe_names_.clear();
  for (const auto& list : libraries_.lists())
    if (list.layer == layers::Layer::vibe)
      for (const auto& file : list.files) vibe_names_.push_back(file.name);
}

void ZelmorUi::fill_libraries() {
  if (view_.vibe_names != vibe_names_) view_.vibe_names = vibe_names_;
  if (view_.layer_lists.layers != libraries_.lists()) view_.layer_lists.layers = libraries_.lists();
  auto loads = libraries_.load_results();
  if (view_.loads != loads) view_.loads = std::move(loads);
}

}  // namespace zelmor::gui::app
