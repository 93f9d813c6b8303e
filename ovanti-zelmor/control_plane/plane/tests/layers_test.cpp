// The layers as documents: which operation each layer kind takes and the
// sentence of each refusal, the running vibe's autosave with its lock and
// hold, the vibe library and open documents, mapping sets, and this
// machine's inputs and outputs files switched, saved and renamed on disk.
#include <filesystem>

#include <gtest/gtest.h>

#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/home.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"
#include "ovanti-zelmor/takes/record/meta.hpp"

namespace zelmor::plane::layers_test {
namespace {

namespace fs = std::filesystem;
namespace ly = zelmor_api::layers;
using K = ovanti_api::ApiErrorKind;
using ly::Layer;
using testing::ok;
using testing::read;
using testing::refused;
using testing::write;
using testing::write_wav;

// Tests rely on this text as it stands: the opening comment must turn up in a take's copy, the
// file must be unchanged after a refused switch, and ctl is the channel that two inputs files
// share.
const std::string kInputs =
    "# this machine's inputs\n" + testing::local_inputs("name = \"ctl\"\nkind = \"osc\"\nport = 9100\n");

// A hub started with `--config` in a temporary folder: this machine's files,
// the vibes and the mapping sets beside it, and a clock the test moves.
struct Home : testing::TempHome {
  // Starts at the real time and then moves only when later() is called, so a delay can be tested
  // without waiting for it.
  Instant now = Clock::now();
  // Empty until start() is called. It is declared after `now`, so the store is destroyed first,
  // while the clock it reads and the folder it writes to still exist.
  std::unique_ptr<Store> s;

  // Leaving `vibe` out gives a configuration that names no vibe, and the hub then runs the shipped
  // one. Files a test needs at startup are written between this constructor and start().
  explicit Home(const std::string& vibe = "", const std::string& config_extra = "")
      : TempHome("layers", config_with(vibe, config_extra)) {
    // This folder and the inputs file below are part of what a test counts when it checks that
    // refused names created nothing.
    fs::create_directories(dir / "vibes");
    write(dir / "inputs" / "default.toml", kInputs);
  }
  // Static because it runs while the base class is being constructed, before this struct's own
  // members exist. The [layers] table goes last, so a test can append a line such as inputs =
  // "odd" to the text and have it land in that table.
  static std::string config_with(const std::string& vibe, const std::string& extra) {
    std::string config = "# the hub\n[osc]\nlisten_port = 9000\n" + extra;
    if (!vibe.empty()) config += "\n[layers]\nvibe = \"" + vibe + "\"\n";
    return config;
  }
  fs::path vibe_path(const std::string& name) const { return dir / "vibes" / name / "vibe.toml"; }

  // Kept apart from the constructor so that a test can first write the files the hub finds at
  // startup. Both parameters may be left out; a test passes them to look at takes or at the
  // commands sent to Link.
  Store& start(std::shared_ptr<takes::Control> recorder = nullptr,
               std::optional<ovanti_rt::Sender<link::LinkCmd>> link_tx = std::nullopt) {
    config::Config config;
    // `this->` is needed because the variable being declared has the same name as the function and
    // hides it from here on.
    StoreInit init = this->init(&config);
    init.recorder = std::move(recorder);
    // Without a sender from the test, the one that init() put there stays.
    if (link_tx) init.link_tx = std::move(*link_tx);
    init.setup.folder_paths.vibes = dir / "vibes";
    std::optional<vibes::Library> library;
    library.emplace(dir / "vibes");
    init.setup.vibe = vibes::start(config, library);
    s = Store::make(std::move(init));
    // The clock reads `now` through this object's address, so a Home must not be moved or copied
    // while its store runs.
    s->context().set_clock([this] { return now; });
    return *s;
  }
  // Ticks once, at the new time, and not at the moments in between: work that came due on the way
  // is done in that single tick.
  void later(std::chrono::milliseconds ms) {
    now += ms;
    s->tick(now);
  }
};

ly::LayerEdit tempo(double bpm) { return ly::edit::Tempo{bpm, std::nullopt}; }

// ---- the dispatch ----

TEST(LayerOps, EachKindRefusesWhatItDoesNotTakeInItsOwnWords) {
  Home home;
  Store& s = home.start();
  // The four texts are shared by several rows; for those, the expected message is the operation's
  // name, a colon and the text.
  const std::string routing_text =
      "a routing is edited while it runs (the edit calls: set_mix_gain, update_destination, plugin_load, …); "
      "layer_switch to it first";
  const std::string inputs_text =
      "inputs are edited while they run (the edit calls: add_input, update_input, set_input_offset, remove_input, "
      "…), and written to the running file";
  const std::string outputs_text =
      "outputs are edited while they run (the edit calls: add_destination, update_destination, set_sync, "
      "add_video_output, …), and written to the running file";
  const std::string mappings_text =
      "mappings are edited live (set_controller_mapping) and written to the running set as they change";
  // `op` is the name of the call as text. The loop compares it to pick which call to make, so a
  // new row with another operation needs a line there as well.
  struct Case {
    Layer layer;
    std::string op;
    std::string message;
  };
  // The lock and cancel rows expect a whole sentence without the operation's name in front, unlike
  // the rows built from the shared texts.
  const std::vector<Case> cases{
      {Layer::routing, "layer_edit", "layer_edit: " + routing_text},
      {Layer::routing, "layer_open", "layer_open: " + routing_text},
      {Layer::routing, "layer_close", "layer_close: " + routing_text},
      {Layer::inputs, "layer_edit", "layer_edit: " + inputs_text},
      {Layer::outputs, "layer_open", "layer_open: " + outputs_text},
      {Layer::mappings, "layer_edit", "layer_edit: " + mappings_text},
      {Layer::mappings, "layer_close", "layer_close: " + mappings_text},
      {Layer::mappings, "layer_load", "layer_load: " + mappings_text},
      {Layer::mappings, "layer_revert", "layer_revert: " + mappings_text},
      {Layer::mappings, "layer_lock", "a mapping set has no lock"},
      {Layer::mappings, "layer_cancel", "mappings switch at once: nothing waits to be cancelled"},
      {Layer::inputs, "layer_cancel", "inputs switch at once: nothing waits to cancel"},
      {Layer::outputs, "layer_cancel", "outputs switch at once: nothing waits to cancel"},
  };
  for (const Case& c : cases) {
    // New for each case, so an error can't carry over from the one before. It stays empty if the
    // call succeeds or if no line below knows the operation, and the ASSERT after the calls
    // catches both.
    std::optional<ApiError> error;
    // A generic lambda, because the calls return results of different types and just the error
    // matters here.
    auto take = [&](auto r) {
      if (!r) error = r.error();
    };
    if (c.op == "layer_edit") take(s.layer_edit(c.layer, "x", tempo(120)));
    if (c.op == "layer_open") take(s.layer_open(c.layer, "x"));
    if (c.op == "layer_close") take(s.layer_close(c.layer, "x", false));
    if (c.op == "layer_load") take(s.layer_load(c.layer, "x"));
    if (c.op == "layer_revert") take(s.layer_revert(c.layer, std::nullopt, std::nullopt));
    if (c.op == "layer_lock") take(s.layer_lock(c.layer, true, std::nullopt));
    if (c.op == "layer_cancel") take(s.layer_cancel(c.layer));
    ASSERT_TRUE(error) << c.op;
    EXPECT_EQ(error->kind, K::invalid_params) << c.op;
    EXPECT_EQ(error->message, c.message) << c.op;
  }
  // Cancelling the vibe with nothing pending still answers.
  EXPECT_TRUE(s.layer_cancel(Layer::vibe).has_value());
}

TEST(LayerOps, NamesThatWouldLeaveTheirFolderAreRefusedBeforeAnyFileIsTouched) {
  Home home;
  Store& s = home.start();
  // The length is given for the name with a zero byte in it; built from the literal alone, the
  // string would end at the "a". The others step into another folder, hide the file or begin at
  // the root.
  const std::vector<std::string> names{"a/b", "..", "a\\b", std::string("a\0b", 3), ".hidden", "/abs", ""};
  // Both ways to bring a new name in are tried for each layer kind, with 4 kinds and 7 names
  // making 28 rounds. The rename starts from "default", so the new name is what gets refused.
  for (Layer layer : {Layer::vibe, Layer::mappings, Layer::inputs, Layer::outputs}) {
    for (const std::string& name : names) {
      EXPECT_EQ(refused(s.layer_new(layer, name, std::string("empty"))).kind, K::invalid_params) << name;
      EXPECT_EQ(refused(s.layer_rename(layer, "default", name)).kind, K::invalid_params) << name;
    }
  }
  // The walk counts folders as well as files, though not the home folder itself, so even an empty
  // folder left by a refused call would raise the number.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(home.dir)) ++entries;
  // The configuration, the inputs folder and its file, the empty vibes folder.
  EXPECT_EQ(entries, 4u);
}

TEST(LayerOps, ListLayersAnswersFiveListsInOrderAndTheVibeLibrarySorted) {
  Home home;
  // Written before "a", so an answer in the order of writing would not pass for a sorted one.
  write(home.vibe_path("b"), "format = 3\n");
  write(home.vibe_path("a"), "format = 3\nlocked = true\n");
  // The table header is never closed, so the text is not valid TOML and the vibe can't be read.
  write(home.vibe_path("broken"), "format = 3\n[link\n");
  fs::create_directories(home.dir / "vibes" / "current");  // a reserved name
  Store& s = home.start();
  const ly::LayerLists all = s.list_layers(std::nullopt);
  ASSERT_EQ(all.layers.size(), 5u);
  const std::vector<Layer> order{Layer::routing, Layer::vibe, Layer::mappings, Layer::inputs, Layer::outputs};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(all.layers[i].layer, order[i]);
  const ly::LayerList& vibes = all.layers[1];
  // Three, not four: the folder with the reserved name is not offered as a vibe.
  ASSERT_EQ(vibes.files.size(), 3u);
  EXPECT_EQ(vibes.files[0].name, "a");
  EXPECT_TRUE(vibes.files[0].locked);
  EXPECT_EQ(vibes.files[1].name, "b");
  EXPECT_EQ(vibes.files[2].name, "broken");
  // A vibe that can't be read is still listed, with format 0 and an error, so a user can see that
  // it is there.
  EXPECT_EQ(vibes.files[2].format, 0u);
  EXPECT_TRUE(vibes.files[2].error.has_value());
  // The running set, whose folder does not exist yet, is listed alone.
  const ly::LayerList& sets = all.layers[2];
  ASSERT_EQ(sets.files.size(), 1u);
  EXPECT_TRUE(sets.files[0].program && sets.files[0].open);
  // The folder's path is given even though nothing has created the folder yet.
  EXPECT_EQ(sets.dir, (home.dir / "mappings").string());

  // Naming a layer gives the same kind of answer with that one list in it.
  const ly::LayerLists one = s.list_layers(Layer::inputs);
  ASSERT_EQ(one.layers.size(), 1u);
  EXPECT_EQ(one.layers[0].current, "default");
  ASSERT_EQ(one.layers[0].files.size(), 1u);
  EXPECT_TRUE(one.layers[0].files[0].program);
}

// ---- the running vibe ----

TEST(RunningVibe, ABurstOfEditsIsWrittenOnce500msAfterItsLast) {
  Home home("show");
  write(home.vibe_path("show"), "# my show\nformat = 3\n\n[link]\ntempo = 100.0\n");
  Store& s = home.start();
  // The configuration names a vibe that is a file. The shipped one would need to become a file
  // first and would not write itself back to show.
  ASSERT_FALSE(s.state().layers.vibe.origin == ly::LayerOrigin::shipped);
  ok(s.layer_edit(Layer::vibe, "show", tempo(120)));
  home.later(std::chrono::milliseconds(200));
  ok(s.layer_edit(Layer::vibe, "show", tempo(128)));
  // This is 650 ms after the first edit but 450 ms after the second, and the file still holds the
  // old tempo: the second edit started the 500 ms wait anew. The next step makes it 550 ms, and
  // the write has happened.
  home.later(std::chrono::milliseconds(450));
  EXPECT_NE(read(home.vibe_path("show")).find("tempo = 100.0"), std::string::npos);
  home.later(std::chrono::milliseconds(100));
  const std::string text = read(home.vibe_path("show"));
  EXPECT_NE(text.find("tempo = 128"), std::string::npos) << text;
  // The comment in the file is still there, so an autosave changes the values inside the user's
  // text and does not write the file from scratch.
  EXPECT_NE(text.find("# my show"), std::string::npos);
  EXPECT_FALSE(s.state().layers.vibe.dirty);
}

// A tempo set on the beat comes back with the vibe that writes itself; one
// no vibe holds plays and is not kept, and a locked vibe keeps nothing.
TEST(RunningVibe, ATempoSetOnTheBeatIsWrittenIntoTheRunningVibe) {
  Home home("show");
  write(home.vibe_path("show"), "# my show\nformat = 3\n\n[link]\ntempo = 100.0\n");
  // The test keeps the receiving end, so it can read what the store sends to Link; the sender goes
  // to start().
  auto [tx, rx] = ovanti_rt::locked_queue<link::LinkCmd>(8, nullptr);
  Store& s = home.start(nullptr, tx);
  ok(s.link_set_tempo(128));
  // A tempo no vibe holds. It is sent on to Link like the first one, yet the file must end up with
  // 128, the last value a vibe can keep.
  ok(s.link_set_tempo(1000));
  EXPECT_EQ(rx.try_recv(), std::optional<link::LinkCmd>(link::cmd::Tempo{128}));
  EXPECT_EQ(rx.try_recv(), std::optional<link::LinkCmd>(link::cmd::Tempo{1000}));
  home.later(std::chrono::milliseconds(600));
  std::string text = read(home.vibe_path("show"));
  EXPECT_NE(text.find("tempo = 128"), std::string::npos) << text;
  EXPECT_NE(text.find("# my show"), std::string::npos) << text;
  EXPECT_FALSE(s.state().layers.vibe.dirty);

  ok(s.layer_lock(Layer::vibe, true, std::nullopt));
  // Read again after the lock, because locking writes locked = true into the file; a comparison
  // with the earlier text would fail for that reason alone.
  text = read(home.vibe_path("show"));
  ok(s.link_set_tempo(90));
  home.later(std::chrono::milliseconds(600));
  EXPECT_EQ(read(home.vibe_path("show")), text);
  // A tempo set on the beat leaves a locked vibe clean, whereas a layer_edit on a locked vibe is
  // collected and makes it dirty.
  EXPECT_FALSE(s.state().layers.vibe.dirty);
}

// An offer's name may hold any character but '/': the written vibe escapes
// the control characters its reader refuses, DEL among them.
TEST(RunningVibe, OfferNamesWithControlCharactersAreWrittenSoTheyReadBack) {
  Home home("show");
  write(home.vibe_path("show"), "format = 3\n");
  Store& s = home.start();
  // Both hex escapes are followed by a space on purpose of the language: an escape such as \x7f
  // swallows whatever hex digits come next, and the space ends it.
  const std::string name = std::string("del\x7f tab\t bell\x07 \"q\"");
  const ly::VibeOffer offer{name, ly::OfferKind::vibe, "x\x7f"};
  ok(s.layer_edit(Layer::vibe, "show", ly::edit::Offers{{offer}}));
  ok(s.layer_save(Layer::vibe, std::nullopt));
  const std::string text = read(home.vibe_path("show"));
  // Reading the text back with the vibe's own reader is the real check: it fails on a control
  // character that was written raw, and the name must come back unchanged.
  auto back = vibes::Vibe::read(text, "show");
  ASSERT_TRUE(back) << back.error().message() << "\n" << text;
  ASSERT_EQ(back->vibe.offer.size(), 1u);
  EXPECT_EQ(back->vibe.offer[0].name, name);
  EXPECT_EQ(back->vibe.offer[0].to, std::optional<std::string>("x\x7f"));
}

// An offer row the hub could not read was left out of its reading only: a
// save of the offers keeps it in the file, as the user wrote it.
TEST(RunningVibe, AnOfferRowThatDoesNotReadIsKeptWhenTheOffersAreWritten) {
  Home home("show");
  write(home.vibe_path("show"), "format = 3\n\n[[offer]]\nname = \"odd\"\nkind = \"sometimes\"\n");
  Store& s = home.start();
  const ly::VibeOffer offer{"boost", ly::OfferKind::knob, std::nullopt};
  // The edit carries the whole list of offers, and "odd" is not in it. A save that replaced the
  // list in the file with this one would lose the row the hub couldn't read.
  ok(s.layer_edit(Layer::vibe, "show", ly::edit::Offers{{offer}}));
  ok(s.layer_save(Layer::vibe, std::nullopt));
  const std::string text = read(home.vibe_path("show"));
  // The two lines are looked for together, so the row must survive with its keys in order and its
  // unknown kind as written.
  EXPECT_NE(text.find("name = \"odd\"\nkind = \"sometimes\""), std::string::npos) << text;
  EXPECT_NE(text.find("name = \"boost\""), std::string::npos) << text;
}

TEST(RunningVibe, ALockedVibeCollectsEditsAndUnlockingHoldsThemUntilASave) {
  Home home("show");
  write(home.vibe_path("show"), "format = 3\n\n[link]\ntempo = 100.0\n");
  Store& s = home.start();
  // The flag is in the file right after the call, with no time passing: a lock does not wait for
  // the autosave.
  ok(s.layer_lock(Layer::vibe, true, std::nullopt));
  EXPECT_NE(read(home.vibe_path("show")).find("locked = true"), std::string::npos);
  // Locking again writes nothing and still answers.
  ok(s.layer_lock(Layer::vibe, true, std::nullopt));

  // A locked vibe still takes the edit and plays it. What the lock prevents is the write, so the
  // vibe becomes dirty and autosave reads false, even a full second later.
  ok(s.layer_edit(Layer::vibe, "show", tempo(130)));
  home.later(std::chrono::seconds(1));
  EXPECT_TRUE(s.state().layers.vibe.dirty);
  EXPECT_FALSE(s.state().layers.vibe.autosave);
  EXPECT_EQ(read(home.vibe_path("show")).find("130"), std::string::npos);
  EXPECT_EQ(refused(s.layer_save(Layer::vibe, std::nullopt)).message,
            "vibe show is locked: unlock it to save, or vibe_save_as");

  // Unlocking must not let the collected edits flow into the file by themselves. The vibe stays
  // dirty and its autosave stays off until someone saves, and the second that passes below proves
  // it.
  ok(s.layer_lock(Layer::vibe, false, std::nullopt));
  home.later(std::chrono::seconds(1));
  EXPECT_TRUE(s.state().layers.vibe.dirty);
  EXPECT_FALSE(s.state().layers.vibe.autosave);
  EXPECT_EQ(read(home.vibe_path("show")).find("130"), std::string::npos);

  // An explicit save writes the held edits and ends the hold: autosave is on again, and the edit
  // to 140 reaches the file without another save.
  const ly::LayerSaved saved = ok(s.layer_save(Layer::vibe, std::nullopt));
  EXPECT_EQ(saved.path, home.vibe_path("show").string());
  EXPECT_NE(read(home.vibe_path("show")).find("tempo = 130"), std::string::npos);
  EXPECT_TRUE(s.state().layers.vibe.autosave);
  ok(s.layer_edit(Layer::vibe, "show", tempo(140)));
  home.later(std::chrono::milliseconds(600));
  EXPECT_NE(read(home.vibe_path("show")).find("tempo = 140"), std::string::npos);
}

// The lines logged while it lives.
struct Logged {
  // Static, so that the lambda given to the logger can reach the lines without capturing anything.
  // The lines are thus shared, and two of these must not live at the same time.
  static inline std::vector<std::string> lines;
  Logged() {
    // Lines left by an earlier instance are dropped, so a test sees what was logged since this one
    // was made.
    lines.clear();
    logger::set_writer_for_tests([](std::string_view line) { lines.emplace_back(line); });
  }
  // Hands logging back, so that later tests don't write into this list.
  ~Logged() { logger::set_writer_for_tests(nullptr); }
  std::vector<std::string> with(std::string_view part) const {
    std::vector<std::string> found;
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }
};

// Edits a locked vibe cannot write are lost at quit, and the log says so.
TEST(RunningVibe, QuittingWithALockedVibesEditsSaysTheyWereNotSaved) {
  Home home("show");
  write(home.vibe_path("show"), "format = 3\nlocked = true\n\n[link]\ntempo = 100.0\n");
  Store& s = home.start();
  {
    // In a block of its own, so this one is gone before the next is made. If they overlapped, the
    // destructor of the first would take the writer away from the second.
    Logged log;
    s.flush_all(Clock::now());  // nothing unsaved: nothing said
    EXPECT_EQ(log.with("unsaved"), std::vector<std::string>{});
  }
  ok(s.layer_edit(Layer::vibe, "show", tempo(130)));
  Logged log;
  s.flush_all(Clock::now() + std::chrono::seconds(1));
  const auto said = log.with("quitting with unsaved edits");
  // Exactly one line: the loss is reported once for the vibe, and if the count is off, the whole
  // log is printed.
  ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(log.lines);
  EXPECT_NE(said[0].find("WARN"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("vibe \"show\": not saved: its file is locked"), std::string::npos) << said[0];
  // Even the last flush before quitting respects the lock; the edit is lost rather than written.
  EXPECT_EQ(read(home.vibe_path("show")).find("130"), std::string::npos);
}

TEST(RunningVibe, ANewerFormatPlaysAndIsOnlyEverCopied) {
  Home home("next");
  // One above the format 3 that the other vibes here are written in, so this hub can play the file
  // but won't write to it.
  write(home.vibe_path("next"), "format = 4\n");
  Store& s = home.start();
  EXPECT_FALSE(s.state().layers.vibe.autosave);
  EXPECT_EQ(refused(s.layer_save(Layer::vibe, std::nullopt)).message,
            "vibe next has a newer format: vibe_save_as to keep it here");
  // The lock is accepted and shows in the state, but it can't be written into a file of a newer
  // format, so the file must be the same to the byte.
  ok(s.layer_lock(Layer::vibe, true, std::nullopt));
  EXPECT_EQ(read(home.vibe_path("next")), "format = 4\n");
  EXPECT_TRUE(s.state().layers.vibe.locked);
  ok(s.layer_save_as(Layer::vibe, "kept"));
  // Saving under another name also makes the copy the running vibe. The lock stays with the
  // original and is not carried over.
  EXPECT_EQ(s.state().layers.vibe.current, "kept");
  EXPECT_FALSE(s.state().layers.vibe.locked);
  EXPECT_TRUE(fs::exists(home.vibe_path("kept")));
}

TEST(RunningVibe, SavingTheShippedDefaultMakesItAFileNamedInTheConfig) {
  Home home;
  // The configuration names no vibe, so this file is not what runs: the shipped vibe is, under the
  // same name. It is here to take up the name "default".
  write(home.vibe_path("default"), "format = 3\n");
  Store& s = home.start();
  ASSERT_EQ(s.state().layers.vibe.origin, ly::LayerOrigin::shipped);
  const ly::LayerSaved saved = ok(s.layer_save(Layer::vibe, std::nullopt));
  // A save of the shipped vibe never overwrites the user's own file of that name; the first free
  // name is default-2.
  EXPECT_EQ(saved.name, "default-2");
  EXPECT_TRUE(fs::exists(home.vibe_path("default-2")));
  EXPECT_NE(read(home.config_path()).find("vibe = \"default-2\""), std::string::npos) << read(home.config_path());
  // Whoever still asks for "default" is led to the file the shipped vibe has become.
  EXPECT_EQ(s.vibe_files().alias("default"), "default-2");
  EXPECT_EQ(s.state().layers.vibe.origin, ly::LayerOrigin::file);
}

TEST(RunningVibe, AnAutosaveNeverWritesOverAFileChangedOnDiskButASaveDoes) {
  Home home("show");
  write(home.vibe_path("show"), "format = 3\n");
  Store& s = home.start();
  // Written after the store has read the file, as an editor open beside the hub would do it.
  write(home.vibe_path("show"), "format = 3\n# by hand\n");
  ok(s.layer_edit(Layer::vibe, "show", tempo(99)));
  home.later(std::chrono::seconds(1));
  EXPECT_EQ(read(home.vibe_path("show")), "format = 3\n# by hand\n");
  // The edit is not lost, just not written: the vibe stays dirty until the user decides, and the
  // explicit save below is such a decision and does replace the file.
  EXPECT_TRUE(s.state().layers.vibe.dirty);
  ok(s.layer_save(Layer::vibe, std::nullopt));
  EXPECT_NE(read(home.vibe_path("show")).find("tempo = 99"), std::string::npos);
}

TEST(RunningVibe, AFailedAutosaveStaysDirtyAndIsTriedAgainAfterItsBackOff) {
  Home home("show");
  const std::string original = "format = 3\n";
  write(home.vibe_path("show"), original);
  Store& s = home.start();
  // A folder where the file should be: the write cannot replace it.
  fs::remove(home.vibe_path("show"));
  // The path of the file itself becomes a folder, and one with something in it, so the finished
  // text can't be moved into its place.
  fs::create_directories(home.vibe_path("show") / "in-the-way");
  ok(s.layer_edit(Layer::vibe, "show", tempo(101)));
  home.later(std::chrono::milliseconds(600));
  EXPECT_TRUE(s.state().layers.vibe.dirty);
  fs::remove_all(home.vibe_path("show"));
  write(home.vibe_path("show"), original);
  // The way is clear again, but just 300 ms have passed since the failed attempt, and the file
  // must still be untouched: a retry waits for its back-off. After one more second it has been
  // made and the vibe is clean.
  home.later(std::chrono::milliseconds(300));
  EXPECT_EQ(read(home.vibe_path("show")), original);
  home.later(std::chrono::seconds(1));
  EXPECT_NE(read(home.vibe_path("show")).find("tempo = 101"), std::string::npos);
  EXPECT_FALSE(s.state().layers.vibe.dirty);
}

TEST(RunningVibe, TheFinalFlushWritesAPendingAutosave) {
  Home home("show");
  write(home.vibe_path("show"), "format = 3\n");
  Store& s = home.start();
  ok(s.layer_edit(Layer::vibe, "show", tempo(77)));
  // No time has passed since the edit, so the 500 ms wait is not over; the last flush writes
  // without regard to it.
  s.flush_all(home.now);
  EXPECT_NE(read(home.vibe_path("show")).find("tempo = 77"), std::string::npos);
}

TEST(RunningVibe, LooksOnAVideoMixTheSetupLacksAreMissing) {
  Home home("show");
  write(home.vibe_path("show"),
        "format = 3\n\n[[look]]\nmix = \"screen\"\nname = \"glow\"\nfile = \"glow.wgsl\"\n\n"
        "[[look]]\nmix = \"screen\"\nname = \"blur\"\nfile = \"blur.wgsl\"\n");
  Store& s = home.start();
  // Two looks want the same mix, and the mix is listed once: the list is of names that are
  // missing, not of rows that miss them.
  EXPECT_EQ(s.state().layers.vibe.missing, (std::vector<ly::MissingName>{{"video_mix", "screen"}}));
}

TEST(RunningVibe, RevertPutsTheFileBackAndTheGivenTextRuns) {
  Home home("show");
  write(home.vibe_path("show"), "format = 3\n[link]\ntempo = 90.0\n");
  Store& s = home.start();
  ok(s.layer_edit(Layer::vibe, "show", tempo(150)));
  // Without a name and a text, the running vibe goes back to what its file holds.
  ok(s.layer_revert(Layer::vibe, std::nullopt, std::nullopt));
  EXPECT_EQ(ok(s.layer_revert_text(Layer::vibe, std::nullopt)), "format = 3\n[link]\ntempo = 90.0\n");
  // Time enough for the autosave of the dropped edit, had it still been waiting.
  home.later(std::chrono::seconds(1));
  EXPECT_EQ(read(home.vibe_path("show")), "format = 3\n[link]\ntempo = 90.0\n");
  // A given text is read before it runs. This one has an unclosed table header, and the refusal is
  // of the kind `failed`, since the call itself was well formed.
  EXPECT_EQ(refused(s.layer_revert(Layer::vibe, std::nullopt, std::string("format = 3\n[link\n"))).kind, K::failed);
}

// ---- the vibe library ----

TEST(VibeLibrary, NewDeleteSetListAndRenames) {
  Home home("show");
  write(home.vibe_path("show"), "format = 3\n");
  write(home.vibe_path("a"), "format = 3\n");
  Store& s = home.start();
  ok(s.layer_new(Layer::vibe, "blank", std::string("empty")));
  // Starting from "empty" gives the format line and nothing else.
  EXPECT_EQ(read(home.vibe_path("blank")), "format = 3\n");
  EXPECT_EQ(refused(s.layer_new(Layer::vibe, "a", std::nullopt)).message, "vibe \"a\" already exists");
  // A reserved name, the same one the library leaves out of its listing.
  EXPECT_EQ(refused(s.layer_new(Layer::vibe, "current", std::nullopt)).kind, K::invalid_params);
  EXPECT_EQ(refused(s.layer_new(Layer::vibe, "../up", std::nullopt)).kind, K::invalid_params);

  EXPECT_EQ(refused(s.vibe_files().set_list({"a", "a"})).message, "a is in the set twice");
  EXPECT_EQ(refused(s.vibe_files().set_list({"nope"})).message, "no vibe \"nope\"; vibes: a, blank, show");
  ok(s.vibe_files().set_list({"a", "show"}));
  EXPECT_EQ(s.state().layers.vibe.set, (std::vector<std::string>{"a", "show"}));
  // The set is in the state at once, but the configuration file gets it after a delay, as a vibe's
  // edits do.
  home.later(std::chrono::milliseconds(600));
  EXPECT_NE(read(home.config_path()).find("vibes = [\"a\", \"show\"]"), std::string::npos) << read(home.config_path());

  EXPECT_EQ(refused(s.layer_delete(Layer::vibe, "show")).message,
            "show is the current vibe: switch to another first");
  ok(s.layer_delete(Layer::vibe, "a"));
  EXPECT_FALSE(fs::exists(home.dir / "vibes" / "a"));
  // Deleting a vibe also takes it out of the set, so the set can't name a vibe that is gone.
  EXPECT_EQ(s.state().layers.vibe.set, (std::vector<std::string>{"show"}));

  // a → b → a leaves no alias from a; the running vibe keeps running renamed.
  ok(s.layer_rename(Layer::vibe, "blank", "b"));
  // The first rename leaves an alias from blank to b. The way back has to remove it, since blank
  // is a real vibe again and an alias on that name would lead away from it; what remains is b to
  // blank.
  ok(s.layer_rename(Layer::vibe, "b", "blank"));
  EXPECT_EQ(s.vibe().aliases().names().count("blank"), 0u);
  EXPECT_EQ(s.vibe_files().alias("b"), "blank");
  const ly::LayerSaved renamed = ok(s.layer_rename(Layer::vibe, "show", "gig"));
  EXPECT_EQ(renamed.path, home.vibe_path("gig").string());
  // The running vibe follows its new name everywhere it is named: the saved path, the state and
  // the set.
  EXPECT_EQ(s.state().layers.vibe.current, "gig");
  EXPECT_EQ(s.state().layers.vibe.set, (std::vector<std::string>{"gig"}));
  EXPECT_EQ(refused(s.layer_rename(Layer::vibe, "gig", "blank")).message, "vibe \"blank\" already exists");
}

TEST(VibeDocs, AnOpenDocumentAutosavesAndClosesOnlyWhenClean) {
  Home home("show");
  write(home.vibe_path("show"), "format = 3\n");
  write(home.vibe_path("other"), "# kept\nformat = 3\n");
  Store& s = home.start();
  // Opening the running vibe succeeds and gives its document, but it isn't added to the open ones,
  // as it is already being played.
  const ly::OpenDoc running = ok(s.layer_open(Layer::vibe, "show"));
  EXPECT_EQ(running.name, "show");
  EXPECT_TRUE(s.state().layers.vibe.open.empty());

  // "other" was not opened beforehand: an edit opens the document it names, which is why one is
  // open now.
  ok(s.layer_edit(Layer::vibe, "other", tempo(111)));
  ASSERT_EQ(s.state().layers.vibe.open.size(), 1u);
  EXPECT_TRUE(s.state().layers.vibe.open[0].dirty);
  // The last argument is `discard`; without it, a close that would lose edits is refused. After
  // the autosave the same call goes through.
  EXPECT_EQ(refused(s.layer_close(Layer::vibe, "other", false)).message,
            "vibe other has edits not in its file: vibe_save it, or close with discard");
  home.later(std::chrono::milliseconds(600));
  const std::string text = read(home.vibe_path("other"));
  EXPECT_NE(text.find("tempo = 111"), std::string::npos);
  EXPECT_NE(text.find("# kept"), std::string::npos);
  ok(s.layer_close(Layer::vibe, "other", false));
  EXPECT_EQ(refused(s.layer_close(Layer::vibe, "show", false)).message,
            "show is the program: switch to another vibe to close it");

  // A file changed under an open document is never written over.
  ok(s.layer_edit(Layer::vibe, "other", tempo(112)));
  write(home.vibe_path("other"), "format = 3\n# by hand\n");
  home.later(std::chrono::milliseconds(600));
  EXPECT_EQ(read(home.vibe_path("other")), "format = 3\n# by hand\n");
  // Here an open document differs from the running vibe: for the running one, an explicit save
  // replaces a file that was changed on disk, while for a document the save fails as well. A
  // revert, which takes the file as it is, gets it clean again.
  EXPECT_EQ(refused(s.layer_save(Layer::vibe, std::string("other"))).kind, K::failed);
  ok(s.layer_revert(Layer::vibe, std::string("other"), std::nullopt));
  EXPECT_FALSE(s.state().layers.vibe.open[0].dirty);
}

// A switch to a document with unwritten edits takes them live before their
// write was due: the running vibe writes them in its document's place.
TEST(VibeDocs, EditsTakenLiveBeforeTheirWriteAreWrittenByTheRunningVibe) {
  Home home("show");
  write(home.vibe_path("show"), "format = 3\n");
  write(home.vibe_path("other"), "# kept\nformat = 3\n");
  Store& s = home.start();
  ok(s.layer_edit(Layer::vibe, "other", tempo(111)));
  // Well short of the 500 ms wait, so the edit exists just in the open document when the switch
  // comes.
  home.later(std::chrono::milliseconds(100));
  ok(s.layer_switch(Layer::vibe, "other", ly::SwitchAt::now, 7));
  // The file is read on the worker.
  for (int i = 0; i < 3000 && s.worker().jobs_out() > 0; ++i) {
    s.realised();
    ::usleep(5000);
  }
  // Once more after the loop: the last job may have finished between the call in the loop and the
  // check that ended it, and its result would otherwise not be taken in.
  s.realised();
  ASSERT_EQ(s.state().layers.vibe.current, "other");
  // The switch brought the edit along unsaved, so the vibe that now runs is dirty, and its own
  // autosave writes it below, with the file's comment kept.
  EXPECT_TRUE(s.state().layers.vibe.dirty);
  home.later(std::chrono::milliseconds(600));
  const std::string text = read(home.vibe_path("other"));
  EXPECT_NE(text.find("tempo = 111"), std::string::npos) << text;
  EXPECT_NE(text.find("# kept"), std::string::npos) << text;
  EXPECT_FALSE(s.state().layers.vibe.dirty);
}

// ---- mapping sets ----

TEST(MappingSets, ATakeCopiesTheDocumentsInForceAndRecordsEachSwitch) {
  Home home;
  write(home.dir / "mappings" / "default" / "pad.toml", "# the pad\nmodel = \"launchpad-x\"\n");
  write(home.dir / "mappings" / "live" / "knobs.toml", "# knobs\nmodel = \"osc\"\n");
  takes::Meta templ;
  templ.sample_rate = 48000;
  templ.channels = 2;
  // The test holds on to its own share of the recorder, because it has to stop the take itself
  // later on.
  auto recorder = std::make_shared<takes::Control>(home.dir / "takes", templ, nullptr);
  Store& s = home.start(recorder);
  const auto started = s.record_start_with("set");
  ASSERT_TRUE(started) << started.error().message;
  const fs::path take(*started->path);
  // The copy contains the comment from the inputs file, so a take gets the documents as text and
  // not just the values read from them.
  EXPECT_NE(read(take / "inputs.toml").find("# this machine's inputs"), std::string::npos);
  // At the start the set in force is "default", so its pad.toml is what is copied, and byte for
  // byte.
  EXPECT_EQ(read(take / "mappings" / "pad.toml"), "# the pad\nmodel = \"launchpad-x\"\n");
  EXPECT_TRUE(fs::exists(take / "routing.toml"));
  EXPECT_TRUE(fs::exists(take / "vibe.toml"));

  ok(s.layer_switch(Layer::mappings, "live", ly::SwitchAt::now, 7));
  home.later(std::chrono::milliseconds(600));  // later commits record nothing more
  ok(s.layer_switch(Layer::mappings, "default", ly::SwitchAt::now, 8));
  recorder->stop();
  // A take started after this one stopped is not told of switches.
  ok(s.layer_switch(Layer::mappings, "live", ly::SwitchAt::now, 9));

  const auto meta = takes::read_meta(read(take / "take.toml"), "take.toml");
  ASSERT_TRUE(meta) << meta.error().to_string();
  ASSERT_TRUE(meta->layers);
  EXPECT_EQ(meta->layers->inputs, "default");
  // Two of the three switches: the last came after the stop. The set the take began with is not
  // counted as a switch.
  ASSERT_EQ(meta->switches.size(), 2u);
  EXPECT_EQ(meta->switches[0].layer, Layer::mappings);
  EXPECT_EQ(meta->switches[0].name, "live");
  EXPECT_EQ(meta->switches[1].name, "default");
  // Two switches can fall into the same microsecond, so equal times are allowed, but the order
  // must hold.
  EXPECT_LE(meta->switches[0].t_us, meta->switches[1].t_us);
}

TEST(MappingSets, SwitchNewRenameAndDelete) {
  Home home;
  write(home.dir / "mappings" / "default" / "pad.toml", "# the pad\nmodel = \"launchpad-x\"\n");
  write(home.dir / "mappings" / "live" / "knobs.toml", "# knobs\nmodel = \"osc\"\n");
  Store& s = home.start();
  // Vibes can wait for a bar, mapping sets can't; asking for the grid is refused rather than
  // quietly treated as "now".
  EXPECT_EQ(refused(s.layer_switch(Layer::mappings, "live", ly::SwitchAt::next_bar, 7)).message,
            "mappings switch at once, never on the grid: leave `at` out, or say \"now\"");
  EXPECT_EQ(refused(s.layer_switch(Layer::mappings, "gone", ly::SwitchAt::now, 7)).message,
            "no mapping set \"gone\" in " + (home.dir / "mappings").string() + " (there is: default, live)");
  const ly::LayerSwitch sw = ok(s.layer_switch(Layer::mappings, "live", ly::SwitchAt::now, 7));
  EXPECT_TRUE(sw.now);
  // The time handed in with the call comes back as the moment of the switch, since nothing was
  // waited for.
  EXPECT_EQ(sw.at_us, 7u);
  EXPECT_EQ(s.state().layers.mappings.current, "live");
  home.later(std::chrono::milliseconds(600));
  EXPECT_NE(read(home.config_path()).find("mappings = \"live\""), std::string::npos) << read(home.config_path());

  // With no source given, the new set is a copy of the running one. That is "live", so knobs.toml
  // is expected in it and not pad.toml.
  ok(s.layer_new(Layer::mappings, "copy", std::nullopt));
  EXPECT_TRUE(fs::exists(home.dir / "mappings" / "copy" / "knobs.toml"));
  ok(s.layer_new(Layer::mappings, "blank", std::string("empty")));
  EXPECT_TRUE(fs::is_empty(home.dir / "mappings" / "blank"));
  ok(s.layer_new(Layer::mappings, "pads", std::string("default")));
  EXPECT_TRUE(fs::exists(home.dir / "mappings" / "pads" / "pad.toml"));
  // "empty" is the word that asks for a blank set, so a set of that name could not be told apart
  // from it as a source.
  EXPECT_EQ(refused(s.layer_new(Layer::mappings, "empty", std::nullopt)).message,
            "\"empty\" is reserved (layer_new's from)");
  EXPECT_EQ(refused(s.layer_new(Layer::mappings, ".hidden", std::nullopt)).kind, K::invalid_params);

  EXPECT_EQ(refused(s.layer_delete(Layer::mappings, "live")).message,
            "live is the running mapping set: switch to another first");
  ok(s.layer_delete(Layer::mappings, "blank"));
  EXPECT_FALSE(fs::exists(home.dir / "mappings" / "blank"));
  ok(s.layer_rename(Layer::mappings, "live", "stage"));
  // Renaming the running set is allowed, unlike deleting it: the folder moves and the state
  // follows.
  EXPECT_EQ(s.state().layers.mappings.current, "stage");
  EXPECT_TRUE(fs::exists(home.dir / "mappings" / "stage" / "knobs.toml"));
  // A mapping set is written as it changes, so there is nothing a save could do, and the call is
  // refused.
  EXPECT_EQ(refused(s.layer_save(Layer::mappings, std::string("copy"))).kind, K::invalid_params);
}

TEST(MappingSets, TheDefaultSetRunsBeforeItsFolderExists) {
  Home home;
  Store& s = home.start();
  // No mappings folder exists in this home, yet switching to the default set is accepted, and it
  // counts as shipped while there is no folder for it.
  ok(s.layer_switch(Layer::mappings, "default", ly::SwitchAt::now, 1));
  EXPECT_EQ(s.state().layers.mappings.origin, ly::LayerOrigin::shipped);
  EXPECT_TRUE(s.state().layers.mappings.autosave);
}

// ---- inputs and outputs files ----

TEST(IoLayers, TheRunningFilesUnreadKeysAreListedInOrderUntilAnotherFileRuns) {
  Home home("show");
  write(home.vibe_path("show"), "format = 3\nsparkle = 1\n");
  write(home.dir / "inputs" / "odd.toml",
        kInputs + "\n[[input.channel]]\nname = \"desk\"\nkind = \"osc\"\nport = 9101\ncolour = \"red\"\n");
  // This line lands in the [layers] table, because config_with puts that table at the end of the
  // text.
  const std::string config = read(home.config_path()) + "inputs = \"odd\"\n";
  write(home.config_path(), config + "\n[glitter]\nshine = 1\n");
  Store& s = home.start();
  namespace st = zelmor_api::state;
  // The expected order is configuration, inputs, vibe. A stray key within a known table is named
  // by its dotted path, such as input.channel.colour, while a whole unknown table is named once,
  // without the key inside it.
  const std::vector<st::Ignored> all{
      {st::SetAsideKind::config, home.config_path().string(), {"glitter"}},
      {st::SetAsideKind::inputs, (home.dir / "inputs" / "odd.toml").string(), {"input.channel.colour"}},
      {st::SetAsideKind::vibe, home.vibe_path("show").string(), {"sparkle"}}};
  EXPECT_EQ(s.state().ignored, all);

  // The configuration read again without its stray key loses its row.
  write(home.config_path(), config);
  ok(s.reload({}));
  EXPECT_EQ(s.state().ignored, (std::vector<st::Ignored>{all[1], all[2]}));

  ok(s.layer_switch(Layer::inputs, "default", ly::SwitchAt::now, 3));
  // odd.toml no longer runs, so its row goes; the vibe still runs and keeps its own.
  EXPECT_EQ(s.state().ignored, std::vector<st::Ignored>{all[2]});
}

TEST(IoLayers, SwitchingInputsLandsTheNewFileAndNamesItInTheConfig) {
  Home home;
  // ctl is in here exactly as in the default file, and desk is new, which gives the comparison
  // below one channel that stays and one that opens.
  write(home.dir / "inputs" / "studio.toml",
        kInputs + "\n[[input.channel]]\nname = \"desk\"\nkind = \"osc\"\nport = 9101\n\n[midi]\ninputs = [\"x\"]\n");
  Store& s = home.start();
  const ly::LayerSwitch same = ok(s.layer_switch(Layer::inputs, "default", ly::SwitchAt::now, 3));
  // Switching to the file that already runs is no error; the answer says why nothing happened.
  EXPECT_EQ(same.reason, "inputs file default is running");

  EXPECT_EQ(refused(s.layer_switch(Layer::outputs, "default", ly::SwitchAt::next_beat, 3)).message,
            "outputs switch at once, never on the grid: opening a device is not sample-exact; leave "
            "`at` out, or say \"now\"");

  // Loading reports what a switch would change without making the switch, and the switch that
  // follows has to report the very same changes.
  const ly::LayerReport report = ok(s.layer_load(Layer::inputs, "studio"));
  const ly::LayerSwitch sw = ok(s.layer_switch(Layer::inputs, "studio", ly::SwitchAt::now, 5));
  EXPECT_EQ(sw.changes, report.changes);
  // Looks up a change by the channel's name and returns a copy, or nothing if the name isn't
  // there, so that a missing row fails the ASSERT and is not followed blindly.
  auto row = [&](const std::string& name) {
    auto it = std::find_if(sw.changes.begin(), sw.changes.end(), [&](const auto& c) { return c.name == name; });
    return it == sw.changes.end() ? std::optional<ly::LayerChange>() : std::optional(*it);
  };
  ASSERT_TRUE(row("ctl"));
  // The same name, kind and port in both files: the channel is left running and is not closed and
  // opened again.
  EXPECT_EQ(row("ctl")->change, ly::LayerChangeKind::unchanged);
  ASSERT_TRUE(row("desk"));
  EXPECT_EQ(row("desk")->change, ly::LayerChangeKind::opened);
  EXPECT_EQ(sw.skipped.size(), 1u);
  EXPECT_EQ(s.state().layers.inputs.current, "studio");
  EXPECT_FALSE(s.state().layers.inputs.dirty);
  home.later(std::chrono::milliseconds(600));
  EXPECT_NE(read(home.config_path()).find("inputs = \"studio\""), std::string::npos) << read(home.config_path());
}

TEST(IoLayers, InputsThatDoNotHoldAreRefusedBeforeAnythingChanges) {
  Home home;
  // 9000 is the port the hub itself listens on according to its configuration, so the channel
  // "loop" can't have it, although the file reads well.
  const std::string bad = kInputs + "\n[[input.channel]]\nname = \"loop\"\nkind = \"osc\"\nport = 9000\n";
  write(home.dir / "inputs" / "bad.toml", bad);
  Store& s = home.start();
  const std::string config_before = read(home.config_path());
  const ApiError error = refused(s.layer_switch(Layer::inputs, "bad", ly::SwitchAt::now, 1));
  EXPECT_EQ(error.kind, K::failed);
  EXPECT_NE(error.message.find("bad.toml"), std::string::npos) << error.message;
  EXPECT_NE(error.message.find("port 9000 is not a port of its own"), std::string::npos) << error.message;
  EXPECT_EQ(s.state().layers.inputs.current, "default");
  // Long enough for a delayed write of the configuration, had the refused switch set one going.
  // The three files below must be the same to the byte.
  home.later(std::chrono::seconds(2));
  EXPECT_EQ(read(home.config_path()), config_before);
  EXPECT_EQ(read(home.dir / "inputs" / "bad.toml"), bad);
  EXPECT_EQ(read(home.dir / "inputs" / "default.toml"), kInputs);
}

TEST(IoLayers, SaveAsNewRenameDeleteAndTheRenameMap) {
  Home home;
  Store& s = home.start();
  ok(s.layer_new(Layer::outputs, "blank", std::string("empty")));
  // A blank file is not an empty one: it has the heading that explains it.
  EXPECT_NE(read(home.dir / "outputs" / "blank.toml").find("# outputs.toml"), std::string::npos);
  ok(s.layer_new(Layer::inputs, "copy", std::nullopt));
  EXPECT_NE(read(home.dir / "inputs" / "copy.toml").find("name = \"ctl\""), std::string::npos);
  EXPECT_EQ(refused(s.layer_new(Layer::inputs, "copy", std::nullopt)).message, "inputs file \"copy\" already exists");

  ok(s.layer_save_as(Layer::inputs, "a"));
  // Saving under a new name makes the new file the running one, and the renames below therefore
  // act on the running file.
  EXPECT_EQ(s.state().layers.inputs.current, "a");
  ok(s.layer_rename(Layer::inputs, "a", "b"));
  ok(s.layer_rename(Layer::inputs, "b", "c"));
  // After a to b and b to c, both old names lead straight to c, so a lookup needs one step and not
  // a chain.
  EXPECT_EQ(s.io_layers().renames(1).names().at("a"), "c");
  EXPECT_EQ(s.io_layers().renames(1).names().at("b"), "c");
  ok(s.layer_rename(Layer::inputs, "c", "a"));
  // The file is called a again, so a must no longer be an old name that leads elsewhere.
  EXPECT_EQ(s.io_layers().renames(1).names().count("a"), 0u);
  EXPECT_EQ(s.state().layers.inputs.current, "a");
  home.later(std::chrono::milliseconds(600));
  EXPECT_NE(read(home.config_path()).find("inputs = \"a\""), std::string::npos);

  // Even after all the renames, the file is known to be the running one under its present name.
  EXPECT_EQ(refused(s.layer_delete(Layer::inputs, "a")).message, "inputs file a is running: it can't be deleted");
  ok(s.layer_delete(Layer::inputs, "copy"));
  EXPECT_FALSE(fs::exists(home.dir / "inputs" / "copy.toml"));
  // There is no outputs file in this home yet, and a lock is a line in a file, so there is nothing
  // to write it into.
  EXPECT_EQ(refused(s.layer_lock(Layer::outputs, true, std::nullopt)).message,
            "the shipped outputs file can't be locked: edit it once (or layer_save it) so it is a file first");
  EXPECT_EQ(refused(s.layer_lock(Layer::inputs, true, std::string("nope"))).message, "no inputs file \"nope\"");
  ok(s.layer_lock(Layer::inputs, true, std::nullopt));
  EXPECT_NE(read(home.dir / "inputs" / "a.toml").find("locked = true"), std::string::npos);
  EXPECT_EQ(refused(s.layer_save(Layer::inputs, std::nullopt)).message, "inputs file a is locked: unlock it to save");
  EXPECT_EQ(refused(s.layer_revert(Layer::outputs, std::nullopt, std::nullopt)).message,
            "the running outputs file is the shipped one, not a file: nothing to revert");
  EXPECT_EQ(refused(s.layer_revert_text(Layer::inputs, std::string("x"))).message,
            "inputs file \"x\" is not running: nothing to revert (its file is what it is)");
}

}  // namespace
}  // namespace zelmor::plane::layers_test

namespace zelmor::plane::layers_test {
namespace {

// A clip added with `copy` plays a copy kept in the running vibe's clips
// folder; the same bytes again reuse it, and the shipped vibe, which has no
// folder, becomes a vibe of the user's for it.
TEST(RunningVibe, AClipAddedWithCopyPlaysTheCopyInTheVibesFolder) {
  namespace st = zelmor_api::state;
  // Builds the same request for each clip, with copy set, so the calls differ in just the
  // channel's name and the file.
  auto clip_params = [](const std::string& name, const fs::path& file) {
    zelmor_api::ZelmorApiAddInputParams p;
    p.name = name;
    p.kind = st::InputKind::audio;
    p.source = "clip:" + file.string();
    p.copy = true;
    return p;
  };
  {
    Home home("show");
    write(home.vibe_path("show"), "format = 3\n");
    Store& s = home.start();
    // Outside the vibe's folder, so playing it from there and playing the copy can be told apart
    // by the path.
    const fs::path outside = home.dir / "elsewhere" / "loop.wav";
    write_wav(outside);
    ok(s.add_input(clip_params("loop", outside)));
    const fs::path copy = home.vibe_path("show").parent_path() / "clips" / "loop.wav";
    EXPECT_EQ(read(copy), read(outside));
    const auto* row = s.core().sync().router.inputs.get("loop");
    ASSERT_NE(row, nullptr);
    // Copied out of the row before the next add, which changes the list of channels the pointer
    // leads into.
    const std::optional<std::string> played = row->device;
    EXPECT_EQ(played, std::optional<std::string>("clip:" + copy.string()));
    // The same bytes: the copy there is played again, no second file.
    ok(s.add_input(clip_params("again", outside)));
    // The second channel has its own name but plays the same copied file, so the two sources must
    // be equal.
    EXPECT_EQ(s.core().sync().router.inputs.get("again")->device, played);
    EXPECT_FALSE(fs::exists(copy.parent_path() / "loop-2.wav"));
  }
  {
    // A second home, whose configuration names no vibe, so the shipped one runs and has no folder
    // to copy into.
    Home home;
    Store& s = home.start();
    const fs::path outside = home.dir / "loop.wav";
    write_wav(outside);
    // The shipped vibe under kept settings: the clip is its first edit,
    // which makes it the user's "default" vibe with a folder of its own.
    ok(s.add_input(clip_params("loop", outside)));
    // The name is "default" itself, as no vibe of that name is in this home; in the earlier test,
    // where one was, the file became default-2.
    EXPECT_EQ(s.state().layers.vibe.current, "default");
    EXPECT_EQ(s.state().layers.vibe.origin, ly::LayerOrigin::file);
    EXPECT_EQ(read(home.vibe_path("default").parent_path() / "clips" / "loop.wav"), read(outside));
  }
}

}  // namespace
}  // namespace zelmor::plane::layers_test
