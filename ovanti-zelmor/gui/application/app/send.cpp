// Every edit the window makes, carried out through the hub's API. Each call
// is awaited before the next; an optional parameter the edit does not give
// goes absent, and the hub's answers are dropped unless a page keeps them.
#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/application/app/app.hpp"
#include "ovanti-zelmor/gui/side_panel/plugins/bar.hpp"
#include "ovanti-zelmor/gui/side_panel/shaders/shaders.hpp"
#include "ovanti-zelmor/gui/desktop/login_item/login_item.hpp"
#include "ovanti-zelmor/gui/onboarding/start/start.hpp"
#include "ovanti-zelmor/gui/application/op/variant.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::gui::app {

namespace {

using main_loop::block_on;
constexpr std::string_view log_target = "zelmor_hub::gui::app";
using za::layers::Layer;
using za::shaders::MixKind;
using zelmor_api::ApiError;

// Merges the call operators of several lambdas into one overload set, so a visit picks the handler
// by the type of the operation. The using line is needed: without it, operators inherited from
// different bases would be ambiguous.
template <typename... F>
struct overloaded : F... {
  using F::operator()...;
};

// Drops the answer and keeps only success or the error, for edits whose result no page shows.
template <typename R>
Done done(std::expected<R, ApiError> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

// Built by index, 0 for the answer and 1 for the error's text, so the right side is chosen even
// when R is itself a string.
template <typename R>
Outcome<R> outcome(std::expected<R, ApiError> result) {
  if (!result) return Outcome<R>(std::in_place_index<1>, std::move(result.error().message));
  return Outcome<R>(std::in_place_index<0>, std::move(*result));
}

// A window switch goes as "on" or not at all.
std::optional<bool> on_or_absent(bool on) {
  return on ? std::optional<bool>(true) : std::nullopt;
}
std::optional<bool> set_or_absent(bool set) {
  return on_or_absent(set);
}

std::vector<za::shaders::VideoInputSpec> channels(const std::vector<std::string>& inputs) {
  return {inputs.begin(), inputs.end()};
}

// Recognised by the end of the message alone. GestureEnd relies on it to tell a gesture already
// closed from a real failure, so the wording here has to match the hub's.
bool no_gesture_open(const ApiError& error) {
  return error.message.ends_with("no gesture of gui is open");
}

#include "ovanti-zelmor/gui/application/app/send_table.inc"

}  // namespace

Done ZelmorUi::send(op::Op op) {
  // A failed edit returns before the state is synced. Callers that go on after a failure, such as
  // start_jamming, therefore sync once more themselves.
  if (auto work = carry_out(std::move(op)); !work) return work;
  if (auto synced = sync_state(); !synced) return std::unexpected(synced.error());
  snapshots();
  return {};
}

// Returns success as soon as the call is under way, so send does not wait for a plug-in. The real
// answer is collected later by plugins_answered. The line for an error is chosen now, from whether
// the settings or a sheet are open at the time of asking, not at the time of the answer.
Done ZelmorUi::ask_plugins(const op::Op& edit, std::function<Done()> call) {
  plugin_asks_.push_back(PluginAsk{fetch::ask<Done>(std::move(call), repaint_),
                                   line_of(edit, settings_.open, page_.sheet.has_value())});
  return {};
}

void ZelmorUi::plugins_answered() {
  const std::size_t asked = plugin_asks_.size();
  std::erase_if(plugin_asks_, [](const PluginAsk& ask) {
    // Looked at before the answer is taken: a thread gone has put its
    // answer already, or never started.
    const bool gone = ask.answer.holders() == 1;
    std::optional<Done> answer = ask.answer.take();
    if (!answer) return gone;
    // A success is dropped without a word. Only an error is written, to the line chosen when the
    // call was made, or to the log if there was none.
    if (*answer) return true;
    if (ask.line != nullptr) {
      *ask.line = answer->error().message;
    } else {
      logger::warn(log_target, "gui: {}", answer->error().message);
    }
    return true;
  });
  // Nothing was answered, so the lines are as they were and the status need not be copied again.
  if (plugin_asks_.size() == asked) return;
  copy_status();
}

void ZelmorUi::copy_status() {
  Lines& lines = page_.errors;
  // A video mix's edits report on the output line, which nothing else
  // draws while it is the one selected.
  const bool video_mix_said = page_.selected_video_mix && lines.output;
  // A selected mix wins over a selected output, and the main line is the fallback. A selected
  // video mix uses the output line only when that holds text, so with an empty output line the
  // main one shows.
  lines.status = page_.selected_mix                         ? lines.mix
                 : page_.selected_output || video_mix_said ? lines.output
                                                           : lines.main;
}

// Passes the result through unchanged and notes a refusal's words for the shaders panel on the
// way. The next look that goes in clears them.
Done ZelmorUi::refused_look(Done added) {
  auto& refused = page_.inspecting.shaders.refused;
  if (added) refused.reset();
  else refused = added.error().message;
  return added;
}

// Keeps the amount a look had before the preview first changed it, so it must run before the
// amount is set. Later changes find the key and return: a look at 0.4 moved to 0.6 and then 0.9 is
// still noted at 0.4. The caller checks that preview_ is set, as it is dereferenced here.
void ZelmorUi::note_rested(const std::string& mix, const std::string& slot) {
  auto& rested = preview_->rested;
  const auto key = std::pair{mix, slot};
  if (std::any_of(rested.begin(), rested.end(), [&](const auto& r) { return r.first == key; })) return;
  for (const auto& m : view_.video_mixes)
    if (m.name == mix)
      if (const auto* look = m.slot(slot)) rested.emplace_back(key, look->amount);
}

Done ZelmorUi::restore(const Preview& preview) {
  // All amounts go back as one group. The first one refused stops the loop, and grouped then
  // closes the gesture with false.
  return grouped(fmt::format("{} before", preview.look), [&]() -> Done {
    for (const auto& [key, amount] : preview.rested)
      if (auto set = block_on(api_->set_shader_amount({key.first, key.second, amount})); !set)
        return std::unexpected(set.error());
    return {};
  });
}

Done ZelmorUi::grouped(std::string_view label, const std::function<Done()>& calls) {
  // Inside a group already held, as in start_jamming, the calls simply join it; opening another
  // gesture would split the one history entry.
  if (group_held_) return calls();
  // A gesture the window still has open is closed and kept before the new one begins, and gesture_
  // goes idle first so a later GestureEnd does nothing.
  if (std::exchange(gesture_, Gesture::idle) == Gesture::open) (void)block_on(api_->gesture_end({true}));
  if (auto begun = block_on(api_->gesture_begin({std::string(label)})); !begun)
    return std::unexpected(begun.error());
  Done made = calls();
  // The gesture closes with true only if every call went through, so a half-made group is put
  // back. When the calls failed their error is returned, and that of closing the gesture is
  // dropped.
  auto ended = block_on(api_->gesture_end({made.has_value()}));
  if (!made) return made;
  return done(std::move(ended));
}

Done ZelmorUi::keep_output(const std::string& output, std::optional<std::string> mix,
                           std::optional<bool> record) {
  // The output's present settings are read back from the hub, not from view_, so that NDI, window
  // and display are sent along when only the mix or the recording changes. An output the hub
  // doesn't list is sent with just the values given.
  auto state = block_on(api_->get_state({}));
  if (!state) return std::unexpected(state.error());
  za::ZelmorApiSetVideoOutputParams p;
  p.output = output;
  p.mix = std::move(mix);
  p.record = record;
  const auto& outputs = state->video;
  if (auto found =
          std::find_if(outputs.begin(), outputs.end(), [&](const auto& o) { return o.name == output; });
      found != outputs.end()) {
    p.ndi = found->ndi;
    p.window = on_or_absent(found->window);
    p.display = found->display;
  }
  return done(block_on(api_->set_video_output(std::move(p))));
}

void ZelmorUi::read_controllers() {
  // A failed list keeps the last answer and says why on the Control tab.
  auto list = block_on(api_->list_controllers({}));
  page_.lists.control_error = list ? std::nullopt : std::optional(list.error().message);
  if (list) page_.lists.controllers = std::move(list->controllers);
}

void ZelmorUi::read_mapping(const std::string& controller) {
  // A failed read keeps the mapping shown: clearing it would take the
  // editor's edits away and show stand-in rows in place of the saved ones.
  if (auto mapping = block_on(api_->get_controller_mapping({controller})))
    page_.lists.mapping = std::move(*mapping);
}

namespace {

// A list that could not be read counts as having no camera.
bool lists_camera(const std::expected<za::video::VideoSources, ApiError>& sources) {
  return sources && std::any_of(sources->sources.begin(), sources->sources.end(), [](const auto& s) {
           return s.kind == za::video::VideoSourceKind::camera;
         });
}

}  // namespace

// Ends in one of three ways: a refused permission stops it with the reasons, a permission still to
// be asked puts the start off to start_if_due, and otherwise the start runs at once.
Done ZelmorUi::press_start() {
  auto read = block_on(api_->permissions({}));
  settings_.permissions = read ? std::move(*read) : za::setup::Permissions{};
  const bool camera = lists_camera(block_on(api_->list_video_sources({za::video::VideoSourceKind::camera})));
  const auto asks = start::asks(settings_.permissions, camera);
  guide_.before(asks);
  // The clock counts microseconds and the guide takes seconds: 2,500,000 becomes 2.5.
  const double now = static_cast<double>(clock_mark_) / 1e6;
  // A refused permission the start needs: nothing is changed, and the
  // guide's cards and the start line say which and why.
  if (const auto refusals = start::refusals(settings_.permissions, view_, asks); !refusals.empty()) {
    for (const auto& refusal : refusals)
      if (auto ask = guide::ask_of(refusal.permission)) guide_.show(*ask, now);
    guide_.asked_now(now);
    guide_.before_flag = false;
    settings_.start = start::refusal_words(refusals);
    return std::unexpected(ApiError::failed(*settings_.start));
  }
  // The system has still to answer: the start waits one frame behind the
  // guide's card saying it is about to ask.
  if (!asks.empty()) {
    // Success here means only that the start is waiting. Its own result is written to
    // settings_.start once start_if_due has run.
    start_due_ = true;
    return {};
  }
  guide_.asked_now(now);
  guide_.before_flag = false;
  return start_jamming();
}

void ZelmorUi::start_if_due() {
  // The flag is cleared before the start, so one press gives one start even if that start fails.
  if (!std::exchange(start_due_, false)) return;
  Done started = start_jamming();
  guide_.asked_now(static_cast<double>(clock_mark_) / 1e6);
  guide_.before_flag = false;
  settings_.start = started ? std::nullopt : std::optional(started.error().message);
  // The put-off start does not come through send, so the sync and snapshots that send would do
  // after an edit are done here.
  if (auto synced = sync_state(); !synced) logger::debug(log_target, "gui: {}", synced.error().message);
  snapshots();
}

Done ZelmorUi::set_up_myself() {
  // The welcome goes away even when the settings can't be kept; the error then says what that
  // means.
  welcome_.dismiss();
  if (auto kept = keep_settings())
    return std::unexpected(ApiError::failed("what you set up is not kept when zelmor quits: " + kept->message));
  return {};
}

Done ZelmorUi::start_jamming() {
  // Runs before anything else: if the settings can't be kept, the start ends here with no device,
  // mix or vibe touched.
  if (auto kept = keep_settings()) {
    settings_.start = kept->message;
    return std::unexpected(std::move(*kept));
  }
  Done first;
  // Later steps still run after one has failed, and the first error is the one reported. The order
  // of the keep calls below therefore decides which message the user sees.
  const auto keep = [&](Done step) {
    if (!step && first) first = std::move(step);
  };
  auto devices = block_on(api_->list_output_devices({}));
  const std::vector<za::monitor::OutputDevice> outputs =
      devices ? std::move(devices->devices) : std::vector<za::monitor::OutputDevice>{};
  auto listed_sources = block_on(api_->list_video_sources({za::video::VideoSourceKind::camera}));
  const bool camera_found = lists_camera(listed_sources);
  const za::video::VideoSources sources = listed_sources ? std::move(*listed_sources) : za::video::VideoSources{};
  // Reads the names in view_ at each call, so its answer can change as the steps run. Within this
  // function it hides the member listed() that starter_vibes calls.
  const auto listed = [&](std::string_view name) {
    return std::find(view_.vibe_names.begin(), view_.vibe_names.end(), name) != view_.vibe_names.end();
  };
  // One history entry: the edits that group themselves join it instead.
  const auto as_one = [&](const std::function<void()>& steps) {
    if (std::exchange(gesture_, Gesture::idle) == Gesture::open) (void)block_on(api_->gesture_end({true}));
    const bool open = block_on(api_->gesture_begin({std::string("start jamming")})).has_value();
    // With group_held_ set, grouped edits inside the steps join this entry. If the gesture could
    // not be opened it is set to false, and each of them opens its own. The former value is put
    // back afterwards.
    const bool held = std::exchange(group_held_, open);
    steps();
    group_held_ = held;
    // Closed with true even if a step failed: what did get set up is kept.
    if (open) (void)block_on(api_->gesture_end({true}));
  };
  // Has to be taken before the steps below, which may create the vibe; repair needs to know
  // whether it was there beforehand.
  const bool had_starter = listed("starter");
  as_one([&] {
    for (auto& op : start::before(view_, outputs, sources)) keep(send(std::move(op)));
    if (auto stage = start::stage(view_)) keep(send(std::move(*stage)));
    keep(starter_vibes(camera_found, false));
    for (auto& op : start::after(listed("starter"), camera_found)) keep(send(std::move(op)));
  });
  (void)sync_state();
  // Starter vibes are made straight through the API and a failed send skips its sync, so the view
  // is brought up to date before repair and the outputs are looked at.
  snapshots();
  // A "starter" that was there already but lost its looks gets them again.
  if (start::repair(view_, had_starter))
    as_one([&] { (void)starter_vibes(camera_found, true); });
  // One video output is enough to show the Video tab and drop the welcome, even after a failed
  // step. The settings close only when every step went through and no permission is refused, so an
  // error stays in sight.
  if (!view_.video_outputs.empty()) {
    page_.tab = Tab::video;
    welcome_.dismiss();
    if (auto read = block_on(api_->permissions({}))) settings_.permissions = std::move(*read);
    if (first && !start::refused(settings_.permissions, view_)) settings_.open = false;
  }
  settings_.start = first ? std::nullopt : std::optional(first.error().message);
  return first;
}

// Without a shader list or a fitting library there is nothing to build from, and that counts as
// success. With again false a vibe already listed is left alone; with true it is filled again.
Done ZelmorUi::starter_vibes(bool camera_found, bool again) {
  auto list = block_on(api_->list_shaders({}));
  if (!list) return {};
  // The first library that is read-only, belongs to no pack and has a path supplies the files.
  const auto library = std::find_if(list->libraries.begin(), list->libraries.end(), [](const auto& l) {
    return l.read_only && !l.pack && !l.path.empty();
  });
  if (library == list->libraries.end()) return {};
  struct Starter {
    std::string_view name;
    std::vector<std::string_view> files;
  };
  const std::vector<Starter> starters{{"starter", {"grade.fs", "spectrum.fs", "bloom.fs", "shockwave.fs"}},
                                      {"starter-depth", {"figure-pop.fs", "contours.fs"}}};
  Done result;
  for (const auto& starter : starters) {
    // The depth vibe is made only when a camera was found.
    if (starter.name == "starter-depth" && !camera_found) continue;
    const std::string name(starter.name);
    const bool listed = std::find(view_.vibe_names.begin(), view_.vibe_names.end(), name) != view_.vibe_names.end();
    if (listed && !again) continue;
    if (!listed) {
      // The third argument asks for a vibe made from "empty", so the looks added below are meant
      // to be its contents.
      if (auto made = block_on(api_->layer_new({za::layers::Layer::vibe, name, std::string("empty")})); !made) {
        result = std::unexpected(made.error());
        break;
      }
    }
    for (const auto file : starter.files) {
      za::layers::edit::AddShader add;
      add.mix = "stage";
      add.file = (std::filesystem::path(library->path) / file).string();
      // The slot takes the file's name without its ending: "figure-pop.fs" goes into slot
      // "figure-pop".
      add.slot = std::string(file.substr(0, file.rfind(".fs")));
      // A refill goes on past a look it cannot add.
      if (auto edited = block_on(api_->layer_edit({za::layers::Layer::vibe, name, add})); !edited && !again) {
        result = std::unexpected(edited.error());
        break;
      }
    }
    // The break in the file loop leaves only that loop, so the failure is checked again here
    // before the vibe is saved or the next one begun.
    if (!result) break;
    // The vibe "starter" is neither saved nor closed here. The others are both, and a refusal to
    // close is ignored.
    if (name != "starter") {
      if (auto saved = block_on(api_->layer_save({za::layers::Layer::vibe, name})); !saved) {
        result = std::unexpected(saved.error());
        break;
      }
      (void)block_on(api_->layer_close({za::layers::Layer::vibe, name, std::nullopt}));
    }
  }
  // Reached after a failure too, so vibes made before it still show in the lists.
  libraries_.list_now(*api_);
  listed();
  fill_libraries();
  return result;
}

Done ZelmorUi::preview(std::vector<std::string> filter) {
  // Stamped before the call, so a preview that fails also counts as the latest try.
  preview_at_ = clock_mark_;
  auto preview = block_on(api_->filter_preview({std::move(filter)}));
  if (!preview) {
    // A preview of a filter that can no longer be read says nothing true.
    page_.lists.preview.reset();
    return std::unexpected(preview.error());
  }
  page_.lists.preview = std::move(*preview);
  return {};
}

// Lists the libraries again only after an edit that went through; a failed one passes its error
// on. Vibe renames and deletions also ask for fill, the general layer edits do not.
Done ZelmorUi::relisted(Done result, bool fill) {
  if (!result) return result;
  libraries_.list_now(*api_);
  listed();
  if (fill) fill_libraries();
  return {};
}

// Without queue_show only the window's own record of being shown changes. With it, the shell is
// also told to show or hide the window.
void ZelmorUi::seen(bool shown, bool queue_show) {
  shown_ = shown;
  follow_seen(shown);
  if (queue_show)
    ops_.emplace_back(shown ? shell::AppOp(shell::ShowWindow{}) : shell::AppOp(shell::HideWindow{}));
}

void ZelmorUi::kept_as(std::string_view what,
                       const std::function<ovanti_base::Result<void>(const kept::Path&)>& save) {
  // With no path the setting lasts only for this run. A save that fails is logged and not
  // returned, so the change the user just made on the page stands.
  if (!window_path_) return;
  if (auto saved = save(*window_path_); !saved)
    logger::warn(log_target, "gui: keeping {} in {}: {}", what, window_path_->string(),
                 saved.error().to_string());
}

// The sheet's invitations, replays and recording, and the hub's destinations and inputs.
auto ZelmorUi::carry_mesh_and_inputs() {
  // Each carry_ function returns an overload set whose type is deduced from its body, so all of
  // them must be defined above carry_out, which calls them. A handler that returns both an error
  // and {} names Done itself, because the lambda could not deduce one type.
  return overloaded{
      // Input offset, mesh, recording and replays
      [this](op::MeshInvite& v) -> Done {
        auto ticket = block_on(api_->mesh_invite({std::nullopt, v.mesh}));
        if (page_.sheet) {
          // The sheet shows the refusal's words in place of a link, and the session of an earlier
          // invitation is cleared. All of this reads the ticket before done takes it by move.
          page_.sheet->invited(ticket ? add::Invite{true, ticket->link}
                                      : add::Invite{false, ticket.error().message});
          page_.sheet->session = ticket ? std::optional(ticket->session) : std::nullopt;
        }
        return done(std::move(ticket));
      },
      [this](op::ReplayStart& v) {
        za::ZelmorApiReplayStartParams p;
        p.take = v.take;
        if (v.route == op::AudioRoute::swap) {
          // A swap names "audio" only if the view has a live local audio row; a replayed row with
          // the same id doesn't count. Without one the list is sent empty, while for other routes
          // it is left absent.
          const bool local_audio =
              std::any_of(view_.channels.begin(), view_.channels.end(), [](const auto& row) {
                return row.id == "local·audio" && !row.replay && row.kind == view::RowKind::audio;
              });
          p.swap_audio = local_audio ? std::vector<std::string>{"audio"} : std::vector<std::string>{};
        }
        return done(block_on(api_->replay_start(std::move(p))));
      },
      // Beat and hub settings
      [this](op::SetVideoRecord& v) { return keep_output(v.output, std::nullopt, v.record); },
      // Destinations and inputs
      [this](op::UpdateDestination& v) {
        za::ZelmorApiUpdateDestinationParams p;
        p.name = v.name;
        // Fields the edit leaves out stay absent in the request. The mix is the only one
        // converted, from its own type to a string.
        if (v.edit.mix) p.mix = v.edit.mix->str();
        p.filter = v.edit.filter;
        p.timing = v.edit.timing;
        p.send = v.edit.send;
        p.target = v.edit.target;
        p.modes = v.edit.modes;
        p.offset_ms = v.edit.offset_ms;
        p.channels = v.edit.channels;
        p.mute = v.edit.mute;
        return done(block_on(api_->update_destination(std::move(p))));
      },
      [this](op::AddInputChannels& v) {
        za::ZelmorApiAddInputParams p;
        p.name = v.name;
        p.kind = op::InputKind::audio;
        p.source = v.source;
        p.device_channels = v.channels;
        return done(block_on(api_->add_input(std::move(p))));
      },
      [this](op::AddClip& v) -> Done {
        // The clip is copied into the running vibe's folder: the shipped
        // vibe has one once the settings are kept.
        if (view_.vibe.origin == layers::LayerOrigin::shipped)
          if (auto kept = keep_settings()) return std::unexpected(std::move(*kept));
        za::ZelmorApiAddInputParams p;
        p.name = v.name;
        p.kind = op::InputKind::video;
        // The source carries the kind in front of the file: a file "a.mov" is sent as
        // "clip:a.mov". The clip's own settings go beside it.
        p.source = "clip:" + v.file;
        p.clip = v.clip;
        p.copy = true;
        return done(block_on(api_->add_input(std::move(p))));
      },
      [this](op::SetClip& v) {
        za::ZelmorApiUpdateInputParams p;
        p.input = v.input;
        p.clip = v.clip;
        return done(block_on(api_->update_input(std::move(p))));
      },
      [this](op::SetOneMix& v) {
        za::ZelmorApiUpdateInputParams p;
        p.input = v.input;
        p.one_mix = v.one_mix;
        return done(block_on(api_->update_input(std::move(p))));
      },
  };
}

// Video outputs, renames, video mixes and audio mixes.
auto ZelmorUi::carry_video_and_mixes() {
  return overloaded{
      // Video outputs, renames and video mixes
      [this](op::AddVideoOutput& v) -> Done {
        auto add_output = [&](std::string mix) {
          za::ZelmorApiAddVideoOutputParams p;
          p.name = v.name;
          p.mix = std::move(mix);
          p.ndi = v.ndi;
          p.window = on_or_absent(v.window);
          p.display = v.display;
          return done(block_on(api_->add_video_output(std::move(p))));
        };
        // An existing mix needs one call and no group. A new one takes two, so they are grouped
        // below: if the output is refused, the group closes with false and the new mix does not
        // stay behind alone.
        if (auto* existing = std::get_if<view::OutMix::Existing>(&v.mix.choice))
          return add_output(existing->name);
        const auto& made = std::get<view::OutMix::New>(v.mix.choice);
        return grouped("add video output " + v.name, [&]() -> Done {
          if (auto mix = done(block_on(api_->add_mix({made.name, MixKind::video, channels(made.inputs)})));
              !mix)
            return mix;
          return add_output(made.name);
        });
      },
      [this](op::Rename& v) -> Done {
        // The type of the target picks the API call; names alone would not do, as a mix and an
        // input may share one. Only the vibe's rename goes through relisted, since it changes a
        // name the libraries list.
        return std::visit(
            overloaded{
                [&](const rename::target::Input& t) {
                  return done(block_on(api_->rename_input({t.name, v.to})));
                },
                [&](const rename::target::Destination& t) {
                  return done(block_on(api_->rename_destination({t.name, v.to})));
                },
                [&](const rename::target::Video& t) {
                  return done(block_on(api_->rename_video_output({t.name, v.to})));
                },
                [&](const rename::target::VideoMix& t) {
                  return done(block_on(api_->rename_mix({MixKind::video, t.name, v.to})));
                },
                [&](const rename::target::Mix& t) {
                  return done(block_on(api_->rename_mix({MixKind::audio, t.name, v.to})));
                },
                [&](const rename::target::Shader& t) {
                  return done(block_on(api_->rename_shader({t.mix, t.slot, v.to})));
                },
                [&](const rename::target::Vibe& t) {
                  return relisted(done(block_on(api_->layer_rename({Layer::vibe, t.name, v.to}))), true);
                },
            },
            static_cast<const rename::Target::variant&>(v.target));
      },
      [this](op::SetVideoOutput& v) {
        // Neither mix nor record is sent from here. Those go through keep_output, which fills in
        // the other settings from the hub.
        za::ZelmorApiSetVideoOutputParams p;
        p.output = v.output;
        p.ndi = v.ndi;
        p.window = on_or_absent(v.window);
        p.display = v.display;
        return done(block_on(api_->set_video_output(std::move(p))));
      },
      [this](op::PickVideoMix& v) { return keep_output(v.output, v.mix.value_or(""), std::nullopt); },
      [this](op::NewVideoMix& v) {
        return grouped("new video mix " + v.name, [&]() -> Done {
          if (auto mix = done(block_on(api_->add_mix({v.name, MixKind::video, channels(v.inputs)}))); !mix)
            return mix;
          // Without an output the group holds just the new mix. With one, a refusal to show the
          // mix there also undoes making it.
          if (!v.output) return {};
          return keep_output(*v.output, v.name, std::nullopt);
        });
      },
      [this](op::RemoveVideoMix& v) {
        return done(block_on(api_->remove_mix({MixKind::video, v.name})));
      },
      // Audio mixes
      [this](op::SetGain& v) {
        // The gain is always that of the input within the "main" mix.
        return done(block_on(api_->set_mix_gain({"main", v.input, v.gain})));
      },
      [this](op::AddMix& v) -> Done {
        if (auto made = done(block_on(api_->add_mix({v.name, MixKind::audio}))); !made) return made;
        // The page is told only once the hub has made the mix, so it never turns to one that was
        // refused.
        page_.made_mix(v.name);
        return {};
      },
      [this](op::RemoveMix& v) {
        return done(block_on(api_->remove_mix({MixKind::audio, v.name})));
      },
  };
}

// Looks, the shader library and its packs.
auto ZelmorUi::carry_shaders() {
  return overloaded{
      // Shaders
      [this](op::AddShader& v) {
        za::ZelmorApiAddShaderParams p;
        p.mix = v.mix;
        p.file = v.file;
        p.copy = v.copy;
        return refused_look(done(block_on(api_->add_shader(std::move(p)))));
      },
      [this](op::CopyShaderToEdit& v) -> Done {
        auto copy = block_on(api_->copy_shader_to_library({v.file}));
        // A failed copy is reported in the same place as a refused look. After a good one the look
        // is added from the copied file, with copy false because the copying is already done.
        if (!copy) return refused_look(std::unexpected(copy.error()));
        za::ZelmorApiAddShaderParams p;
        p.mix = v.mix;
        p.file = copy->file;
        p.copy = false;
        return refused_look(done(block_on(api_->add_shader(std::move(p)))));
      },
      [this](op::CopySlotToEdit& v) -> Done {
        auto copy = block_on(api_->copy_shader_to_library({v.file}));
        if (!copy) return std::unexpected(copy.error());
        // The slot stays and only its file changes to the copy, so no look is added and the
        // refused line is not touched.
        return done(block_on(api_->set_shader_file({v.mix, v.slot, copy->file})));
      },
      [this](op::ListShaderFiles&) -> Done {
        auto list = block_on(api_->list_shaders({}));
        // A list that can't be read empties the files and libraries shown, and the edit still
        // counts as done.
        za::shaders::ShaderList read = list ? std::move(*list) : za::shaders::ShaderList{};
        page_.inspecting.shaders.files = std::move(read.files);
        page_.inspecting.shaders.libraries = std::move(read.libraries);
        return {};
      },
      [this](op::ApplyShader& v) -> Done {
        const auto key = shaders_tab::SlotKey::make(v.mix, v.slot);
        auto source = page_.shaders.source(key);
        // No edited source for this slot means there is nothing to check.
        if (!source) return {};
        // The check's error is handed to the page as part of its outcome, so the edit itself
        // succeeds.
        page_.shaders.checked(key, outcome(block_on(api_->check_shader({v.mix, v.slot, *source}))));
        return {};
      },
      [this](op::ListShaderPacks&) -> Done {
        // Listing and installing packs run in the background and settings_.packs holds the pending
        // answer. The work captures a copy of api_ and not this, so it doesn't reach into the
        // window's state. Removing a pack, further down, is awaited.
        settings_.packs.listing(fetch::ask<Outcome<za::shaders::ShaderPackList>>(
            [api = api_] { return outcome(block_on(api->list_shader_packs({}))); }));
        return {};
      },
      [this](op::InstallShaderPack& v) -> Done {
        settings_.packs.installing(v.value,
                                   fetch::ask<Outcome<za::shaders::ShaderPack>>([api = api_, pack = v.value] {
                                     return outcome(block_on(api->install_shader_pack({pack})));
                                   }));
        return {};
      },
      [this](op::RemoveShaderPack& v) -> Done {
        settings_.packs.removed(outcome(block_on(api_->remove_shader_pack({v.value}))));
        return {};
      },
      [this](op::SetShaderAmount& v) {
        // Must come before the call that sets the amount, as the preview has to remember the old
        // one. Outside an open preview nothing is noted.
        if (preview_ && gesture_ == Gesture::open) note_rested(v.mix, v.slot);
        return done(block_on(api_->set_shader_amount({v.mix, v.slot, v.amount})));
      },
  };
}

// Lists, permissions, the guide and sharing.
auto ZelmorUi::carry_lists_and_sharing() {
  return overloaded{
      // Lists, machine, guide and sharing
      [this](op::ListApps&) -> Done {
        auto apps = block_on(api_->list_apps({}));
        // On an error the list from last time stays on the page. The other lists here that return
        // their error do the same.
        if (!apps) return std::unexpected(apps.error());
        page_.lists.apps = std::move(*apps);
        return {};
      },
      [this](op::ListMidiInputs&) -> Done {
        auto inputs = block_on(api_->list_midi_inputs({}));
        // MIDI inputs, pads, actions and controllers share this one line, so a good read of one
        // clears an error left by another.
        page_.lists.control_error = inputs ? std::nullopt : std::optional(inputs.error().message);
        if (!inputs) return std::unexpected(inputs.error());
        page_.lists.midi_inputs = std::move(*inputs);
        return {};
      },
      [this](op::ListPads&) -> Done {
        auto pads = block_on(api_->list_pads({}));
        page_.lists.control_error = pads ? std::nullopt : std::optional(pads.error().message);
        if (!pads) return std::unexpected(pads.error());
        page_.lists.pads = std::move(*pads);
        return {};
      },
      [this](op::ListVideoSources&) -> Done {
        auto sources = block_on(api_->list_video_sources({}));
        if (!sources) return std::unexpected(sources.error());
        page_.lists.video_sources = std::move(*sources);
        return {};
      },
      [this](op::NdiRuntime&) -> Done {
        auto ndi = block_on(api_->ndi_runtime({}));
        page_.lists.ndi = ndi ? std::optional(*ndi) : std::nullopt;
        settings_.ndi = page_.lists.ndi;
        return {};
      },
      [this](op::Permissions&) -> Done {
        // A failed read keeps the permissions last known. RequestPermission differs: it falls back
        // on default ones.
        if (auto read = block_on(api_->permissions({}))) settings_.permissions = std::move(*read);
        return {};
      },
      [this](op::StartJamming&) { return press_start(); },
      [this](op::SetUpMyself&) { return set_up_myself(); },
      [this](op::RequestPermission& v) -> Done {
        auto asked = block_on(api_->request_permission({v.value}));
        settings_.permission_error = asked ? std::nullopt : std::optional(asked.error().message);
        settings_.permission_asked = v.value;
        // A refusal's words go on the guide's card; the cards stay as they were.
        if (!guide_.cards.empty()) {
          // The guide's message comes from the first case that fits: the error, the status line
          // when the answer is "none", or the words of what was asked. An empty answer leaves the
          // message as it was.
          if (!asked)
            guide_.message = asked.error().message;
          else if (asked->asked == "none")
            guide_.message = asked->status.line;
          else if (!asked->asked.empty())
            guide_.message = asked->asked;
        }
        // Read again after the request, since the answer may have changed what the settings and
        // the guide should show.
        auto read = block_on(api_->permissions({}));
        settings_.permissions = read ? std::move(*read) : za::setup::Permissions{};
        return {};
      },
      [this](op::OpenGuide& v) -> Done {
        guide_.show(v.value, static_cast<double>(clock_mark_) / 1e6);
        return {};
      },
      [this](op::RestartZelmor&) -> Done {
        auto restarted = restart();
        // The reason goes on the guide's card as well as back to the caller.
        if (!restarted) guide_.message = restarted.error().message;
        return restarted;
      },
      [this](op::DiscordStatus&) -> Done {
        auto status = block_on(api_->discord_status({}));
        za::discord::DiscordLink link;
        if (status) {
          link = std::move(*status);
        } else {
          // A status that can't be read is shown as the state "unavailable" and not as an error.
          link.state = "unavailable";
        }
        // The sheet takes its copy before the link is moved into the settings.
        if (page_.sheet) page_.sheet->discord = link;
        settings_.discord.link = std::move(link);
        return {};
      },
      [this](op::DiscordLink& v) -> Done {
        // The settings page keeps the answer, error included, so the edit returns success. The
        // flag is true for linking and false for unlinking.
        settings_.discord.answered(outcome(block_on(api_->discord_link({v.value}))), true);
        return {};
      },
      [this](op::DiscordUnlink&) -> Done {
        settings_.discord.answered(outcome(block_on(api_->discord_unlink({}))), false);
        return {};
      },
      [this](op::DiscordShare& v) -> Done {
        auto shared = block_on(api_->discord_share({v.link, v.title, v.session}));
        if (page_.sheet) {
          if (shared) {
            page_.sheet->discord = std::move(*shared);
          } else {
            // The refusal is put on the sheet as a note. If the sheet has been closed in the
            // meantime, the answer is dropped either way.
            page_.sheet->note = shared.error().message;
          }
        }
        return {};
      },
      [this](op::ShowDiscordSettings&) -> Done {
        // The sheet is closed, so the settings are not opened with it still there.
        page_.sheet.reset();
        settings_.open = true;
        settings_.page = settings::Page::discord;
        return {};
      },
  };
}

// Controllers, filters, plug-ins, devices and latency.
auto ZelmorUi::carry_controls_and_devices() {
  return overloaded{
      // Controllers, filters and plug-ins
      [this](op::ListMidiOutputs&) -> Done {
        auto outputs = block_on(api_->list_midi_outputs({}));
        if (!outputs) return std::unexpected(outputs.error());
        page_.lists.midi_outputs = std::move(*outputs);
        return {};
      },
      [this](op::ListControllers&) -> Done {
        read_controllers();
        return {};
      },
      [this](op::ListActions&) -> Done {
        auto actions = block_on(api_->list_actions({}));
        page_.lists.control_error = actions ? std::nullopt : std::optional(actions.error().message);
        if (actions) page_.lists.actions = std::move(*actions);
        return {};
      },
      [this](op::GetControllerMapping& v) -> Done {
        read_mapping(v.value);
        return {};
      },
      [this](op::SetControllerMapping& v) -> Done {
        auto set = block_on(api_->set_controller_mapping({v.controller, v.rows, set_or_absent(v.reset)}));
        page_.lists.mapping_error = set ? std::nullopt : std::optional(set.error().message);
        // Read back even when the change was refused, so the editor shows the rows the hub really
        // has. The error's text was copied above, before done takes the result by move.
        read_mapping(v.controller);
        read_controllers();
        return done(std::move(set));
      },
      [this](op::SetControllerEncoders& v) -> Done {
        auto set = block_on(api_->set_controller_encoders({v.controller, v.encoders}));
        page_.lists.mapping_error = set ? std::nullopt : std::optional(set.error().message);
        read_controllers();
        return done(std::move(set));
      },
      [this](op::LearnMapping& v) -> Done {
        // Without the rows as they are, writing would put the one learned row
        // in place of the whole mapping: nothing is written.
        auto current = block_on(api_->get_controller_mapping({v.controller}));
        if (!current) return std::unexpected(current.error());
        // The whole mapping is written at once, so learned_rows joins the learned row to those
        // just read.
        auto set = block_on(
            api_->set_controller_mapping({v.controller, plugins::bar::learned_rows(current->rows, v.row)}));
        // The page's status line says why a learned row was not kept.
        page_.errors.status = set ? std::nullopt : std::optional(set.error().message);
        read_mapping(v.controller);
        read_controllers();
        // Success even when the write was refused: the reason already stands on the status line,
        // and send goes on to sync.
        return {};
      },
      [this](op::PreviewFilter& v) { return preview(v.filter); },
      [this](op::PluginScan& v) -> Done {
        auto scan = block_on(api_->plugin_scan({set_or_absent(v.retry)}));
        if (!scan) return std::unexpected(scan.error());
        page_.lists.plugins = std::move(scan->plugins);
        page_.lists.scan_failures = std::move(scan->failures);
        return {};
      },
      [this](op::PluginLoad& v) {
        za::ZelmorApiPluginLoadParams p;
        p.channel = v.at.channel;
        p.mix = v.at.mix;
        p.output = v.at.output;
        // An empty path goes absent, leaving the plug-in to be found by its id.
        if (!v.path.empty()) p.path = v.path;
        p.id = v.id;
        // The work gets its own copies of the API handle and parameters, because it can outlast
        // this handler. The copy of the edit only serves to choose the error line.
        return ask_plugins(op::Op(v), [api = api_, p] { return done(block_on(api->plugin_load(p))); });
      },
      [this](op::PluginEditor& v) {
        return ask_plugins(op::Op(v), [api = api_, p = za::ZelmorApiPluginEditorParams{v.slot, v.open}] {
          return done(block_on(api->plugin_editor(p)));
        });
      },
      // Devices, folders, beat and latency
      [this](op::ListOutputDevices&) -> Done {
        auto devices = block_on(api_->list_output_devices({}));
        page_.lists.output_devices =
            devices ? std::move(devices->devices) : std::vector<za::monitor::OutputDevice>{};
        // The page and the settings show the same devices, so both are filled from one answer. A
        // failed read empties both.
        settings_.output_devices = page_.lists.output_devices;
        return {};
      },
      [this](op::ListDeviceRates&) -> Done {
        auto rates = block_on(api_->list_device_rates({}));
        settings_.rates = rates ? std::move(*rates) : za::rates::DeviceRates{};
        return {};
      },
      [this](op::SetDeviceRates& v) -> Done {
        auto rates = block_on(api_->set_device_rates({v.value}));
        if (!rates) {
          // After a refusal the rates shown are cleared, as they may no longer be those in use.
          settings_.rates = {};
          return std::unexpected(rates.error());
        }
        settings_.rates = std::move(*rates);
        return {};
      },
      [this](op::MeasureOutputLatency& v) -> Done {
        // The measuring runs on a detached thread, which puts its answer into a copy of the ping's
        // slot. That copy is taken before the ping moves into the page's table. Measuring again
        // under the same key replaces the entry, so the page then follows the newer slot.
        latency::Ping::Measuring ping;
        fetch::detach("ovanti-zelmor gui ping",
                      [slot = ping.slot, api = api_, output = v.output, input = v.input] {
                        slot.put(outcome(block_on(api->measure_output_latency({output, input}))));
                      });
        page_.align.ui.outs.pings.insert_or_assign(v.key, latency::Ping{std::move(ping)});
        return {};
      },
  };
}

// The window and the application, history, vibes and layers.
auto ZelmorUi::carry_window_and_history() {
  return overloaded{
      // Window and application
      [this](op::ShowWindow&) -> Done {
        seen(true, true);
        return {};
      },
      [this](op::HideWindow&) -> Done {
        seen(false, true);
        return {};
      },
      [this](op::ShowSettings&) -> Done {
        settings_.open = true;
        seen(true, true);
        return {};
      },
      [this](op::ShowRouting&) -> Done {
        // The Mix tab with the Routing sheet over it, on no destination.
        page_.tab = Tab::mix;
        page_.routing_asked.emplace();
        seen(true, true);
        return {};
      },
      [this](op::SetLaunchAtLogin& v) -> Done {
        // Kept in login_ and copied to the current view, so the switch shows its new state without
        // waiting for another projection.
        login_ = login_item::set(v.value);
        view_.login = login_;
        return {};
      },
      [this](op::CheckLoginItem&) -> Done {
        login_ = login_item::check();
        view_.login = login_;
        return {};
      },
      [this](op::OpenLoginItems&) -> Done {
        if (auto opened = login_item::open_folder(); !opened)
          return std::unexpected(ApiError::failed(opened.error().message()));
        return {};
      },
      [this](op::SetMessagesTab& v) -> Done {
        messages_tab_ = v.value;
        // Turning the tab off leaves it if it is the one shown and forgets its messages, so
        // turning it on again starts empty.
        if (!v.value) {
          if (page_.tab == Tab::messages) page_.tab = Tab::mix;
          page_.messages = {};
          page_.last_message.reset();
        }
        kept_as("the Messages tab",
                [&](const kept::Path& path) { return geometry::save_messages(path, v.value); });
        return {};
      },
      [this](op::SetPanelWidth& v) -> Done {
        page_.panel_width = v.value;
        kept_as("the side panel width",
                [&](const kept::Path& path) { return geometry::save_panel(path, v.value); });
        return {};
      },
      [this](op::SetAlignMix& v) -> Done {
        // No choice means "main", the same fallback keep_window_settings_at uses. The file is
        // given the value as it came, absent included.
        page_.align_mix = v.value.value_or("main");
        kept_as("the Align tab's mix",
                [&](const kept::Path& path) { return geometry::save_align_mix(path, v.value); });
        return {};
      },
      [this](op::SetReplayVideo& v) -> Done {
        replay_video_ = v.value;
        view_.replay_video = v.value;
        return {};
      },
      [this](op::CheckAudioDevices&) -> Done { return {}; },
      [this](op::InstallAudioDevices&) -> Done { return {}; },
      [this](op::UninstallAudioDevices&) -> Done { return {}; },
      [this](op::Quit&) -> Done {
        // Quit is queued for the shell and not carried out here, so send can still finish its
        // sync.
        ops_.emplace_back(shell::Quit{});
        return {};
      },
      // History, vibes and layers, and the rest
      [this](op::VibeDelete& v) {
        return relisted(done(block_on(api_->layer_delete({Layer::vibe, v.name}))), true);
      },
      [this](op::LayerSwitch& v) {
        return relisted(done(block_on(api_->layer_switch({v.layer, v.name, v.at}))), false);
      },
      [this](op::LayerNew& v) {
        return relisted(done(block_on(api_->layer_new({v.layer, v.name}))), false);
      },
      [this](op::LayerSaveAs& v) {
        return relisted(done(block_on(api_->layer_save_as({v.layer, v.name}))), false);
      },
      [this](op::LayerRename& v) {
        return relisted(done(block_on(api_->layer_rename({v.layer, v.name, v.to}))), false);
      },
      [this](op::ShowInFinder& v) -> Done {
        ops_.emplace_back(shell::ShowInFinder{v.path});
        return {};
      },
      [this](op::ShowSetAside&) -> Done {
        notice_.open = true;
        return {};
      },
      [this](op::GestureBegin& v) -> Done {
        // A preview still open is put back, never kept by the next gesture.
        if (std::exchange(gesture_, Gesture::idle) == Gesture::open)
          (void)block_on(api_->gesture_end({!preview_}));
        // Cleared only after the old gesture has been closed, since closing it uses preview_ to
        // decide between keeping and putting back.
        preview_.reset();
        if (auto begun = block_on(api_->gesture_begin({v.value})); !begun)
          return std::unexpected(begun.error());
        // Set only once the hub has opened the gesture. After a failed begin it stays idle, and
        // the GestureEnd that follows is ignored.
        gesture_ = Gesture::open;
        const auto& held = page_.inspecting.shaders.held;
        // A gesture is a preview only if its label is the one made from the look held in the
        // shaders panel. It starts with no amounts, which SetShaderAmount then notes as looks
        // change.
        if (held && v.value == gui::shaders::before_label(*held)) preview_ = Preview{*held, {}};
        return {};
      },
      [this](op::GestureEnd& v) -> Done {
        // Both the preview and the open state are taken out before the call, so they are cleared
        // on each way out, errors included.
        auto preview = std::exchange(preview_, std::nullopt);
        if (std::exchange(gesture_, Gesture::idle) != Gesture::open) return {};
        auto ended = block_on(api_->gesture_end({v.value}));
        // Another author's edit closed the gesture as one entry already;
        // a preview closed so is put back as an edit of its own.
        if (!ended && no_gesture_open(ended.error())) {
          // Only a preview that was to be dropped is put back. gesture_ is idle by now, so restore
          // opens a group of its own and adds one entry for it.
          if (preview && !v.value) return restore(*preview);
          return {};
        }
        return done(std::move(ended));
      },
  };
}
Done ZelmorUi::carry_out(op::Op edit) {
  // Gathers every handler into one overload set. The generic one takes part only where a sent
  // overload exists for the operation, because its return type is worked out from that call. Where
  // a handler names the type itself it is preferred over the generic one, so a special case can be
  // added without touching the table.
  return op::visit(
      overloaded{
          // The edits that are one operation each (send_table.inc).
          [this](auto& v) -> decltype(sent(std::declval<Api&>(), v)) { return sent(*api_, v); },
          carry_mesh_and_inputs(),
          carry_video_and_mixes(),
          carry_shaders(),
          carry_lists_and_sharing(),
          carry_controls_and_devices(),
          carry_window_and_history(),
      },
      edit);
}

}  // namespace zelmor::gui::app
