// Renames, rebinding and reordering through the API as a caller reaches
// them, on a hub with every file a rename can reach (configuration, inputs,
// outputs, routing, vibe): each edit lands in the files in place, one undo
// puts every file back byte for byte, and a redo writes again what the edit
// wrote. Then the refusals, and `retry`'s choice of what to ask again.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/setup_ops.hpp"
#include "zelmor-api/local.hpp"

namespace zelmor::plane::renames_test {
namespace {

using namespace setup_ops;
using zelmor_api::LocalZelmorApi;

// Drives the API against a real Plane and Store that were opened from the texts below. Each test
// builds its own RenameHub, which writes the texts to disk, opens them and puts the Plane and the
// API over the Store. Edits go in through `api`, while `files()` flushes the Store before it reads
// the five files back, so comparisons are made on what reached the disk. The expected texts and
// messages quote names, notes and blank lines of these constants, so a change to a constant has to
// be carried into the tests that quote it.
constexpr const char* kRenameConfig =
    "# the hub\n"
    "[osc]\n"
    "listen_port = 9000\n"
    "\n"
    "[layers]\n"
    "routing = \"live\"\n";

// `td` has to stand above `lights`, or the reorder that puts `lights` before `td` would have
// nothing to move. The notes above and behind `td`'s lines are there to show that an edit keeps
// them.
constexpr const char* kRenameOutputs =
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
    "name = \"lights\"\n"
    "host = \"10.0.0.9\"\n"
    "port = 7700\n";

// Goes behind the `kInputs` text, which holds `mic`, so the empty first line parts the two
// channels. The input reorder expects that empty line between `pads` and `mic` after the swap.
constexpr const char* kRenameInputs =
    "\n"
    "[[input.channel]]\n"
    "name = \"pads\"\n"
    "port = 9100   # the pads' own port\n";

// Beside names this machine has, the routing names two that it lacks: destination `far` is not in
// the outputs and channel `gone` is not in the inputs. Those two feed the "missing" refusals and
// the rebinds. `stage` is the only video mix here, which is why the refusals list it alone.
constexpr const char* kRenameRouting =
    "# the live routing, kept by hand\n"
    "format = 1\n"
    "\n"
    "[[mix]]\n"
    "name = \"main\"   # the room\n"
    "gains = { \"local·mic\" = 0.5 }\n"
    "\n"
    "# the band's monitor mix\n"
    "[[mix]]\n"
    "name = \"band\"\n"
    "in = [\"local·mic\"]   # the singer\n"
    "gains = { \"local·mic\" = 0.75 }\n"
    "\n"
    "[[mix]]\n"
    "name = \"room\"\n"
    "in = [\"local·mic\"]\n"
    "gains = { \"local·mic\" = 1.0 }\n"
    "\n"
    "[[mix]]\n"
    "name = \"stage\"\n"
    "kind = \"video\"\n"
    "inputs = []\n"
    "\n"
    "[[dest]]\n"
    "name = \"td\"\n"
    "filter = [\"/zelmor/\"]   # all of it\n"
    "\n"
    "# a desk of another machine\n"
    "[[dest]]\n"
    "name = \"far\"\n"
    "filter = [\"/far/\"]\n"
    "\n"
    "[[input]]\n"
    "name = \"local\"\n"
    "\n"
    "[[input.channel]]\n"
    "name = \"gone\"   # a mic of another machine\n"
    "mute = true\n";

// The two inputs show both ways of writing one: `"mic"` is a bare name that also stands for the
// channel, and `cam` names its channel apart. The mix `wall` is in the vibe and not in the
// routing, so a rename of it is refused and a mapping that names it counts as missing.
constexpr const char* kVibe =
    "# the slow set\n"
    "format = 3\n"
    "\n"
    "[link]\n"
    "tempo = 97.5\n"
    "\n"
    "# the wall, by hand\n"
    "[[mix]]\n"
    "name = \"wall\"\n"
    "kind = \"video\"\n"
    "inputs = [\"mic\", { name = \"cam\", channel = \"local·pads\" }]\n";

// A hub on the user's own files, every one a rename can reach, behind the
// plane as `ctl` reaches it.
struct RenameHub : Home {
  // Declared before `api`, which is made from this plane's caller: members are destroyed in
  // reverse order, so the API goes first and the plane after it.
  std::unique_ptr<Plane> plane;
  std::unique_ptr<LocalZelmorApi> api;

  // The folder name `live` has to match `routing = "live"` in `kRenameConfig`, as `slow` below has
  // to match the name the constructor reads from the vibe library.
  fs::path routing_path() const { return dir / "routing" / "live" / "routing.toml"; }
  fs::path vibe_path() const { return dir / "vibes" / "slow" / "vibe.toml"; }

  // The files are written first because the rest of the constructor reads them. Then the
  // configuration is read, the routing is opened on it, and only after that are `Sync` and `Setup`
  // built.
  RenameHub() : Home(kRenameInputs) {
    write(config_path(), kRenameConfig);
    write(outputs_path(), kRenameOutputs);
    write(routing_path(), kRenameRouting);
    write(vibe_path(), kVibe);
    config::Config read_config;
    StoreInit init = this->init(&read_config);
    // Copied out now, since `Setup::from_config` below replaces the whole of `init.setup`; the
    // copy is put back right after. The routing, the folder paths and the vibe are set after that
    // line for the same reason.
    const auto parts = init.setup.parts;
    // The routing laid over the configuration, as the hub starts.
    routing::OpenedRouting routing = routing::start(read_config, dir / "routing");
    init.sync = Sync::from_config(read_config);
    init.setup = Setup::from_config(read_config);
    init.setup.parts = parts;
    init.setup.routing = std::move(routing);
    init.setup.folder_paths.routing = dir / "routing";
    init.setup.folder_paths.vibes = dir / "vibes";
    auto vibe = vibes::Library(dir / "vibes").read("slow");
    // A vibe that can't be read marks the test as failed, but the hub is still built without it,
    // so the later checks on the vibe file would fail too.
    EXPECT_TRUE(vibe) << vibe.error().to_string();
    if (vibe) init.setup.vibe = std::move(*vibe);
    auto made = Store::make(std::move(init));
    made->dests().set_names_this_machine([](std::string_view host) { return host == "127.0.0.1"; });
    plane = std::make_unique<Plane>(std::make_shared<Exec>(std::move(made)));
    api = std::make_unique<LocalZelmorApi>(plane->caller(Author::ctl));
  }

  // Every file once each write that is due has been made.
  std::array<std::string, 5> files() {
    // Passing a time one hour ahead makes writes that wait for their moment due at once, so the
    // test needs no sleep. The routing has a flush of its own and is written after the others. The
    // order of the array returned below is what the `k…File` indexes count on.
    auto flushed = StoreHandle(plane->channel(), plane->exec()).with_store([](Store& s) {
      s.flush_all(Clock::now() + std::chrono::hours(1));
      s.flush_routing();
    });
    EXPECT_TRUE(flushed.has_value());
    return {read(config_path()), read(inputs_path()), read(outputs_path()), read(routing_path()),
            read(vibe_path())};
  }

  template <class T>
  T ok(ApiFuture<T> call) {
    // Blocks until the call has answered. A refusal is recorded with its message and gives an
    // empty `T`, so the test runs on, and later checks may fail as a result of the first.
    auto r = block_on(call);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? std::move(*r) : T{};
  }
  template <class T>
  ApiError refused(ApiFuture<T> call) {
    // The reverse of `ok`: a call that unexpectedly succeeds is recorded as a failure and gives an
    // error with an empty message, which won't match the sentence a test expects either.
    auto r = block_on(call);
    EXPECT_FALSE(r.has_value());
    return r ? ApiError::failed("") : r.error();
  }
};

struct RenameCase {
  const char* what;
  std::function<ApiFuture<StatePatch>(LocalZelmorApi&)> edit;
  // Texts the edited files hold, one of them each file the edit reaches.
  std::vector<std::pair<std::size_t, std::string>> written;
};

// Places in the array that `files()` returns. Place 0 is the configuration, which has no name here
// because no case expects a text in it.
constexpr std::size_t kInputsFile = 1, kOutputsFile = 2, kRoutingFile = 3, kVibeFile = 4;

TEST(Renames, EveryEditLandsInPlaceAndOneUndoPutsEveryFileBack) {
  using zelmor_api::ZelmorApiRebindParams;
  using zelmor_api::ZelmorApiRenameDestinationParams;
  using zelmor_api::ZelmorApiRenameInputParams;
  using zelmor_api::ZelmorApiRenameMixParams;
  using zelmor_api::ZelmorApiReorderParams;
  using zelmor_api::shaders::MixKind;
  // A row lists the file and the exact text to find in it, with neighbouring lines and notes
  // included, so a text also proves where the edited row landed. A file may be listed twice, as
  // the routing is for `mic`, whose gain sits in both `main` and `band`.
  const std::vector<RenameCase> cases{
      {"rename_input",
       [](auto& api) {
         // In the vibe the bare `"mic"` has to become a table: the input keeps its own name `mic`
         // and `channel` now points at `vox`. `cam`, bound to `local·pads`, is left as it was.
         return api.rename_input(ZelmorApiRenameInputParams{"mic", "vox"});
       },
       {{kInputsFile, "# the mic, by hand\n[[input.channel]]\nname = \"vox\"\n"},
        {kRoutingFile, "name = \"main\"   # the room\ngains = { \"local·vox\" = 0.5 }\n"},
        {kRoutingFile, "in = [\"local·vox\"]   # the singer\ngains = { \"local·vox\" = 0.75 }\n"},
        {kVibeFile,
         "inputs = [{ name = \"mic\", channel = \"vox\" }, { name = \"cam\", channel = \"local·pads\" "
         "}]\n"}}},
      {"rename_destination",
       [](auto& api) {
         return api.rename_destination(ZelmorApiRenameDestinationParams{"td", "desk"});
       },
       {{kOutputsFile,
         "# the desk\n[[dest]]\nname = \"desk\"\nhost = \"10.0.0.5\"   # the desk's own address\n"},
        {kRoutingFile, "name = \"desk\"\nfilter = [\"/zelmor/\"]   # all of it\n"}}},
      {"rename_mix audio",
       [](auto& api) {
         return api.rename_mix(ZelmorApiRenameMixParams{MixKind::audio, "band", "crew"});
       },
       {{kRoutingFile, "name = \"crew\""}}},
      {"rename_mix video",
       [](auto& api) {
         return api.rename_mix(ZelmorApiRenameMixParams{MixKind::video, "stage", "screen"});
       },
       {{kRoutingFile, "name = \"screen\"\nkind = \"video\"\n"}}},
      {"reorder input",
       [](auto& api) {
         // Moves by index: `pads` goes to place 0, and the note "# the mic, by hand" travels with
         // the channel below it and doesn't stay at the top of the file.
         return api.reorder(ZelmorApiReorderParams{st::RowKind::input, "local·pads", 0, std::nullopt});
       },
       {{kInputsFile, "name = \"pads\"\nport = 9100   # the pads' own port\n\n# the mic, by hand\n"}}},
      {"reorder output",
       [](auto& api) {
         // Moves by neighbour: no index is given, and `lights` lands right before `td`, whose note
         // "# the desk" stays with it.
         return api.reorder(ZelmorApiReorderParams{st::RowKind::output, "lights", std::nullopt, "td"});
       },
       {{kOutputsFile,
         "name = \"lights\"\nhost = \"10.0.0.9\"\nport = 7700\n\n# the desk\n[[dest]]\nname = \"td\""}}},
      {"reorder audio_mix",
       [](auto& api) {
         // Index 0 is the first place after `main`, which never moves: the text has `room`
         // followed directly by the band's note, so the order becomes main, room, band.
         return api.reorder(ZelmorApiReorderParams{st::RowKind::audio_mix, "room", 0, std::nullopt});
       },
       {{kRoutingFile,
         "name = \"room\"\nin = [\"local·mic\"]\ngains = { \"local·mic\" = 1.0 }\n\n# the band's monitor "
         "mix\n"}}},
      {"rebind destination",
       [](auto& api) {
         // The row written for `far` keeps its filter `/far/` and takes the name `td`, so what was
         // set for the missing desk now applies to one this machine has.
         return api.rebind(ZelmorApiRebindParams{"far", "td"});
       },
       {{kRoutingFile, "name = \"td\"\nfilter = [\"/far/\"]\n"}}},
      {"rebind channel",
       [](auto& api) {
         return api.rebind(ZelmorApiRebindParams{"local·gone", "mic"});
       },
       {{kRoutingFile, "name = \"mic\"\nmute = true\n"}}},
  };
  // A fresh hub for each row, so the one undo and one redo below can only meet that row's edit.
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.what);
    RenameHub hub;
    const auto before_state = hub.ok(hub.api->get_state({}));
    // Reading flushes first, so a write still due from opening the hub is already in these bytes
    // and isn't taken for the edit's.
    const auto before = hub.files();
    hub.ok(c.edit(*hub.api));
    const auto after = hub.files();
    for (const auto& [file, text] : c.written)
      EXPECT_NE(after[file].find(text), std::string::npos) << after[file];

    const StatePatch undone = hub.ok(hub.api->undo({std::nullopt}));
    // Nothing skipped means the undo took back every part of the edit.
    EXPECT_TRUE(undone.skipped.empty());
    const auto back = hub.files();
    for (std::size_t file = 0; file < back.size(); ++file)
      EXPECT_EQ(back[file], before[file]) << "file " << file;
    const auto back_state = hub.ok(hub.api->get_state({}));
    // Equal files don't prove that the running hub went back too, so the state is compared as
    // well.
    EXPECT_EQ(back_state.destinations, before_state.destinations);
    EXPECT_EQ(back_state.mixes, before_state.mixes);

    hub.ok(hub.api->redo({std::nullopt}));
    // Whole files are compared, so the redo must also repeat the parts that `written` doesn't
    // quote.
    EXPECT_EQ(hub.files(), after);
  }
}

TEST(Renames, ARenamedChannelTakesItsGainsAndCrossingsAndTheStateSaysWhatMayNotBeRenamed) {
  RenameHub hub;
  // The name is given with its hub here, and as plain `mic` in the cases above: both reach the
  // same channel.
  const auto patch = hub.ok(hub.api->rename_input({"local·mic", "vox"}));
  EXPECT_FALSE(patch.changes.empty());
  const auto state = hub.ok(hub.api->get_state({}));
  EXPECT_EQ(state.channel("local·mic").second, nullptr);
  ASSERT_NE(state.channel("local·vox").second, nullptr);
  const auto& main = *std::ranges::find_if(state.mixes, [](const auto& m) { return m.name == "main"; });
  const auto& band = *std::ranges::find_if(state.mixes, [](const auto& m) { return m.name == "band"; });
  // Gives nothing when the mix has no gain for the channel, which tells a gain that moved from one
  // that was copied: `band` has to answer for `vox` and no longer for `mic`.
  auto gain_of = [](const st::Mix& mix, std::string_view id) -> std::optional<float> {
    for (const auto& g : mix.gains)
      if (g.channel == id) return g.gain;
    return std::nullopt;
  };
  // Exact comparison holds because 0.5 and 0.75 have exact float values.
  EXPECT_EQ(gain_of(main, "local·vox"), 0.5F);
  EXPECT_EQ(gain_of(band, "local·vox"), 0.75F);
  EXPECT_EQ(gain_of(band, "local·mic"), std::nullopt);

  // The missing channel and its refusal read the same sentence.
  const st::Channel* gone = state.channel("local·gone").second;
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->not_renamable, "missing on this machine (the routing names it): add_input it first");
  EXPECT_FALSE(state.channel("local·vox").second->not_renamable);
  EXPECT_EQ(
      hub.refused(hub.api->rename_input({"gone", "x"})).message,
      "local·gone can't be renamed: missing on this machine (the routing names it): add_input it first");
  EXPECT_EQ(state.destination("far")->not_renamable, "missing on this machine (the routing names it)");
}

TEST(Renames, RefusalsChangeNothing) {
  using zelmor_api::shaders::MixKind;
  RenameHub hub;
  const auto before = hub.files();
  // Taken before the first refusal and compared after the last, so a refused call that still made
  // a new revision would show even with the files unchanged.
  const auto rev = hub.ok(hub.api->get_state({})).rev;
  // The calls run while this list is built, from top to bottom, all on the same hub; `expect_all`
  // then compares the answers gathered. A row relies on the ones before it having changed nothing:
  // had `mic` been renamed early on, the list of channels in later sentences would differ.
  const std::vector<Refusal> rows{
      {hub.refused(hub.api->rename_input({"nope", "x"})), K::invalid_params,
       "no channel \"nope\"; channels: local·mic, local·pads, local·gone"},
      {hub.refused(hub.api->rename_input({"mic", "a/b"})), K::invalid_params,
       "\"a/b\" is not a channel name (1–32 characters, no '·', '/' or control characters, not '.' or '..')"},
      // A long name is quoted by its beginning only.
      {hub.refused(hub.api->rename_input({"mic", std::string(500, 'n')})), K::invalid_params,
       "\"" + std::string(40, 'n') + "…\" is not a channel name (1–32 characters, no '·', '/' or control characters, not '.' or '..')"},
      {hub.refused(hub.api->rename_input({"mic", "pads"})), K::invalid_params,
       "the local hub already has a channel \"pads\""},
      {hub.refused(hub.api->rename_destination({"td", "lights"})), K::invalid_params,
       "there is a destination \"lights\" already"},
      {hub.refused(hub.api->rename_destination({"far", "x"})), K::failed,
       "far can't be renamed: missing on this machine (the routing names it)"},
      {hub.refused(hub.api->update_destination({.name = "far", .modes = std::vector<std::string>{"run"}})),
       K::failed,
       "far can't be changed: missing on this machine (the routing names it): add_destination it first"},
      {hub.refused(hub.api->set_output_mixes({"far", {{"main", 0.0F}}})), K::failed,
       "far can't be changed: missing on this machine (the routing names it): add_destination it first"},
      {hub.refused(hub.api->rename_mix({MixKind::control, "a", "b"})), K::failed,
       "control mixes are not built yet"},
      {hub.refused(hub.api->rename_mix({MixKind::audio, "main", "b"})), K::failed,
       "main is a mix every hub has: it stays as it is"},
      {hub.refused(hub.api->rename_mix({MixKind::audio, "band", "room"})), K::invalid_params,
       "there is a mix \"room\" already"},
      {hub.refused(hub.api->rename_mix({MixKind::video, "wall", "b"})), K::invalid_params,
       "no video mix \"wall\" in the routing (there is: stage)"},
      {hub.refused(hub.api->reorder({st::RowKind::input, "pads", 0, std::nullopt})), K::invalid_params,
       "pads: not one of this machine's inputs to move (another zelmor's, a replay's and a device that "
       "opened by "
       "being plugged in keep their place)"},
      {hub.refused(hub.api->reorder({st::RowKind::audio_mix, "band", std::nullopt, "main"})),
       K::invalid_params, "main is the program: it stays first"},
      {hub.refused(hub.api->reorder({st::RowKind::audio_mix, "replays", 0, std::nullopt})), K::invalid_params,
       "replays: not a mix of yours (main and replays keep their place)"},
      {hub.refused(hub.api->reorder({st::RowKind::output, "nope", 0, std::nullopt})), K::invalid_params,
       "nope: no output of that name on this machine"},
      {hub.refused(hub.api->reorder({st::RowKind::video_mix, "nope", 0, std::nullopt})), K::invalid_params,
       "no video mix \"nope\""},
      {hub.refused(hub.api->rebind({"td", "lights"})), K::failed,
       "destination td is on this machine: only a name the routing names and this machine lacks (missing) is "
       "rebound"},
      {hub.refused(hub.api->rebind({"far", "nope"})), K::invalid_params,
       "no destination \"nope\" on this machine (there is: td, lights)"},
      {hub.refused(hub.api->rebind({"local·gone", "band·mic"})), K::invalid_params,
       "no channel \"band·mic\" on this machine"},
      {hub.refused(hub.api->rebind({"nothing", "mic"})), K::invalid_params,
       "the routing names no destination or channel \"nothing\", and the mappings no missing mix of that "
       "name"},
  };
  expect_all(rows);
  EXPECT_EQ(hub.ok(hub.api->get_state({})).rev, rev);
  EXPECT_EQ(hub.files(), before);
}

TEST(Renames, MixesTheMappingsNameAndThisMachineLacksWaitUntilRebound) {
  namespace ctl = zelmor_api::control;
  RenameHub hub;
  // Names are matched with their case, so `Band` is missing although the routing has `band`. The
  // third row names `band` itself, and neither the missing list nor a rebind may touch it.
  const std::vector<ctl::MappingRow> rows{{"/zelmor/local/audio/main/level", "mix/Band/channel/mic/gain"},
                                          {"/zelmor/local/audio/main/level", "video/wall/glow"},
                                          {"/zelmor/local/audio/main/level", "mix/band/channel/mic/mute"}};
  hub.ok(hub.api->set_controller_mapping({"local", rows, std::nullopt}));
  // Asks for the state anew at each call, so the same line can be checked before the rebinds,
  // after them and after the undo.
  auto missing = [&] { return hub.ok(hub.api->get_state({})).layers.mappings.missing; };
  using Missing = std::vector<zelmor_api::layers::MissingName>;
  EXPECT_EQ(missing(), (Missing{{"mix", "Band"}, {"video_mix", "wall"}}));

  EXPECT_EQ(hub.refused(hub.api->rebind({"Band", "nope"})).message,
            "no audio mix \"nope\" on this machine to rebind Band to (there is: main, replays, band, room)");
  // Only mixes of the missing name's own kind are offered: `band` exists, but as an audio mix, so
  // the video mix `wall` can't be bound to it.
  EXPECT_EQ(hub.refused(hub.api->rebind({"wall", "band"})).message,
            "no video mix \"band\" on this machine to rebind wall to (there is: stage)");

  // Read after the mapping was set, so the comparison further down covers the two rebinds alone.
  const auto before = hub.files();
  hub.ok(hub.api->rebind({"Band", "main"}));
  hub.ok(hub.api->rebind({"wall", "stage"}));
  EXPECT_EQ(missing(), Missing{});
  const auto mapping = hub.ok(hub.api->get_controller_mapping({"local"}));
  std::vector<std::string> actions;
  for (const ctl::MappingRow& row : mapping.rows) actions.push_back(row.action);
  EXPECT_EQ(actions, (std::vector<std::string>{"mix/main/channel/mic/gain", "video/stage/glow",
                                               "mix/band/channel/mic/mute"}));
  // Only the mapping set moves: the routing and the vibe stay as they were.
  const auto after = hub.files();
  EXPECT_EQ(after[kRoutingFile], before[kRoutingFile]);
  EXPECT_EQ(after[kVibeFile], before[kVibeFile]);

  // One undo each takes a rebind back.
  hub.ok(hub.api->undo({}));
  // The last rebind goes back first: `wall` is missing again while `Band` stays bound to `main`.
  EXPECT_EQ(missing(), (Missing{{"video_mix", "wall"}}));
}

TEST(Renames, AFileChangedOnDiskOrOfANewerFormatRefusesTheWholeRename) {
  RenameHub hub;
  // The same channels with one more comment line, so it is the changed text that refuses the
  // rename and not a changed channel.
  const std::string by_hand = std::string(kInputs) + kRenameInputs + "# changed by hand\n";
  write(hub.inputs_path(), by_hand);
  const ApiError changed = hub.refused(hub.api->rename_input({"mic", "vox"}));
  EXPECT_EQ(changed.kind, K::failed);
  EXPECT_EQ(changed.message,
            hub.inputs_path().string() + " changed on disk: reload it before renaming \"mic\"");

  // Renaming `td` would write both the outputs and the routing. Only the routing was changed by
  // hand, and that is enough to refuse the rename before either is written.
  write(hub.routing_path(), std::string(kRenameRouting) + "# changed by hand\n");
  EXPECT_EQ(hub.refused(hub.api->rename_destination({"td", "desk"})).message,
            hub.routing_path().string() + " changed on disk: reload it before renaming \"td\"");
  // Nothing moved: the channel and the destination keep their names.
  const auto state = hub.ok(hub.api->get_state({}));
  EXPECT_NE(state.channel("local·mic").second, nullptr);
  EXPECT_NE(state.destination("td"), nullptr);
  // The hand-made text is still there, so the refused rename didn't write over it.
  EXPECT_EQ(read(hub.inputs_path()), by_hand);
}

TEST(Retry, EachRowAsksWhatStandsBehindIt) {
  RenameHub hub;
  // Asks the Store directly for the list a retry would work from, without retrying anything. A
  // call without a kind is taken as an input.
  const auto asked = [&](std::optional<st::RetryKind> kind, std::string name) {
    return StoreHandle(hub.plane->channel(), hub.plane->exec()).with_store([&](Store& s) {
      return s.endpoints(kind.value_or(st::RetryKind::input), name);
    });
  };
  // An audio capture: its capture, then its app tap, both by its capture key.
  auto mic = asked(st::RetryKind::input, "mic");
  // Three steps have to hold in turn: the Store was reached, the name was found, and the list has
  // the expected length. The checks below index into that list, so the test stops here otherwise.
  ASSERT_TRUE(mic && *mic && (*mic)->size() == 2);
  EXPECT_TRUE(std::holds_alternative<retry::Input>((**mic)[0]));
  EXPECT_TRUE(std::holds_alternative<retry::AppTap>((**mic)[1]));
  // An OSC channel: its own port.
  auto pads = asked(st::RetryKind::input, "pads");
  ASSERT_TRUE(pads && *pads && (*pads)->size() == 1);
  // 9100 is the port written for `pads` in `kRenameInputs`.
  EXPECT_EQ((**pads)[0], retry::Of(retry::OscPort{9100}));
  // A channel written with its hub is no channel of this machine's name.
  auto with_hub = asked(st::RetryKind::input, "local·mic");
  ASSERT_TRUE(with_hub);
  // The Store was reached, but the inner answer is empty: this lookup takes the bare name `mic`
  // only.
  EXPECT_FALSE(*with_hub);

  // Without a kind the name is looked for among inputs, destinations and video outputs, and the
  // refusal lists all three. `far` is refused as unknown since only the routing names it, while
  // `td` is found and has nothing to try again.
  const std::vector<Refusal> rows{
      {hub.refused(hub.api->retry({st::RetryKind::destination, std::nullopt})), K::invalid_params,
       "retry: kind destination needs a name"},
      {hub.refused(hub.api->retry({std::nullopt, std::string("nope")})), K::invalid_params,
       "there is no input, destination or video output \"nope\""},
      {hub.refused(hub.api->retry({st::RetryKind::destination, std::string("far")})), K::invalid_params,
       "there is no destination \"far\""},
      {hub.refused(hub.api->retry({std::nullopt, std::string("td")})), K::invalid_params,
       "destination \"td\" has nothing that is tried again"},
  };
  expect_all(rows);
  // Everything paused, and one row by name, answer with the state as it is.
  hub.ok(hub.api->retry({std::nullopt, std::nullopt}));
  // `pads` has an endpoint behind it, its OSC port, so this retry by name is accepted where the
  // one for `td` was refused.
  hub.ok(hub.api->retry({st::RetryKind::input, std::string("pads")}));
}

}  // namespace
}  // namespace zelmor::plane::renames_test
