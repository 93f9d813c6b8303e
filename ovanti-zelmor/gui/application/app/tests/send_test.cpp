// The edits as API calls, where their results land, and the gestures, over a
// recording API.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ovanti-zelmor/gui/application/app/app.hpp"
#include "ovanti-zelmor/gui/application/app/tests/recording.hpp"

namespace zelmor::gui::app {
namespace {

using testing::Recording;
namespace za = zelmor_api;

// Passes edits to a ZelmorUi over an API that records each call as its name followed by its
// arguments in JSON, then compares those lines and the page state the answers leave. An edit goes
// in one of two ways: sent() hands it straight to send() and can return its result, while frame()
// queues edits on the page and runs the edit step, where gestures, keys and error lines come in.
// Both leave out the state sync that follows an edit. Answers and failures set on the api stay
// until they are changed, and gesture state carries over from one frame() to the next, so the
// order of steps inside a test matters.
struct Sending : ::testing::Test {
  std::shared_ptr<Recording> api = std::make_shared<Recording>();
  std::unique_ptr<ZelmorUi> ui;
  Sending() {
    ui = std::make_unique<ZelmorUi>(api, std::make_shared<za::ring::Rings>(za::ring::rings().second));
    api->clear();
  }
  // The edit's own calls: those before the state sync that follows it.
  std::vector<std::string> sent(op::Op op, Done* result = nullptr) {
    // Drops what earlier edits recorded, so the list returned belongs to this edit alone.
    api->clear();
    Done done = ui->send(std::move(op));
    if (result != nullptr) *result = done;
    // A plug-in's load or editor is asked on a thread of its own: its call
    // may come after the sync.
    while (ui->plugins_asked() > 0) {
      // The window is stepped between the sleeps, with no keys, until it counts no plug-in ask as
      // open. Whatever calls those steps add are filtered out below once the first sync has been
      // seen.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ui->edits({});
    }
    std::vector<std::string> own;
    bool synced = false;
    for (auto& call : api->said()) {
      // Stays true from the first sync on, so later calls are dropped unless they are plug-in
      // ones. For a layer switch, layer_switch and list_layers come before changes_since and are
      // both kept. The space after each name makes the whole name match, not just its start.
      synced = synced || call.starts_with("changes_since ");
      if (!synced || call.starts_with("plugin_load ") || call.starts_with("plugin_editor "))
        own.push_back(call);
    }
    return own;
  }
  // The frame's edit step over these edits.
  std::vector<std::string> frame(std::vector<op::Op> ops, EditKeys keys = {}) {
    // Replaces the queue, so edits left over from an earlier frame can't mix with these.
    ui->page().ops = std::move(ops);
    api->clear();
    ui->edits(keys);
    std::vector<std::string> edits;
    // Filters by name instead of cutting at the first sync as sent() does: a frame with several
    // edits syncs between them, and a cut would lose the calls of the later ones.
    for (auto& call : api->said())
      if (!call.starts_with("changes_since ") && !call.starts_with("link_status ")) edits.push_back(call);
    return edits;
  }
};

// One output with its mix, NDI name, window and display filled in, so that a call which sets the
// output whole shows which values were carried over from the state.
za::state::HubState with_output() {
  za::state::HubState state;
  za::shaders::VideoOutput out;
  out.name = "wall";
  out.mix = "look";
  out.ndi = "zelmor wall";
  out.window = true;
  out.display = "HDMI-1";
  state.video.push_back(out);
  return state;
}

TEST_F(Sending, EachEditMakesTheCallsItsTableGives) {
  // Nothing is set in this edit, so its row shows an update_destination with null for everything
  // but the name.
  op::DestEdit no_changes;
  op::ChainPoint on_mix;
  on_mix.mix = "main";
  // An argument the edit leaves unset is recorded as null, which differs from an empty or zero
  // one. ReplayStart with swap sends "swap_audio":[] and with mix sends null, and a buffer of 0
  // frames goes out as 0. A false flag can turn into null too, as with the window of
  // AddVideoOutput and the reset of SetControllerMapping.
  const std::vector<std::pair<op::Op, std::vector<std::string>>> table = {
      {op::SetGain{"mic", 0.5f}, {R"(set_mix_gain {"mix":"main","input":"mic","gain":0.5})"}},
      {op::Reorder{op::RowKind::input, "mic", std::nullopt},
       {R"(reorder {"kind":"input","name":"mic","index":null,"before":null})"}},
      {op::RecordStart{}, {R"(record_start {"name":null,"video":null})"}},
      {op::ReplayStart{"take-1", op::AudioRoute::swap},
       {R"(replay_start {"take":"take-1","loop_bars":null,"from_bar":null,"offset_ms":null,"link":null,)"
        R"("beside":null,"swap_audio":[],"video":null})"}},
      {op::ReplayStart{"take-1", op::AudioRoute::mix},
       {R"(replay_start {"take":"take-1","loop_bars":null,"from_bar":null,"offset_ms":null,"link":null,)"
        R"("beside":null,"swap_audio":null,"video":null})"}},
      {op::PluginLoad{on_mix, "", "com.example.verb"},
       {R"(plugin_load {"channel":null,"mix":"main","path":null,"id":"com.example.verb","slot":null,)"
        R"("output":null,"index":null})"}},
      {op::UpdateDestination{"td", no_changes},
       {R"(update_destination {"name":"td","mix":null,"filter":null,"timing":null,"send":null,"target":null,)"
        R"("modes":null,"rewrites":null,"offset_ms":null,"channels":null,"mute":null})"}},
      {op::AddInputChannels{"keys", "card", std::nullopt},
       {R"(add_input {"name":"keys","kind":"audio","port":null,"device":null,"offset_ms":null,"source":"card",)"
        R"("tap_mute":null,"video":null,"device_channels":null,"clip":null,"copy":null})"}},
      {op::SetBufferFrames{0}, {R"(set_buffer_frames {"frames":0,"dest":null,"channel":null})"}},
      {op::MeshInvite{std::nullopt}, {R"(mesh_invite {"session":null,"mesh":null})"}},
      {op::Redo{}, {R"(redo {"expect":null})"}},
      {op::Reload{}, {R"(reload {"config":null,"vibe":null,"routing":null,"inputs":null,"outputs":null})"}},
      {op::LayerCancel{za::layers::Layer::vibe}, {R"(layer_cancel {"layer":"vibe"})"}},
      {op::LayerSwitch{za::layers::Layer::vibe, "night", std::nullopt},
       {R"(layer_switch {"layer":"vibe","name":"night","at":null})", R"(list_layers {"layer":null})"}},
      {op::Rename{rename::target::Vibe{"day"}, "dawn"},
       {R"(layer_rename {"layer":"vibe","name":"day","to":"dawn"})", R"(list_layers {"layer":null})"}},
      {op::AddVideoOutput{"wall", view::OutMix{view::OutMix::Existing{"look"}}, std::nullopt, false,
                          std::nullopt},
       {R"(add_video_output {"name":"wall","mix":"look","ndi":null,"window":null,"display":null,"size":null,)"
        R"("max_fps":null})"}},
      {op::NewVideoMix{"look", {"cam"}, std::nullopt},
       {R"(gesture_begin {"label":"new video mix look"})",
        R"(add_mix {"name":"look","kind":"video","inputs":["cam"]})", R"(gesture_end {"commit":true})"}},
      {op::SetControllerMapping{"pad", {}, false},
       {R"(set_controller_mapping {"controller":"pad","rows":[],"reset":null})",
        R"(get_controller_mapping {"controller":"pad"})", R"(list_controllers {})"}},
      {op::GestureEnd{true}, {}},
      {op::ShowSettings{}, {}},
  };
  // The rows share one window, so each must leave no gesture open behind it. That is why
  // GestureEnd makes no call here: the group of NewVideoMix has already closed its own gesture.
  // ShowSettings calls nothing either and queues ShowWindow instead, the one app op left after the
  // whole table.
  for (const auto& [op, calls] : table) EXPECT_EQ(sent(op), calls) << op::debug(op);
  EXPECT_EQ(ui->app_ops(), (std::vector<shell::AppOp>{shell::ShowWindow{}}));
}

// The state is read first, and the fields the edit doesn't touch are filled in from it. Picking no
// mix goes out as an empty string, not as null, while "wall" keeps its NDI name, window and
// display.
TEST_F(Sending, AnOutputIsSetWholeFromWhatTheStateSays) {
  api->answer_with("get_state", with_output());
  EXPECT_EQ(
      sent(op::PickVideoMix{"wall", std::nullopt}),
      (std::vector<std::string>{
          R"(get_state {})",
          R"(set_video_output {"output":"wall","mix":"","ndi":"zelmor wall","window":true,"display":"HDMI-1",)"
          R"("record":null,"size":null,"max_fps":null})"}));
  // An output the state doesn't have gives nothing to carry over: the call is still made, with
  // only the edited field set.
  EXPECT_EQ(sent(op::SetVideoRecord{"gone", false}),
            (std::vector<std::string>{
                R"(get_state {})",
                R"(set_video_output {"output":"gone","mix":null,"ndi":null,"window":null,"display":null,)"
                R"("record":false,"size":null,"max_fps":null})"}));
}

TEST_F(Sending, AGroupThatFailsIsRolledBackAndItsFirstFailureAnswered) {
  api->failing["add_mix"] = "add_mix: a mix named look exists";
  Done result;
  // A new mix takes two calls, so they are grouped in a gesture; OutMix::Existing needs just one
  // and opens none. Once add_mix fails, add_video_output isn't called and the gesture ends with
  // commit false.
  EXPECT_EQ(sent(op::AddVideoOutput{"wall", view::OutMix{view::OutMix::New{"look", {"cam"}}}, std::nullopt,
                                    true, std::nullopt},
                 &result),
            (std::vector<std::string>{R"(gesture_begin {"label":"add video output wall"})",
                                      R"(add_mix {"name":"look","kind":"video","inputs":["cam"]})",
                                      R"(gesture_end {"commit":false})"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "add_mix: a mix named look exists");
  // A failed edit is not followed by a sync.
  EXPECT_EQ(api->ops().back(), "gesture_end");
}

TEST_F(Sending, KeptAnswersAndWhatAFailureLeavesThere) {
  Done result;
  // The controllers are read again before the write's failure comes back.
  api->failing["set_controller_mapping"] = "set_controller_mapping: no control k9";
  za::control::ControllerList pads;
  // Two default controllers are enough: only the size of the list is checked, to tell a list that
  // was read from an empty one.
  pads.controllers.resize(2);
  api->answer_with("list_controllers", pads);
  sent(op::SetControllerMapping{"pad", {}, true}, &result);
  ASSERT_FALSE(result);
  EXPECT_EQ(ui->page().lists.controllers.size(), 2u);
  EXPECT_EQ(ui->page().lists.mapping_error, "set_controller_mapping: no control k9");

  // A failed controller list after a good write keeps the last list and
  // says why on the Control tab.
  api->failing = {{"list_controllers", "down"}};
  // The failing map was replaced as a whole, so the write now goes through and clears
  // mapping_error. The edit counts as a success even though reading the list afterwards failed.
  sent(op::SetControllerMapping{"pad", {}, false}, &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(ui->page().lists.controllers.size(), 2u);
  EXPECT_EQ(ui->page().lists.control_error, "down");
  EXPECT_EQ(ui->page().lists.mapping_error, std::nullopt);

  // The same kind of failure is answered differently by each edit. An unsupported discord_status
  // becomes the link state "unavailable" and a failed device list stays empty, both with a
  // successful result; refused rates and a mapping that can't be read fail the edit.
  api->failing = {{"discord_status", "discord_status is not supported by this service yet"},
                  {"list_output_devices", "down"},
                  {"set_device_rates", "set_device_rates: 12 Hz is no rate"},
                  {"get_controller_mapping", "get_controller_mapping: no controller pad"}};
  sent(op::DiscordStatus{}, &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(ui->settings().discord.link->state, "unavailable");
  sent(op::ListOutputDevices{}, &result);
  EXPECT_TRUE(result);
  EXPECT_TRUE(ui->settings().output_devices.empty());
  sent(op::SetDeviceRates{12}, &result);
  ASSERT_FALSE(result);
  EXPECT_EQ(ui->settings().rates, za::rates::DeviceRates{});
  // A learn reads the mapping before it writes, so a failed read leaves this one call and no
  // set_controller_mapping.
  EXPECT_EQ(sent(op::LearnMapping{"pad", {}}, &result),
            (std::vector<std::string>{R"(get_controller_mapping {"controller":"pad"})"}));
  EXPECT_FALSE(result);

  // No source open for the slot: nothing is checked, yet the state is read.
  api->clear();
  EXPECT_TRUE(ui->send(op::ApplyShader{"look", "blur"}));
  EXPECT_EQ(api->ops().front(), "changes_since");
}

TEST_F(Sending, APingAnswersInItsSlotAndASecondUnderTheKeyTakesItsPlace) {
  // The four clicks mark the answer, so the value taken from the slot at the end can be told from
  // a default one.
  za::monitor::LatencyPing heard;
  heard.clicks = 4;
  api->answer_with("measure_output_latency", heard);
  ASSERT_TRUE(ui->send(op::MeasureOutputLatency{"speakers", "mic", "a"}));
  // Looks the slot up under its key on each call, so after the second ping it gives the new one.
  // std::get throws if the ping is no longer in its Measuring state.
  const auto slot = [&] { return std::get<latency::Ping::Measuring>(ui->page().align.ui.outs.pings.at("a").state).slot; };
  auto first = slot();
  ASSERT_TRUE(ui->send(op::MeasureOutputLatency{"speakers", "mic", "a"}));
  // Both pings use the key "a", so there is still one entry; only the slot inside it is a
  // different one.
  EXPECT_EQ(ui->page().align.ui.outs.pings.size(), 1u);
  EXPECT_FALSE(slot().same(first));
  std::optional<Outcome<za::monitor::LatencyPing>> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The answer arrives without the window being stepped, so the slot is polled. The twenty seconds
  // are a limit, not the expected time: if they run out, got stays empty and the assertion below
  // fails instead of the test hanging.
  while (!(got = slot().take()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<0>(*got).clicks, 4u);
}

TEST_F(Sending, EachResultLandsOnTheLineOfThePlaceItCameFrom) {
  auto& page = ui->page();
  api->failing = {{"set_mix_limiter", "set_mix_limiter: no mix drums"},
                  {"rebind", "rebind: nothing to bind"},
                  {"undo", "undo: nothing to undo"}};
  // Without a mix selected a limiter's failure has no line.
  frame({op::SetLimiter{"drums", true, std::nullopt}});
  // Compares all the lines at once, so the status line has to be empty as well.
  EXPECT_EQ(page.errors, Lines{});
  page.selected_mix = "drums";
  frame({op::SetLimiter{"drums", true, std::nullopt}});
  EXPECT_EQ(page.errors.mix, "set_mix_limiter: no mix drums");
  EXPECT_EQ(page.errors.status, page.errors.mix);
  page.selected_mix.reset();

  // Both edits run in one frame although the first fails, unlike the edits of an add request,
  // which stop at the first failure.
  frame({op::Rebind{"studio·keys", "keys"}, op::Rebind{"lights", "td"}});
  EXPECT_EQ(page.errors.main, "rebind: nothing to bind");
  EXPECT_EQ(page.errors.output, "rebind: nothing to bind");
  ui->routing().open = true;
  // The same rebind as before, but with the routing open its failure goes to the routing's own
  // error.
  frame({op::Rebind{"lights", "td"}});
  EXPECT_EQ(ui->routing().error, "rebind: nothing to bind");

  // Jamming from the settings lands on their start line, emptied when the
  // start went through; from the welcome, nowhere.
  ui->settings().open = true;
  ui->settings().start = "an earlier failure";
  frame({op::StartJamming{}});
  EXPECT_EQ(ui->settings().start, std::nullopt);
  ui->settings().open = false;
  ui->settings().start.reset();
  frame({op::StartJamming{}});
  EXPECT_EQ(ui->settings().start, std::nullopt);

  // The undo key's failure shows on the main line, and a later success
  // there clears it.
  frame({}, EditKeys{false, true, false});
  // In EditKeys the first flag is Escape and the second asks for undo; with the third set as well,
  // as further down, it is a redo.
  EXPECT_EQ(page.errors.main, "undo: nothing to undo");
  EXPECT_EQ(page.errors.status, page.errors.main);
  api->failing.clear();
  EXPECT_EQ(frame({}, EditKeys{false, true, true}), (std::vector<std::string>{R"(redo {"expect":null})"}));
  EXPECT_EQ(page.errors.main, std::nullopt);

  // A learn whose mapping does not read writes nothing, and one whose
  // mapping is not kept goes on: each says why on the page's status line,
  // leaving the other lines alone; the next learn that goes through clears it.
  const op::MappingRow learned{"fader/3", "plugin/eq/7", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  api->failing = {{"get_controller_mapping", "get_controller_mapping: no controller pad"}};
  const auto calls = frame({op::LearnMapping{"pad", learned}});
  // Any call starting with set_controller would be a write made after the mapping failed to read.
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const auto& c) { return c.starts_with("set_controller"); }))
      << ::testing::PrintToString(calls);
  EXPECT_EQ(page.errors.status, "get_controller_mapping: no controller pad");
  EXPECT_EQ(page.errors.main, std::nullopt);
  api->failing = {{"set_controller_mapping", "set_controller_mapping: fader/3 is mapped twice"}};
  const auto kept = frame({op::LearnMapping{"pad", learned}});
  // The write fails here, yet the controllers are listed again, so the window shows what the
  // service really holds.
  EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const auto& c) { return c.starts_with("list_controllers"); }))
      << ::testing::PrintToString(kept);
  EXPECT_EQ(page.errors.status, "set_controller_mapping: fader/3 is mapped twice");
  EXPECT_EQ(page.errors.main, std::nullopt);
  api->failing.clear();
  frame({op::LearnMapping{"pad", learned}});
  EXPECT_EQ(page.errors.status, std::nullopt);
}

TEST_F(Sending, AnAddRequestStopsAtItsFirstFailure) {
  auto& page = ui->page();
  api->failing["add_to_mix"] = "add_to_mix: no mix drums";
  // The first edit succeeds, the second is made to fail and the third must then never be sent. The
  // focus names the input to select once all three have gone through.
  const AddRequest request{
      {add::Focus::Kind::Input, "local·keys"},
      {op::AddInput{"keys", op::InputKind::osc}, op::AddToMix{"drums", "keys"}, op::SetSolo{"keys", true}}};
  // The request behaves the same in both rounds; only the place of its message changes, from the
  // sheet's note to the page's main line when no sheet is open.
  for (const bool sheet : {true, false}) {
    if (sheet) page.sheet.emplace(); else page.sheet.reset();
    // Set again in each round because the frame empties it, even when the request fails.
    page.add_request = request;
    frame({});
    // Reads the unfiltered calls: the sync after add_input is there, the failed add_to_mix has
    // none, and set_solo is missing.
    EXPECT_EQ(api->ops(),
              (std::vector<std::string>{"add_input", "changes_since", "link_status", "add_to_mix"}));
    EXPECT_EQ(sheet ? page.sheet->note : page.errors.main, "add_to_mix: no mix drums");
    EXPECT_FALSE(page.add_request);
  }
  // Once all went through the sheet closes and the new input is selected.
  page.sheet.emplace();
  api->failing.clear();
  page.add_request = request;
  frame({});
  // The round without a sheet left its failure on this line, so the successful request must have
  // cleared it.
  EXPECT_EQ(page.errors.main, std::nullopt);
  EXPECT_EQ(page.selected_input, "local·keys");
  EXPECT_FALSE(page.sheet);
}

TEST_F(Sending, EscapeDuringADragPutsItBackAndDropsTheRestOfIt) {
  // No GestureEnd is queued, so the gesture stays open into the next frame, as in a drag that is
  // still going on.
  EXPECT_EQ(frame({op::GestureBegin{"gain mic"}, op::SetMixGain{"main", "mic", 0.5f}}),
            (std::vector<std::string>{R"(gesture_begin {"label":"gain mic"})",
                                      R"(set_mix_gain {"mix":"main","input":"mic","gain":0.5})"}));
  EXPECT_EQ(ui->gesture(), Gesture::open);
  // The 0.6 queued in the same frame as Escape is dropped; only the rollback goes out.
  EXPECT_EQ(frame({op::SetMixGain{"main", "mic", 0.6f}}, EditKeys{true, false, false}),
            (std::vector<std::string>{R"(gesture_end {"commit":false})"}));
  EXPECT_EQ(ui->gesture(), Gesture::cancelled);
  // After Escape the pointer may still be dragging. The cancelled state swallows those edits, or
  // 0.7 would be applied right after the rollback. The drag's end makes no call either and only
  // brings the gesture back to idle.
  EXPECT_EQ(frame({op::SetMixGain{"main", "mic", 0.7f}, op::GestureEnd{true}}), std::vector<std::string>{});
  EXPECT_EQ(ui->gesture(), Gesture::idle);
  // The next drag goes through; a second begin keeps the first gesture.
  EXPECT_EQ(
      frame({op::GestureBegin{"gain mic"}, op::GestureBegin{"gain keys"}, op::SetGain{"keys", 0.25f}}),
      (std::vector<std::string>{R"(gesture_begin {"label":"gain mic"})", R"(gesture_end {"commit":true})",
                                R"(gesture_begin {"label":"gain keys"})",
                                R"(set_mix_gain {"mix":"main","input":"keys","gain":0.25})"}));
  // Another author's edit closed the gesture: its end is no error.
  api->failing["gesture_end"] = "gesture_end: no gesture of gui is open";
  frame({op::GestureEnd{true}});
  // The gesture counts as over although the call failed; if it stayed open, the next drag would
  // first try to end it.
  EXPECT_EQ(ui->gesture(), Gesture::idle);
  EXPECT_EQ(ui->page().errors, Lines{});
}

TEST_F(Sending, AHeldPreviewIsNeverKeptAndOneClosedByAnotherAuthorIsPutBack) {
  za::state::HubState state;
  za::shaders::VideoMix mix;
  mix.name = "stage";
  za::shaders::ShaderSlot a, b;
  a.name = "a";
  // Only slot a gets an amount of its own. Slot b keeps its default, which shows up as 1.0 when
  // the amounts are put back.
  a.amount = 0.75f;
  b.name = "b";
  mix.shaders = {a, b};
  state.video_mixes.push_back(mix);
  api->answer_with("get_state", state);
  // Loads the mix into the window, whose copy of the amounts is what a release has to put back.
  ASSERT_TRUE(ui->refresh());
  auto& held = ui->page().inspecting.shaders.held;
  // Holding slot a sets its amount and that of the slot after it to 0 inside one gesture.
  const std::vector<op::Op> preview{op::GestureBegin{"before a"}, op::SetShaderAmount{"stage", "a", 0},
                                    op::SetShaderAmount{"stage", "b", 0}};
  // A drag begun while the preview is open puts the preview back first.
  held = "a";
  frame(preview);
  held.reset();
  // An open drag is committed when another begins, but a preview is rolled back, so its zeros
  // never become an entry.
  EXPECT_EQ(frame({op::GestureBegin{"a amount"}}),
            (std::vector<std::string>{R"(gesture_end {"commit":false})", R"(gesture_begin {"label":"a amount"})"}));
  // Ends the drag, so the next preview starts with no gesture open.
  frame({op::GestureEnd{true}});
  // The hub closed the preview as an entry when another author edited: the
  // release puts the amounts back as one entry of its own.
  held = "a";
  frame(preview);
  held.reset();
  // Set only after the preview has opened, so it is the release that meets the refusal.
  api->failing["gesture_end"] = "gesture_end: no gesture of gui is open";
  const auto calls = frame({op::GestureEnd{false}});
  api->failing.erase("gesture_end");
  // Stops the test before the indexing below could run past the end. More calls may follow; the
  // first four are the ones that matter.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], R"(gesture_end {"commit":false})");
  EXPECT_EQ(calls[1], R"(gesture_begin {"label":"a before"})");
  // 0.75 is the amount from the state, not the 0 the preview sent.
  EXPECT_EQ(calls[2], R"(set_shader_amount {"mix":"stage","slot":"a","amount":0.75})");
  EXPECT_EQ(calls[3], R"(set_shader_amount {"mix":"stage","slot":"b","amount":1.0})");
  // A drag's end the hub refuses so puts nothing back.
  frame({op::GestureBegin{"a amount"}, op::SetShaderAmount{"stage", "a", 0.5f}});
  api->failing["gesture_end"] = "gesture_end: no gesture of gui is open";
  // Nothing is held here, so the refused end is the only call and the dragged 0.5 stays as it was
  // sent.
  EXPECT_EQ(frame({op::GestureEnd{true}}), (std::vector<std::string>{R"(gesture_end {"commit":true})"}));
  api->failing.erase("gesture_end");
  // The window hiding while it is held lets it go.
  ui->follow_seen(true);
  held = "a";
  frame(preview);
  // Leaves only what the hiding itself calls, so the first recorded call must be the rollback. No
  // edit step runs in between: follow_seen(false) lets the preview go by itself.
  api->clear();
  ui->follow_seen(false);
  EXPECT_EQ(held, std::nullopt);
  EXPECT_EQ(api->said().front(), R"(gesture_end {"commit":false})");
}

}  // namespace
}  // namespace zelmor::gui::app
