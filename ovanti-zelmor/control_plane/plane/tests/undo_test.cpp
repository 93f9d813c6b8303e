// Every kind of edit undone and redone through the API, as a caller reaches
// it: the configuration, inputs and outputs files come back byte for byte to
// what they held before the edit, and a redo writes again what the edit
// wrote.
#include <chrono>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/setup_ops.hpp"
#include "ovanti-serial/json.hpp"
#include "zelmor-api/local.hpp"

namespace zelmor::plane::undo_test {
namespace {

using namespace setup_ops;
using zelmor_api::LocalZelmorApi;

// Comments and spacing by hand stand next to values that the cases edit, so a rewrite that lost or
// moved them would fail the comparison of the whole text.
constexpr const char* kConfig =
    "# the hub\n"
    "[osc]\n"
    "listen_port = 9000\n"
    "\n"
    "[[mix]]\n"
    "name = \"main\"   # the room\n"
    "[mix.gains]\n"
    "mic = 1.0\n";

// "td", "phones" and "front" are the outputs that the cases below change or remove, some with a
// comment on the very line that is edited.
constexpr const char* kOutputs =
    "# this machine's outputs, kept by hand\n"
    "format = 1\n"
    "\n"
    "# the desk\n"
    "[[dest]]\n"
    "name = \"td\"\n"
    "host = \"10.0.0.5\"   # the desk's own address\n"
    "port = 7000\n"
    "\n"
    "[[dest]]\n"
    "name = \"phones\"\n"
    "audio_out = \"Headphones\"\n"
    "\n"
    "# the projector\n"
    "[[video]]\n"
    "name = \"front\"\n"
    "ndi = \"Front\"   # what the room sees\n";

// The running routing, with a mix of the user's own that holds the mic.
constexpr const char* kRouting =
    "format = 1\n"
    "\n"
    "# the booth, by hand\n"
    "[[mix]]\n"
    "name = \"booth\"   # for the singer\n"
    "gains = { \"local\u00B7mic\" = 0.8 }\n"
    "\n"
    "# the wall\n"
    "[[mix]]\n"
    "name = \"wall\"\n"
    "kind = \"video\"\n"
    "inputs = [\"local\u00B7cam\"]\n"
    "\n"
    "[[video]]\n"
    "name = \"front\"\n"
    "mix = \"wall\"\n";

// A hub on the user's own files, behind the plane as `ctl` reaches it.
struct FilesHub : Home {
  // The API calls through the plane, so it is declared after it: members are destroyed in reverse
  // order and the API goes first.
  std::unique_ptr<Plane> plane;
  std::unique_ptr<LocalZelmorApi> api;

  // The files must be in place before the store is made, because the hub is meant to start from
  // the user's own text.
  FilesHub() {
    write(config_path(), kConfig);
    write(outputs_path(), kOutputs);
    write(routing_path(), kRouting);
    plane = std::make_unique<Plane>(std::make_shared<Exec>(store_with_routing()));
    api = std::make_unique<LocalZelmorApi>(plane->caller(Author::ctl));
  }

  // The machine's three files and the routing once every write that is due
  // has been made.
  std::array<std::string, 4> files() {
    // Edits are written with a delay. Flushing with a time one hour ahead makes each pending write
    // due at once, so the texts can be read without waiting.
    auto flushed = StoreHandle(plane->channel(), plane->exec()).with_store([](Store& s) {
      s.flush_all(Clock::now() + std::chrono::hours(1));
    });
    EXPECT_TRUE(flushed.has_value());
    // The order is configuration, inputs, outputs, routing. Two results are compared as whole
    // arrays, so a change in any of the four counts.
    return {read(config_path()), read(inputs_path()), read(outputs_path()), read(routing_path())};
  }

  template <class T>
  T ok(ApiFuture<T> call) {
    // A refused call is recorded with its message and answered with a default value, so the rest
    // of the case still runs and shows what else differs.
    auto r = block_on(call);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? std::move(*r) : T{};
  }
};

// A state part as text, so that a difference reads as what differs.
template <class T>
std::string text_of(const std::vector<T>& rows) {
  std::string out;
  for (const T& row : rows) {
    // A row that cannot be written as JSON becomes a fixed phrase instead of stopping the
    // comparison, and a line break ends each row so that the rows stay apart in the output.
    auto j = ovanti_serial::to_json(row);
    out += j ? j->dump(1) : std::string("(not writable)");
    out += "\n";
  }
  return out;
}

// The label names the case in a failure; the function makes the call on whichever hub it is given,
// so nothing is shared between cases.
struct EditCase {
  const char* what;
  std::function<ApiFuture<StatePatch>(LocalZelmorApi&)> edit;
};

// Each edit is taken through four points: before, edited, undone and redone. The files and the
// state are compared at the matching points, the undone with the first and the redone with the
// second.
TEST(UndoRedo, EveryEditPutsTheFilesBackByteForByte) {
  using zelmor_api::ZelmorApiSetInputOffsetParams;
  using zelmor_api::monitor::MixTiming;
  using zelmor_api::shaders::MixKind;
  using zelmor_api::shaders::VideoInputSpec;
  // To add a kind of edit, add a row that really changes one of the files when run on the texts
  // above; an edit that leaves them alone fails the check for a write.
  const std::vector<EditCase> cases{
      {"add_destination",
       [](auto& api) { return api.add_destination(dest("lights", osc_at("10.0.0.9", 7700))); }},
      {"update_destination",
       [](auto& api) {
         // Changes both host and port, 7000 to 7001, where the host line ends in a comment. The
         // undo has to bring back that comment and its spacing along with the old values.
         return api.update_destination(
             dest_change("td", [](auto& c) { c.target = osc_at("10.0.0.6", 7001); }));
       }},
      {"remove_destination", [](auto& api) { return api.remove_destination({"td"}); }},
      {"add_input",
       [](auto& api) {
         return api.add_input(input_with("pads", st::InputKind::osc, [](auto& p) { p.port = 9100; }));
       }},
      {"update_input",
       [](auto& api) {
         return api.update_input(channel_change("mic", [](auto& c) { c.source = std::string("Line In"); }));
       }},
      {"set_input_offset",
       [](auto& api) {
         return api.set_input_offset(ZelmorApiSetInputOffsetParams{"mic", 120});
       }},
      {"remove_input", [](auto& api) { return api.remove_input({"mic"}); }},
      {"set_mix_gain",
       [](auto& api) {
         // Lowers the mic in "main" from the 1.0 that the configuration gives it to 0.25, so the
         // value surely differs.
         return api.set_mix_gain({"main", "mic", 0.25F});
       }},
      {"set_signal_delay", [](auto& api) { return api.set_signal_delay({30}); }},
      {"set_sample_rate", [](auto& api) { return api.set_sample_rate({44100}); }},
      {"set_vibes_folder",
       [](auto& api) { return api.set_vibes_folder({std::filesystem::temp_directory_path().string()}); }},
      {"add_mix",
       [](auto& api) {
         return api.add_mix({"band", MixKind::audio, std::vector<VideoInputSpec>{"mic"}});
       }},
      {"remove_mix",
       [](auto& api) {
         // Takes out a whole block with the comments around and inside it, so the undo must
         // restore more than the values.
         return api.remove_mix({MixKind::audio, "booth"});
       }},
      {"add_to_mix",
       [](auto& api) {
         return api.add_to_mix({"replays", "mic", std::nullopt});
       }},
      {"remove_from_mix",
       [](auto& api) {
         return api.remove_from_mix({"main", "mic"});
       }},
      {"set_mix_mute",
       [](auto& api) {
         return api.set_mix_mute({"booth", "mic", true});
       }},
      {"set_mix_limiter",
       [](auto& api) {
         return api.set_mix_limiter({"booth", true, -6.0F});
       }},
      {"set_mix_timing",
       [](auto& api) {
         return api.set_mix_timing({"booth", MixTiming::live});
       }},
      {"set_output_mixes",
       [](auto& api) {
         return api.set_output_mixes({"phones", {{"main", -12.0F}, {"booth", 0.0F}}});
       }},
      {"add_mix video",
       [](auto& api) {
         // Calls that serve both kinds of mix appear twice, and the longer label tells the video
         // case from the audio one in a failure.
         return api.add_mix({"side", MixKind::video, std::vector<VideoInputSpec>{"cam"}});
       }},
      {"remove_mix video",
       [](auto& api) {
         return api.remove_mix({MixKind::video, "wall"});
       }},
      {"set_mix_inputs",
       [](auto& api) {
         return api.set_mix_inputs({"wall", {VideoInputSpec("door")}});
       }},
      {"set_video_mix_audio",
       [](auto& api) {
         return api.set_video_mix_audio({"wall", "booth"});
       }},
      {"add_video_output",
       [](auto& api) {
         // The parameters are filled in by field name, which leaves the fields that are not named
         // at their defaults.
         return api.add_video_output(with(zelmor_api::ZelmorApiAddVideoOutputParams{}, [](auto& p) {
           p.name = "side";
           p.ndi = "Side";
         }));
       }},
      {"remove_video_output", [](auto& api) { return api.remove_video_output({"front"}); }},
      {"set_video_output",
       [](auto& api) {
         return api.set_video_output(with(zelmor_api::ZelmorApiSetVideoOutputParams{}, [](auto& p) {
           p.output = "front";
           p.mix = "";
           p.size = {{1280, 720}};
         }));
       }},
      {"rename_video_output",
       [](auto& api) {
         // Only the name changes here, so the line with the `ndi` value and its comment has to
         // survive the edit, the undo and the redo.
         return api.rename_video_output({"front", "stage"});
       }},
      {"rename_mix video",
       [](auto& api) {
         return api.rename_mix({MixKind::video, "wall", "screen"});
       }},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new hub for each case: its history holds just the edit under test, so the undo without a
    // target takes back that one, and a case that fails cannot disturb the next.
    FilesHub hub;
    const auto before_state = hub.ok(hub.api->get_state({}));
    // Read after a flush, so that anything the start itself still had to write is already in the
    // text taken as the starting point.
    const auto before = hub.files();
    hub.ok(c.edit(*hub.api));
    // The flush puts the edit on disk before the undo. The undo must then write the old text back,
    // and could not pass by just dropping a write that was still waiting.
    const auto after = hub.files();
    // Without this check an edit that wrote nothing would pass, since the files would trivially be
    // the same after the undo.
    EXPECT_NE(after, before) << "the edit wrote nothing";
    const auto edited_state = hub.ok(hub.api->get_state({}));

    const StatePatch undone = hub.ok(hub.api->undo({std::nullopt}));
    // An undo can report parts it left out; with no other edit made in between, there must be
    // none.
    EXPECT_TRUE(undone.skipped.empty());
    EXPECT_EQ(hub.files(), before);
    auto back = hub.ok(hub.api->get_state({}));
    EXPECT_EQ(back.destinations, before_state.destinations);
    // Inputs are compared as text, which shows the differing rows when the check fails; the other
    // parts use their own equality.
    EXPECT_EQ(text_of(back.inputs), text_of(before_state.inputs));
    EXPECT_EQ(back.mixes, before_state.mixes);
    EXPECT_EQ(back.video, before_state.video);
    EXPECT_EQ(back.video_mixes, before_state.video_mixes);

    hub.ok(hub.api->redo({std::nullopt}));
    // The redo must give the same bytes as the first edit did, not merely the same meaning.
    EXPECT_EQ(hub.files(), after);
    back = hub.ok(hub.api->get_state({}));
    EXPECT_EQ(back.destinations, edited_state.destinations);
    // The state after a redo is checked for destinations and inputs; for mixes and video, the
    // comparison of the files above is what covers it.
    EXPECT_EQ(text_of(back.inputs), text_of(edited_state.inputs));
  }
}

}  // namespace
}  // namespace zelmor::plane::undo_test
