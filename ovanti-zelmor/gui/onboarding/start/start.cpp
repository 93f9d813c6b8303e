/*
 * Turns a snapshot of the hub, plus the listed devices, cameras and permissions, into the edits of
 * a first start, and puts what is still missing into short lines. asks and refusals settle what
 * the system is asked and what blocks the start; before, stage and after build the edits for
 * successive steps, and repair tells when the starter's looks have to be added again. The
 * functions share no state: each reads the view it is given, so an edit returned by one shows in
 * another only through a newer view.
 */
#include "ovanti-zelmor/gui/onboarding/start/start.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zelmor::gui::start {

namespace {

using za::video::VideoSourceKind;
using za::video::VideoState;

// The skip uses the mark's own size because "·" takes more than one byte in UTF-8; skipping one
// char would leave part of it in the name. "hub·music" gives "music", and an id without the mark
// comes back whole. The result points into `id` and must not outlive it.
std::string_view after_dot(std::string_view id) {
  const auto at = id.rfind("·");
  return at == std::string_view::npos ? id : id.substr(at + std::string_view("·").size());
}

std::string_view after_last(std::string_view source, std::string_view mark) {
  const auto at = source.rfind(mark);
  return at == std::string_view::npos ? source : source.substr(at + mark.size());
}

// Whole names are compared, so "hub·music-2" does not take "music".
bool taken(const std::vector<view::ChannelRow>& inputs, std::string_view name) {
  return std::any_of(inputs.begin(), inputs.end(), [&](const auto& row) { return after_dot(row.id) == name; });
}

bool loopback(std::string_view device) {
  return device == "Zelmor Out" || device == "Zelmor In 1" || device == "Zelmor In 2";
}

bool camera_row(const view::ChannelRow& row) {
  return row.video && row.video->source_kind == VideoSourceKind::camera;
}

// Reads row.video unchecked, so camera_row must have passed first, as the && in lines ensures. A
// camera that reports no state counts as healthy.
bool healthy(const view::ChannelRow& row) {
  const auto state = row.video->state;
  return !state || (*state != VideoState::needs_permission && *state != VideoState::gone &&
                    *state != VideoState::failed);
}

}  // namespace

// Numbering starts at 2: with "music" and "music-2" taken the result is "music-3". The loop ends
// because a finite list of rows can't take every number.
std::string free(const std::vector<view::ChannelRow>& inputs, std::string_view base) {
  if (!taken(inputs, base)) return std::string(base);
  for (unsigned n = 2;; ++n) {
    std::string name = fmt::format("{}-{}", base, n);
    if (!taken(inputs, name)) return name;
  }
}

bool tapped(const view::View& view) {
  // The rows' sources are shown words once the running apps name them
  // ("music · everything but zelmor"): the hub's own sources are read for
  // the flag when the view was projected.
  if (view.all_but_this) return true;
  // The mark here has spaces around the dot, unlike the one in row ids: "hub · all-except:this"
  // gives "all-except:this".
  return std::any_of(view.channels.begin(), view.channels.end(),
                     [](const auto& row) { return after_last(row.source, " · ") == "all-except:this"; });
}

std::vector<op::Op> before(const view::View& view, const std::vector<za::monitor::OutputDevice>& devices,
                           const za::video::VideoSources& sources) {
  std::vector<op::Op> ops;
  if (!tapped(view))
    ops.emplace_back(op::AddInput{free(view.channels, "music"), op::InputKind::audio, std::nullopt,
                                  std::string("all-except:this"), za::state::TapMute::muted, std::nullopt});
  const auto device = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.default_; });
  // A match must have audio_out set, which is what allows the dereference below. Only the first
  // such destination is looked at.
  const auto main = std::find_if(view.dests.begin(), view.dests.end(), [](const view::DestRow& d) {
    return d.target.audio_out && d.mix.str() == "main";
  });
  // An empty audio_out stands for the default output, while an unset one means no audio output at
  // all. "Headphones" gives false here, so that destination gets moved.
  const bool on_default = main != view.dests.end() && main->target.audio_out->empty();
  // Nothing is edited when no device is marked default, when `main` already plays there, or when
  // the default is one of the loopback names.
  if (device != devices.end() && !on_default && !loopback(device->name)) {
    op::Target target;
    target.audio_out = "";
    if (main != view.dests.end()) {
      // The existing destination keeps its name; only the target is set in the edit.
      op::DestEdit edit;
      edit.target = target;
      ops.emplace_back(op::UpdateDestination{main->name, std::move(edit)});
    } else {
      ops.emplace_back(op::AddDestination{"default-output", target, std::nullopt, std::nullopt, std::nullopt});
    }
  }
  if (auto cam = camera(view, sources)) ops.push_back(std::move(*cam));
  return ops;
}

std::optional<op::Op> camera(const view::View& view, const za::video::VideoSources& sources) {
  const auto cam = std::find_if(sources.sources.begin(), sources.sources.end(),
                                [](const auto& s) { return s.kind == VideoSourceKind::camera; });
  if (cam == sources.sources.end()) return std::nullopt;
  // Sources are compared whole. When the first listed camera is already an input nothing is added,
  // even if a second camera is listed.
  if (std::any_of(view.channels.begin(), view.channels.end(),
                  [&](const auto& row) { return row.video && row.source == cam->source; }))
    return std::nullopt;
  return op::Op(op::AddInput{free(view.channels, "cam"), op::InputKind::video, std::nullopt, cam->source,
                             std::nullopt, std::nullopt});
}

std::optional<op::Op> stage(const view::View& view) {
  const auto named = [](const auto& list) {
    return std::any_of(list.begin(), list.end(), [](const auto& item) { return item.name == "stage"; });
  };
  if (named(view.video_outputs)) return std::nullopt;
  // A "stage" mix left without an output is reused, so its looks stay; otherwise a new mix starts
  // with an empty list.
  view::OutMix mix = named(view.video_mixes) ? view::OutMix{view::OutMix::Existing{"stage"}}
                                             : view::OutMix{view::OutMix::New{"stage", {}}};
  return op::Op(op::AddVideoOutput{"stage", std::move(mix), std::nullopt, false, std::nullopt});
}

std::vector<op::Op> after(bool starter_listed, bool camera_found) {
  std::vector<op::Op> ops;
  if (starter_listed)
    ops.emplace_back(op::LayerSwitch{za::layers::Layer::vibe, "starter", za::layers::SwitchAt::now});
  if (camera_found) ops.emplace_back(op::InstallDepthModel{});
  return ops;
}

// The caller has to note had_starter before the start, because the view afterwards can't tell an
// old "starter" from one just added.
bool repair(const view::View& view, bool had_starter) {
  const auto stage = std::find_if(view.video_mixes.begin(), view.video_mixes.end(),
                                  [](const auto& mix) { return mix.name == "stage"; });
  return had_starter && view.vibe.current == "starter" && stage != view.video_mixes.end() && stage->shaders.empty();
}

// Looks only at what the setup already uses; refusals also counts what a start is about to ask
// for.
bool refused(const za::setup::Permissions& permissions, const view::View& view) {
  const settings::Needs needs = settings::Needs::of(view);
  return std::any_of(permissions.permissions.begin(), permissions.permissions.end(), [&](const auto& p) {
    return p.state == "denied" && needs.wants(p.permission);
  });
}

std::vector<guide::Ask> asks(const za::setup::Permissions& permissions, bool camera) {
  std::vector<guide::Ask> asks{guide::Ask::system_audio_recording};
  if (camera) asks.push_back(guide::Ask::camera);
  // An ask goes only on a "granted" record. With no record, or one reading "denied" or "not_yet",
  // it stays.
  std::erase_if(asks, [&](guide::Ask ask) {
    const auto* record = guide::record(guide::question(ask), permissions.permissions);
    return record && record->state == "granted";
  });
  return asks;
}

std::vector<za::setup::PermissionStatus> refusals(const za::setup::Permissions& permissions, const view::View& view,
                                                  std::span<const guide::Ask> asks) {
  const settings::Needs needs = settings::Needs::of(view);
  const auto asked = [&](za::setup::PermissionKind kind) {
    return std::any_of(asks.begin(), asks.end(), [&](guide::Ask ask) { return guide::question(ask).kind == kind; });
  };
  std::vector<za::setup::PermissionStatus> rows;
  // Rows keep the order of the permissions list, and one that is both needed and asked for appears
  // once.
  for (const auto& p : permissions.permissions)
    if (p.state == "denied" && (needs.wants(p.permission) || asked(p.permission))) rows.push_back(p);
  return rows;
}

// An empty list would still give "not started: ", so call this only when there are refusals.
std::string refusal_words(const std::vector<za::setup::PermissionStatus>& refusals) {
  std::string words = "not started: ";
  for (std::size_t i = 0; i < refusals.size(); ++i)
    words += fmt::format("{}{} is refused: {}", i ? "; " : "", refusals[i].name, refusals[i].line);
  return words;
}

std::vector<Line> lines(const view::View& view) {
  if (!tapped(view)) return {{"taps what this computer plays, plays it where you listen, and moves a picture to it", false}};
  std::vector<Line> lines;
  // A tap that reports a refusal is a hearing problem; a camera that needs
  // permission a seeing one.
  const bool deaf = std::any_of(view.channels.begin(), view.channels.end(), [](const auto& row) {
    // Matches the word "permission" anywhere in the status, so "tap failed: permission refused"
    // counts as a refusal and not as a plain failure.
    return row.tap_mute && row.status && row.status->find("permission") != std::string::npos;
  });
  const bool blind = std::any_of(view.channels.begin(), view.channels.end(), [](const auto& row) {
    return camera_row(row) && row.video->state == VideoState::needs_permission;
  });
  if (deaf) lines.push_back({"zelmor can't hear your music", true});
  if (blind) lines.push_back({"zelmor can't see your camera", true});
  // A tap that failed for any other reason (no output device to tap,
  // nothing to tap with) says which and why, in its own words.
  bool failed = false;
  // A refusal silences these lines, since it has its own above. Otherwise each failed tap gets
  // one, such as "music: tap failed: …".
  for (const auto& row : view.channels) {
    if (deaf || !row.tap_mute || !row.status || !row.status->starts_with("tap failed")) continue;
    lines.push_back({fmt::format("{}: {}", after_dot(row.id), *row.status), true});
    failed = true;
  }
  const bool playing = std::any_of(view.channels.begin(), view.channels.end(),
                                   [](const auto& row) { return row.app && !row.app->gone; });
  // Asking for music makes sense only when the tap can hear, so a refused or failed tap suppresses
  // it.
  if (!deaf && !failed && !playing) lines.push_back({"Play some music: Spotify, Music, a browser", true});
  const bool some_camera = std::any_of(view.channels.begin(), view.channels.end(), camera_row);
  const bool seeing = std::any_of(view.channels.begin(), view.channels.end(),
                                  [](const auto& row) { return camera_row(row) && healthy(row); });
  // A camera that is gone or failed also ends up here; one waiting for permission was named above
  // and is not reported twice.
  if (!seeing && !blind) lines.push_back({"No camera: the picture is drawn from your music", true});
  // The depth model matters only with a camera row. Its line is a warning only once it has failed;
  // any other unready state is plain news.
  if (some_camera && view.depth && view.depth->state != "ready")
    lines.push_back({view.depth->line, view.depth->state == "failed"});
  // Reached only when no check above added a line, so "playing" never stands beside a problem.
  if (lines.empty()) lines.push_back({"playing · the picture is in the Video tab", false});
  return lines;
}

}  // namespace zelmor::gui::start
