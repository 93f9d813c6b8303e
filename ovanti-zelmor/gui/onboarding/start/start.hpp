// The first-run start: the edits that set the hub up for the common case
// (hear every app but this one, play `main` where the user listens, the
// first camera, a "stage" picture and the starter vibe), and the status
// lines the Setup page shows under "Start jamming". Reads only its
// arguments and makes no call.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/onboarding/guide/question.hpp"
#include "ovanti-zelmor/gui/settings_card/settings/settings.hpp"

namespace zelmor::gui::start {

using Line = settings::Words;
namespace za = zelmor_api;

// `base` when no input's id ends in it after its last "·", else the first
// free of base-2, base-3, …
std::string free(const std::vector<view::ChannelRow>& inputs, std::string_view base);
// Whether some channel already hears every app but this one.
bool tapped(const view::View& view);
// Before anything exists: the tap, `main` on the default output, the camera.
std::vector<op::Op> before(const view::View& view, const std::vector<za::monitor::OutputDevice>& devices,
                           const za::video::VideoSources& sources);
std::optional<op::Op> camera(const view::View& view, const za::video::VideoSources& sources);
std::optional<op::Op> stage(const view::View& view);
// After the vibes: switch to "starter" when it is listed; the depth model
// with a camera.
std::vector<op::Op> after(bool starter_listed, bool camera_found);
// After a start: "starter" was there before it and runs, while the "stage"
// mix has no looks; its looks are to be added again.
bool repair(const view::View& view, bool had_starter);
// A permission the setup needs was refused.
bool refused(const za::setup::Permissions& permissions, const view::View& view);
// What the system is asked before a start: system audio recording, then
// the camera when one is listed; an ask whose permission reads "granted" is
// dropped.
std::vector<guide::Ask> asks(const za::setup::Permissions& permissions, bool camera);
// The rows that keep a start from running: a permission the start asks
// for, or one the setup already needs, that reads "denied".
std::vector<za::setup::PermissionStatus> refusals(const za::setup::Permissions& permissions, const view::View& view,
                                                  std::span<const guide::Ask> asks);
// "not started: Camera is refused: …", each refusal in turn.
std::string refusal_words(const std::vector<za::setup::PermissionStatus>& refusals);
std::vector<Line> lines(const view::View& view);

}  // namespace zelmor::gui::start
