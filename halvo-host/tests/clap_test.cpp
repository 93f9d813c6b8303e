/*
 * Runs fixture CLAP plug-ins through probing, loading, parameters, state, activation, editor calls
 * and replicas, and compares exact error texts, log lines and notices. A test usually gets an
 * instance from load_fixture, and activate then hands out a separate processor for audio blocks.
 * Parameter writes are flushed straight away while the instance is inactive and queue in a ring
 * while it is active. In the other direction, plug-in output waits in a notice ring until pump
 * moves it to where take_notices can collect it. Two orders matter throughout: the processor is
 * released before deactivate, and pump runs before ring notices are expected.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "halvo-host/binary.hpp"
#include "halvo-host/clap/entry.hpp"
#include "halvo-host/clap/instance.hpp"
#include "halvo-host/clap/probe.hpp"
#include "halvo-host/replica.hpp"
#include "halvo-host/tests/fixtures/gain.hpp"
#include "halvo-host/tests/support.hpp"

namespace {

using namespace halvo_host;
using clap::instance::ClapPluginInstance;
using halvo_test::fixture;
using Level = ovanti_rt::log::Level;

// A failed load is recorded as a non-fatal failure carrying the loader's message, and null is
// returned, because gtest's ASSERT macros cannot be used in a function that returns a value. The
// message is streamed only on failure, so error() is not read on a result that holds a value.
std::unique_ptr<ClapPluginInstance> load_fixture(const char* file, const char* id) {
  auto made = ClapPluginInstance::load(fixture(file), id);
  EXPECT_TRUE(made) << made.error().message();
  return made ? std::move(*made) : nullptr;
}

// Takes a result of whatever value type, so probes, loads and setters share one helper. The
// placeholder text makes an unexpected success show up as a failed string comparison, without
// reading the error of a result that has none.
std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().message();
}

TEST(ClapProbe, ListsTheFileClassesInOrderSkippingOneWithoutId) {
  auto pair = clap::probe::probe(fixture("pair"));
  ASSERT_TRUE(pair) << pair.error().message();
  // A fatal check, since the next lines index both elements. The fixture's class without an id
  // must leave no gap: the class that follows it takes index 1.
  ASSERT_EQ(pair->size(), 2u);
  EXPECT_EQ((*pair)[0], (host::PluginDescriptor{"org.halvo.test.plain", "Plain", "Halvo tests", "1.0"}));
  EXPECT_EQ((*pair)[1].id, "org.halvo.test.latent");
  auto gain = clap::probe::probe(fixture("gain"));
  ASSERT_TRUE(gain);
  EXPECT_EQ(gain->at(0).id, fixture::kGainId);
}

TEST(ClapProbe, FilesThatAreNoPlugins) {
  // The process id in the directory name keeps test runs going on at the same time from deleting
  // each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("halvo-probe-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, so the empty file exists and
  // is closed before it is probed.
  std::ofstream(dir / "empty.clap") << "";
  auto missing = clap::probe::probe(dir / "missing.clap");
  ASSERT_FALSE(missing);
  // Just the prefix is compared, because the text after the path is left open here; the path
  // itself must appear in full.
  EXPECT_TRUE(
      error_of(missing).starts_with("failed to load plugin: " + (dir / "missing.clap").string() + ": "));
  auto empty = clap::probe::probe(dir / "empty.clap");
  ASSERT_FALSE(empty);
  EXPECT_EQ(error_of(empty), "failed to load plugin: not a plug-in this machine can load: " +
                                 (dir / "empty.clap").string() + ": the file is empty");
  // A shared object without a CLAP entry, and entries that fail.
  auto no_entry = clap::probe::probe("libm.so.6");
  // A bare library name is resolved through the dynamic loader's search path, so this load
  // succeeds and the failure comes one step later, when the entry symbol is looked up.
  EXPECT_EQ(error_of(no_entry), "failed to load plugin: libm.so.6: Plugin entry pointer is null");
  const auto refusing = fixture("refusing-entry");
  EXPECT_EQ(error_of(clap::probe::probe(refusing)),
            "failed to load plugin: " + refusing.string() + ": Plugin entry initialization failed");
  // Loading stops at the same entry step as probing and gives the same text, so the made-up id "x"
  // plays no part in the result.
  EXPECT_EQ(error_of(ClapPluginInstance::load(refusing, "x")),
            "failed to load plugin: " + refusing.string() + ": Plugin entry initialization failed");
  const auto no_factory = fixture("no-factory");
  EXPECT_EQ(error_of(clap::probe::probe(no_factory)),
            "failed to load plugin: " + no_factory.string() + ": no plugin factory");
  std::filesystem::remove_all(dir);
}

TEST(ClapLoad, RefusedIds) {
  auto unknown = ClapPluginInstance::load(fixture("gain"), "org.halvo.test.nothing");
  EXPECT_EQ(error_of(unknown),
            "failed to load plugin: " + fixture("gain").string() + ": Specified plugin was not found");
  // The explicit length 11 covers nine characters, the NUL and the "x". Passed on as a C string,
  // the id would be cut to "org.halvo", so it is refused with its own error before being reported
  // as merely not found.
  auto nul = ClapPluginInstance::load(fixture("gain"), std::string_view("org.halvo\0x", 11));
  EXPECT_EQ(error_of(nul), "failed to load plugin: plugin id contains a NUL byte");
  // A failed load holds no lease.
  EXPECT_FALSE(binary::first_thread(fixture("gain")));
}

TEST(ClapLoad, InstanceHoldsItsFileAndItsEntryOnce) {
  auto& counts = fixture::gain_counts();
  // The counters belong to the in-process fixture and other tests in this program raise them too,
  // so the checks below compare with these starting values, not with zero.
  const int inits = counts.inits, deinits = counts.deinits;
  auto entry = clap::entry::in_process(&fixture::gain_entry());
  ASSERT_TRUE(entry);
  auto a = ClapPluginInstance::from_entry(*entry, fixture::kGainId, "gain",
                                          replica::Static{fixture::kGainId, nullptr});
  auto b = ClapPluginInstance::from_entry(*entry, fixture::kGainId, "gain",
                                          replica::Static{fixture::kGainId, nullptr});
  ASSERT_TRUE(a && b);
  // Dropping the test's own handle leaves two instances sharing the entry. It was initialized once
  // for both: inits is one above the start, and deinits must stay unchanged until the second
  // instance is gone as well.
  entry->reset();
  EXPECT_EQ(counts.inits, inits + 1);
  a->reset();
  EXPECT_EQ(counts.deinits, deinits);
  b->reset();
  EXPECT_EQ(counts.deinits, deinits + 1);

  auto from_file = load_fixture("gain", fixture::kGainId);
  // The instance reports the canonical path, with symbolic links and relative parts resolved, so
  // the fixture path has to be made canonical before comparing.
  EXPECT_EQ(from_file->binary(), std::filesystem::canonical(fixture("gain")));
  EXPECT_EQ(binary::first_thread(fixture("gain")), std::this_thread::get_id());
  EXPECT_EQ(from_file->event_support().notes, true);
}

TEST(ClapParams, ListValuesAndTexts) {
  auto gain = load_fixture("gain", fixture::kGainId);
  const auto params = gain->params();
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0],
            (host::ParamInfo{1, "Gain", "main", 0, 2, 1, false, false, false, false, true, false}));
  EXPECT_EQ(gain->param_value(1), 1.0);
  // Unknown ids give an empty optional and not 0.0, which would be a legal value for this
  // parameter, whose range is 0 to 2.
  EXPECT_EQ(gain->param_value(2), std::nullopt);
  EXPECT_EQ(gain->param_value(0xFFFFFFFF), std::nullopt);
  EXPECT_EQ(gain->param_value_to_text(1, 0.5), "0.50 x");
  EXPECT_EQ(gain->param_text_to_value(1, "1.25"), 1.25);
  // The view is two characters long, "1" and a NUL. Treated as a C string it would parse as 1, so
  // the empty result shows that the embedded NUL is noticed.
  EXPECT_EQ(gain->param_text_to_value(1, std::string_view("1\0", 2)), std::nullopt);

  auto chatty = load_fixture("chatty", "org.halvo.test.chatty");
  const auto flags = chatty->params();
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_TRUE(flags[0].stepped && flags[0].modulatable && flags[0].automatable && !flags[0].read_only);
  EXPECT_TRUE(flags[1].read_only && flags[1].hidden && !flags[1].automatable);
}

TEST(ClapParams, SetWhileInactiveFlushesAtOnce) {
  auto gain = load_fixture("gain", fixture::kGainId);
  // With no processor active there is no audio block to carry the change, so the plug-in receives
  // it during the call and the new value can be read back on the next line.
  ASSERT_TRUE(gain->set_param(1, 0.25));
  EXPECT_EQ(gain->param_value(1), 0.25);
  // Normalized input is clamped to 0..1 and then mapped onto the range 0..2: 1.7 becomes 1 and
  // gives 2.0, -0.2 becomes 0 and gives 0.0, and 0.5 gives 1.0.
  ASSERT_TRUE(gain->set_param_normalized(1, 1.7));
  EXPECT_EQ(gain->param_value(1), 2.0);
  ASSERT_TRUE(gain->set_param_normalized(1, -0.2));
  EXPECT_EQ(gain->param_value(1), 0.0);
  ASSERT_TRUE(gain->set_param_normalized(1, 0.5));
  EXPECT_EQ(gain->param_value(1), 1.0);

  auto plain = load_fixture("pair", "org.halvo.test.plain");
  // A missing extension is an error for a write, whereas the reads below fall back to neutral
  // answers: an empty list, zero latency and no voice info.
  EXPECT_EQ(error_of(plain->set_param(1, 0.5)), "failed to load plugin: plugin has no params extension");
  EXPECT_TRUE(plain->params().empty());
  EXPECT_EQ(plain->latency(), 0u);
  EXPECT_EQ(plain->voice_info(), std::nullopt);

  // The plug-in's answers to a flush become notices.
  auto chatty = load_fixture("chatty", "org.halvo.test.chatty");
  ASSERT_TRUE(chatty->set_param(7, 0.75));
  // No pump is needed here. What the plug-in sends back during an inactive flush can be taken as
  // soon as set_param returns, unlike output from process, which waits in the ring.
  EXPECT_EQ(chatty->take_notices(), (std::vector<notice::Notice>{notice::ParamValue{7, 0.75}}));
}

TEST(ClapParams, ChangesWhileActiveGoThroughTheRing) {
  auto gain = load_fixture("gain", fixture::kGainId);
  // Unlike set_param, send_param_change has no inactive route: it needs the ring that activation
  // creates, and before that it fails.
  EXPECT_EQ(error_of(gain->send_param_change({1, 1, 0})),
            "failed to load plugin: plugin not activated or param ring unavailable");
  auto processor = gain->activate(48000, 256);
  ASSERT_TRUE(processor);
  // No block is processed in this test, so nothing empties the ring. Exactly 1024 changes fit, and
  // the next one is refused through both calls, each with its own error text.
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(gain->set_param(1, 0.5));
  EXPECT_EQ(error_of(gain->set_param(1, 0.5)), "failed to load plugin: parameter ring full");
  EXPECT_EQ(error_of(gain->send_param_change({1, 1, 0})),
            "failed to load plugin: param change ring full: full ring buffer");
  EXPECT_EQ(gain->param_value(1), 1.0);  // nothing reached the plug-in yet
  // Taking the producer moves it to the caller and leaves the instance with none. From then on
  // set_param fails, even though the instance is still active, and changes have to be pushed
  // through the taken end.
  auto taken = gain->take_param_producer();
  ASSERT_TRUE(taken);
  EXPECT_EQ(gain->param_producer(), nullptr);
  EXPECT_EQ(error_of(gain->set_param(1, 0.5)),
            "failed to load plugin: the parameter ring was taken; push to it instead");
}

TEST(ClapState, RoundTripAndRefusals) {
  auto gain = load_fixture("gain", fixture::kGainId);
  ASSERT_TRUE(gain->set_param(1, 1.5));
  auto saved = gain->save_state();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 8u);
  auto other = load_fixture("gain", fixture::kGainId);
  ASSERT_TRUE(other->load_state(*saved));
  EXPECT_EQ(other->param_value(1), 1.5);
  // One extra byte turns the 8-byte state into 9 bytes, which the plug-in rejects. The value must
  // still be 1.5 afterwards: a refused state leaves the earlier one in place.
  saved->push_back(0);
  EXPECT_EQ(error_of(other->load_state(*saved)),
            "failed to load plugin: state load failed: Failed to load plugin state");
  EXPECT_EQ(other->param_value(1), 1.5);

  auto plain = load_fixture("pair", "org.halvo.test.plain");
  EXPECT_EQ(error_of(plain->save_state()), "failed to load plugin: plugin does not support state");
  EXPECT_EQ(error_of(plain->load_state({})), "failed to load plugin: plugin does not support state");
}

TEST(ClapActivation, ProcessorMustGoBeforeDeactivation) {
  halvo_test::CapturedLog log;
  auto gain = load_fixture("gain", fixture::kGainId);
  auto processor = gain->activate(48000, 128);
  ASSERT_TRUE(processor);
  EXPECT_TRUE(gain->is_active());
  // While the processor is alive this call changes nothing but the log: the instance stays active
  // and one warning is written.
  gain->deactivate();
  EXPECT_TRUE(gain->is_active());
  auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            (halvo_test::Line{Level::warn, "halvo_host::clap::instance",
                              "CLAP deactivate: Attempted to deactivate Plugin which still has an active "
                              "AudioProcessor; drop the audio processor first"}));
  EXPECT_EQ(error_of(gain->activate(48000, 128)),
            "failed to load plugin: activate failed: Plugin was already activated");
  // Releasing the processor first is what lets the next deactivate succeed. The instance can then
  // be activated again with another sample rate and block size.
  processor->reset();
  gain->deactivate();
  EXPECT_FALSE(gain->is_active());
  EXPECT_EQ(log.take().size(), 1u);  // the second activate's attempt to deactivate warned too
  auto again = gain->activate(44100, 64);
  ASSERT_TRUE(again);
  ASSERT_TRUE((*again)->start_processing());
  EXPECT_EQ(error_of((*again)->start_processing()),
            "failed to load plugin: start_processing failed: Audio Processor is currently started");
  (*again)->stop_processing();
  (*again)->stop_processing();
  // Starting twice in a row is an error, but stopping twice is accepted, and after it a new start
  // works. The processor is declared after the instance, so it is also destroyed first at the end
  // of the test.
  ASSERT_TRUE((*again)->start_processing());
}

TEST(ClapActivation, PluginsThatRefuse) {
  auto no_activate = load_fixture("failing", "org.halvo.test.no-activate");
  EXPECT_EQ(error_of(no_activate->activate(48000, 64)),
            "failed to load plugin: activate failed: Unable to activate");
  EXPECT_FALSE(no_activate->is_active());
  // The refused activation has already set up its rings, so a producer is available even though
  // is_active is false. A non-null producer therefore does not prove that the plug-in is active.
  EXPECT_NE(no_activate->param_producer(), nullptr);  // the new rings stay

  auto no_start = load_fixture("failing", "org.halvo.test.no-start");
  auto processor = no_start->activate(48000, 64);
  ASSERT_TRUE(processor);
  // Activation and starting fail separately: this plug-in activates and hands out a processor, and
  // the refusal comes from start_processing.
  EXPECT_EQ(error_of((*processor)->start_processing()),
            "failed to load plugin: start_processing failed: Could not start processing");
}

TEST(ClapHost, PluginLogLines) {
  // Capturing starts before the load because the fixture writes its lines while it is being
  // loaded; the test makes no other call on it.
  halvo_test::CapturedLog log;
  auto logger = load_fixture("logger", "org.halvo.test.logger");
  const std::string t = "halvo_host::clap::host";
  // Severities 3 to 6 all map to error. The unknown severity 9 is logged as a warning followed by
  // an error line about the level. An invalid byte is replaced by U+FFFD, the three bytes EF BF
  // BD, and is likewise followed by an error line.
  const std::vector<halvo_test::Line> want = {
      {Level::warn, t, "[plugin] hello"},
      {Level::debug, t, "[plugin] severity 0"},
      {Level::info, t, "[plugin] severity 1"},
      {Level::warn, t, "[plugin] severity 2"},
      {Level::error, t, "[plugin] severity 3"},
      {Level::error, t, "[plugin] severity 4"},
      {Level::error, t, "[plugin] severity 5"},
      {Level::error, t, "[plugin] severity 6"},
      {Level::warn, t, "[plugin] severity 9"},
      {Level::error, t, "[plugin] Plugin logged with unknown log level: 9"},
      {Level::info, t, "[plugin] bad \xEF\xBF\xBD byte"},
      {Level::error, t, "[plugin] Plugin logged invalid UTF-8 data. Some characters may be invalid."},
  };
  EXPECT_EQ(log.take(), want);
}

TEST(ClapHost, CallbacksBecomeNoticesAtPump) {
  auto chatty = load_fixture("chatty", "org.halvo.test.chatty");
  auto processor = chatty->activate(48000, 64);  // its activate calls the host
  ASSERT_TRUE(processor);
  chatty->pump();
  const std::vector<notice::Notice> want = {
      notice::Rescan{true, true, true, true, false, false},
      notice::ParamClear{7},
      notice::Latency{32},
      notice::ResizeRequest{300, 200},
      notice::Restart{},  // two requests, one notice
  };
  EXPECT_EQ(chatty->take_notices(), want);
  EXPECT_EQ(chatty->param_value(8), 1.0);  // on_main_thread ran once
  // A second pump with no new requests must produce no notices and must not run the main-thread
  // callback again, so parameter 8 keeps its value.
  chatty->pump();
  EXPECT_TRUE(chatty->take_notices().empty());
  EXPECT_EQ(chatty->param_value(8), 1.0);
}

TEST(ClapHost, OutputEventsBecomeNotices) {
  auto chatty = load_fixture("chatty", "org.halvo.test.chatty");
  auto processor = chatty->activate(48000, 64);
  ASSERT_TRUE(processor);
  chatty->pump();
  // Throws away the notices caused by activation, so that the comparison below sees just those
  // from the processed block.
  chatty->take_notices();
  ASSERT_TRUE((*processor)->start_processing());
  process::AudioBuffer in, out;
  process::EventBuffer events;
  (*processor)->process({in, out, events, 64});
  EXPECT_TRUE(chatty->take_notices().empty());  // still in the ring
  chatty->pump();
  const std::vector<notice::Notice> want = {notice::GestureBegin{7}, notice::ParamValue{7, 0.5},
                                            notice::GestureEnd{7}};
  EXPECT_EQ(chatty->take_notices(), want);
  EXPECT_EQ(chatty->param_value(8), 101.0);  // the pushes were accepted

  // A full ring refuses the plug-in's pushes and counts them.
  halvo_test::CapturedLog log;
  // A block pushes three notices, so 341 blocks fill 1023 of the 1024 places. Block 342 gets one
  // notice in and has two refused, which is the count in the warning. The ring has to be empty at
  // the start for these numbers to hold, and the pump above sees to that.
  for (int i = 0; i < 342; ++i) (*processor)->process({in, out, events, 64});
  EXPECT_EQ(chatty->param_value(8), 1.0);  // the last block's pushes were refused
  chatty->pump();
  EXPECT_EQ(chatty->take_notices().size(), 1024u);
  EXPECT_EQ(log.take().at(0).message, "2 plugin notices dropped: the ring of 1024 filled between two pumps");
}

TEST(ClapHost, ActivationDrainsTheOldNoticeRing) {
  auto chatty = load_fixture("chatty", "org.halvo.test.chatty");
  auto processor = chatty->activate(48000, 64);
  ASSERT_TRUE((*processor)->start_processing());
  process::AudioBuffer in, out;
  process::EventBuffer events;
  (*processor)->process({in, out, events, 64});
  // The processed block's notices are still in the first ring here, since no pump has run. The
  // second activation brings a new ring, so it must move them out first or they would be lost.
  processor->reset();
  chatty->deactivate();
  auto second = chatty->activate(48000, 64);
  ASSERT_TRUE(second);
  chatty->pump();
  const auto notices = chatty->take_notices();
  // Searches for one notice and does not compare the whole list, because both activations add
  // notices of their own.
  EXPECT_NE(std::find(notices.begin(), notices.end(), notice::Notice(notice::ParamValue{7, 0.5})),
            notices.end());
}

TEST(ClapLatency, ReportedByThePlugin) {
  auto latent = load_fixture("pair", "org.halvo.test.latent");
  // Latency can be read before activation; this instance is never activated.
  EXPECT_EQ(latent->latency(), 64u);
}

TEST(ClapEditor, APluginWithoutGui) {
  auto gain = load_fixture("gain", fixture::kGainId);
  EXPECT_EQ(error_of(gain->open_editor()), "failed to load plugin: plugin has no GUI");
  // Resizing with no editor open is an error of its own, distinct from the missing GUI, while the
  // close_editor call below is accepted with nothing to close.
  EXPECT_EQ(error_of(gain->resize_editor(10, 10)), "failed to load plugin: no editor is open");
  EXPECT_EQ(gain->editor_size(), std::nullopt);
  gain->close_editor();
}

// Builds the in-process gain and passes itself along as the factory in the origin, so a replica
// can make the plug-in again without a file. The id is copied into a string because the view may
// not outlive the call.
host::Result<std::unique_ptr<ClapPluginInstance>> make_gain(std::string_view id) {
  auto entry = clap::entry::in_process(&fixture::gain_entry());
  if (!entry) return std::unexpected(host::HostError::load(entry.error()));
  return ClapPluginInstance::from_entry(*entry, id, "built-in gain",
                                        replica::Static{std::string(id), make_gain});
}

TEST(ClapReplica, RemadeOnAnotherThreadInTheSameState) {
  for (bool built_in : {false, true}) {
    auto gain = built_in ? std::move(*make_gain(fixture::kGainId)) : load_fixture("gain", fixture::kGainId);
    ASSERT_TRUE(gain->set_param(1, 0.4));
    auto replica = gain->replica();
    ASSERT_TRUE(replica);
    EXPECT_TRUE(replica->state);
    EXPECT_TRUE(replica->params.empty());
    EXPECT_EQ(std::holds_alternative<replica::Static>(replica->origin), built_in);
    // Starts out as an error, so the final check fails unless the thread stores a successful load.
    host::Result<std::unique_ptr<host::PluginInstance>> remade = std::unexpected(host::HostError{});
    std::thread([&] {
      remade = replica::Replica::load(std::move(*replica));
      if (!remade) return;
      EXPECT_EQ((*remade)->param_value(1), 0.4);
      remade->reset();  // released on the thread that owns it
    }).join();
    // Still true although the thread has reset the instance: the result holds a value, which is
    // now a null pointer.
    ASSERT_TRUE(remade);
  }
}

TEST(ClapReplica, WithoutStateCarriesWritableValues) {
  auto latent = load_fixture("pair", "org.halvo.test.latent");
  ASSERT_TRUE(latent->set_param(3, 80));
  auto replica = latent->replica();
  ASSERT_TRUE(replica);
  EXPECT_FALSE(replica->state);
  // Without a state to save, the replica lists parameter ids with their plain values, and loading
  // sets them one by one. Here parameter 3 travels as 80.0 and reads back as 80.0.
  EXPECT_EQ(replica->params, (std::vector<std::pair<std::uint32_t, double>>{{3, 80.0}}));
  auto remade = replica::Replica::load(*replica);
  ASSERT_TRUE(remade);
  EXPECT_EQ((*remade)->param_value(3), 80.0);

  // A value that cannot be set again: the error, and no instance.
  replica::Replica onto_plain{
      replica::File{fixture("pair"), "org.halvo.test.plain", host::PluginFormat::Clap},
      std::nullopt,
      std::nullopt,
      {{3, 1.0}}};
  EXPECT_EQ(error_of(replica::Replica::load(onto_plain)),
            "failed to load plugin: plugin has no params extension");
}

TEST(HostLoad, ByFormat) {
  auto clap_one =
      host::Host::load({fixture("gain"), {fixture::kGainId, {}, {}, {}}, host::PluginFormat::Clap});
  ASSERT_TRUE(clap_one);
  EXPECT_EQ((*clap_one)->params().size(), 1u);
  // The path appears twice in the error: once from the host's prefix and once inside the system
  // loader's own message, which shows that the VST3 route really tries to open the file.
  auto vst3 = host::Host::load({"/x.vst3", {"id", {}, {}, {}}, host::PluginFormat::Vst3});
  EXPECT_EQ(error_of(vst3),
            "failed to load plugin: /x.vst3: could not load executable: /x.vst3: cannot open shared object "
            "file: No such file or directory");
}

}  // namespace
