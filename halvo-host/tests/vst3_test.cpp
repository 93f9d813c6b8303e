#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "halvo-host/replica.hpp"
#include "halvo-host/tests/support.hpp"
#include "halvo-host/tests/vst3_support.hpp"
#include "halvo-host/vst3/state.hpp"

namespace {

using namespace halvo_host;
using fixture::vst3::Trace;
using halvo_test::vst3_bundle;
using halvo_test::vst3_cid;
using halvo_test::vst3_trace;
using vst3::instance::Vst3PluginInstance;
namespace fv = fixture::vst3;

// The calls the plug-in saw since `from`, by name.
std::vector<std::string> calls_since(const Trace& t, std::size_t from) {
  return {t.calls.begin() + static_cast<std::ptrdiff_t>(from), t.calls.end()};
}

// Itanium ABI: a pointer to a virtual member holds 1 + its vtable offset.
template <typename M>
std::size_t slot(M member) {
  std::uintptr_t raw[2];
  static_assert(sizeof(member) == sizeof(raw));
  std::memcpy(raw, &member, sizeof raw);
  return (raw[0] - 1) / sizeof(void*);
}

TEST(Vst3Abi, VtableSlotsFollowThePublishedOrder) {
  using namespace vst3::abi;
  EXPECT_EQ(slot(&FUnknown::release), 2u);
  EXPECT_EQ(slot(&IComponent::initialize), 3u);
  EXPECT_EQ(slot(&IComponent::getState), 13u);
  EXPECT_EQ(slot(&IAudioProcessor::process), 9u);
  EXPECT_EQ(slot(&IAudioProcessor::getTailSamples), 10u);
  EXPECT_EQ(slot(&IEditController::setComponentHandler), 16u);
  EXPECT_EQ(slot(&IEditController::createView), 17u);
  EXPECT_EQ(slot(&IUnitInfo::setUnitProgramData), 14u);
  EXPECT_EQ(slot(&IPluginFactory::createInstance), 6u);
  EXPECT_EQ(slot(&IBStream::tell), 6u);
  EXPECT_EQ(slot(&IParameterChanges::addParameterData), 5u);
  EXPECT_EQ(slot(&IEventList::addEvent), 5u);
  // Interface ids outside Windows: each word most significant byte first.
  EXPECT_EQ(vst3::probe::class_id_text(kIComponentIid.data()), "e831ff31f2d54301928ebbee25697802");
}

TEST(Vst3Module, ProbeListsTheEffectClassesAndPairsEntryWithExit) {
  Trace& t = vst3_trace();
  const int entries = t.entries, exits = t.exits;
  const std::size_t from = t.calls.size();
  auto found = vst3::probe::probe(vst3_bundle());
  ASSERT_TRUE(found) << found.error().message();
  // The controller class is not an effect.
  ASSERT_EQ(found->size(), 4u);
  EXPECT_EQ(found->at(0), (host::PluginDescriptor{"68616c766f2e73696e676c652e676e31", "Halvo Single",
                                                  "Halvo Tests", std::nullopt}));
  EXPECT_EQ(found->at(1).id, vst3_cid(fv::kSplitCid));
  EXPECT_EQ(found->at(2).name, "Halvo Refusing");
  EXPECT_EQ(t.entries, entries + 1);
  EXPECT_EQ(t.exits, exits + 1);
  // The entry comes before the factory is asked for, the exit last.
  EXPECT_EQ(calls_since(t, from), (std::vector<std::string>{"entry", "factory", "exit"}));
}

TEST(Vst3Module, LoadFailuresNameTheirCauseAndUnload) {
  const auto dir = std::filesystem::temp_directory_path() / ("halvo-vst3-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "empty.vst3" / "Contents");
  std::ofstream(dir / "junk.so") << "not a library";
  Trace& t = vst3_trace();
  struct Case {
    std::filesystem::path path;
    std::string id;
    std::string message;  // the start of it
  };
  const std::string bundle = vst3_bundle().string();
  const std::string single = vst3_cid(fv::kSingleCid);
  const Case cases[] = {
      {vst3_bundle(), single.substr(0, 31),
       "failed to load plugin: invalid VST3 class id: " + single.substr(0, 31)},
      {vst3_bundle(), single + "0", "failed to load plugin: invalid VST3 class id: " + single + "0"},
      {vst3_bundle(), "g" + single.substr(1),
       "failed to load plugin: invalid VST3 class id: g" + single.substr(1)},
      {vst3_bundle(), std::string(32, '0'), "failed to load plugin: createInstance(IComponent) failed"},
      {vst3_bundle(), vst3_cid(fv::kControllerCid),
       "failed to load plugin: createInstance(IComponent) failed"},
      {vst3_bundle(), vst3_cid(fv::kRefusingCid), "failed to load plugin: IComponent::initialize failed (1)"},
      {dir / "empty.vst3", single,
       "failed to load plugin: " + (dir / "empty.vst3").string() + ": could not form bundle URL"},
      {dir / "junk.so", single,
       "failed to load plugin: not a plug-in this machine can load: " + (dir / "junk.so").string() +
           ": it is not an ELF shared object"},
  };
  for (const auto& c : cases) {
    const int entries = t.entries, exits = t.exits;
    auto made = Vst3PluginInstance::load(c.path, c.id);
    ASSERT_FALSE(made) << c.id;
    EXPECT_TRUE(made.error().message().starts_with(c.message)) << made.error().message();
    EXPECT_EQ(t.entries - entries, t.exits - exits) << c.message;
  }
  // The component that refused was terminated, not run.
  EXPECT_EQ(t.calls.back(), "exit");
  EXPECT_EQ(t.calls[t.calls.size() - 2], "refusing.terminate");
  std::filesystem::remove_all(dir);

  // A module whose entry refuses is closed again, and its exit is not called.
  const auto refusing = std::filesystem::path(HALVO_VST3_FIXTURES) / "refusing.vst3";
  auto made = Vst3PluginInstance::load(refusing, single);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "failed to load plugin: " + refusing.string() + ": ModuleEntry failed");
  EXPECT_EQ(dlopen(vst3::module::library_of(refusing).c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(Vst3Instance, SplitLoadAndTeardownOrder) {
  Trace& t = vst3_trace();
  const std::size_t from = t.calls.size();
  const int entries = t.entries, exits = t.exits;
  {
    auto made = Vst3PluginInstance::load(vst3_bundle(), vst3_cid(fv::kSplitCid));
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE((*made)->has_controller());
    EXPECT_EQ(calls_since(t, from),
              (std::vector<std::string>{"entry", "factory", "component.initialize", "controller.initialize",
                                        "component.connect", "controller.connect", "setComponentHandler"}));
    EXPECT_EQ((*made)->binary(), std::filesystem::canonical(vst3_bundle()));
    EXPECT_TRUE((*made)->event_support().midi_controllers);
  }
  EXPECT_EQ(calls_since(t, from + 7),
            (std::vector<std::string>{"setComponentHandler null", "controller.terminate",
                                      "component.terminate", "exit"}));
  EXPECT_EQ(t.entries - entries, 1);
  EXPECT_EQ(t.exits - exits, 1);
}

TEST(Vst3Instance, SingleComponentIsInitialisedAndTerminatedOnce) {
  Trace& t = vst3_trace();
  const std::size_t from = t.calls.size();
  {
    // A plain library path loads as well as its bundle.
    auto made = Vst3PluginInstance::load(halvo_test::vst3_library(), vst3_cid(fv::kSingleCid));
    ASSERT_TRUE(made) << made.error().message();
    auto processor = (*made)->activate(44100, 64);
    ASSERT_TRUE(processor);
    (*made)->deactivate();
    (*made)->deactivate();  // inactive: no second setActive(false)
  }
  EXPECT_EQ(calls_since(t, from),
            (std::vector<std::string>{
                "entry", "factory", "single.initialize", "single.connect", "single.connect",
                "setComponentHandler", "setBusArrangements 3 3", "setupProcessing 64 44100",
                "activateBus 0 0 0 1", "activateBus 0 1 0 1", "activateBus 1 0 0 1", "setActive 1",
                "setActive 0", "setComponentHandler null", "single.terminate", "exit"}));
}

TEST(Vst3Instance, WithoutControllerParametersAnswerEmpty) {
  halvo_test::Vst3Gain g(64, fv::kBareCid);
  auto& i = *g.instance;
  EXPECT_FALSE(i.has_controller());
  EXPECT_EQ(i.event_support().midi_controllers, false);
  EXPECT_EQ(i.event_support().notes, true);
  EXPECT_TRUE(i.params().empty());
  EXPECT_TRUE(i.normalizer().ids.empty());
  EXPECT_EQ(i.param_value(fv::kGain), std::nullopt);
  EXPECT_EQ(i.param_value_to_text(fv::kGain, 1), std::nullopt);
  EXPECT_TRUE(i.presets().empty());
  EXPECT_EQ(i.open_editor().error().message(), "failed to load plugin: plugin has no edit controller");
  // Without a normalizer the value passes as it is.
  ASSERT_TRUE(i.set_param_normalized(fv::kGain, 0.25));
  g.fill(1.0f);
  g.run(64);
  ASSERT_NE(g.queue(fv::kGain), nullptr);
  EXPECT_EQ(g.queue(fv::kGain)->points[0].value, 0.25);
  EXPECT_FLOAT_EQ((*g.out.channel(0))[10], 0.5f);
  auto replica = i.replica();
  ASSERT_TRUE(replica);
  EXPECT_FALSE(replica->controller_state);
}

TEST(Vst3Instance, HostApplicationIsHalvo) {
  auto app = vst3::com::make<vst3::instance::Vst3HostApplication>();
  vst3::abi::String128 name{};
  EXPECT_EQ(app->getName(name), vst3::abi::kResultOk);
  EXPECT_EQ(std::u16string(name), u"Halvo");
  EXPECT_EQ(app->getName(nullptr), vst3::abi::kNotImplemented);
  void* out = &name;
  EXPECT_EQ(app->createInstance(nullptr, nullptr, &out), vst3::abi::kNotImplemented);
  EXPECT_EQ(app->queryInterface(vst3::abi::kIHostApplicationIid.data(), &out), vst3::abi::kResultOk);
  static_cast<vst3::abi::FUnknown*>(out)->release();
  EXPECT_EQ(app->queryInterface(vst3::abi::kIComponentHandlerIid.data(), &out), vst3::abi::kNoInterface);
  EXPECT_EQ(out, nullptr);
}

TEST(Vst3Instance, ProcessorKeepsTheModuleLoaded) {
  Trace& t = vst3_trace();
  halvo_test::Vst3Gain g(128);
  const int exits = t.exits;
  g.instance.reset();
  EXPECT_EQ(t.exits, exits);
  g.fill(0.5f);
  g.run(128);
  EXPECT_EQ(t.seen.blocks, 1);
  g.processor.reset();
  EXPECT_EQ(t.exits, exits + 1);
}

TEST(Vst3Params, ListNormalizerAndTexts) {
  auto made = Vst3PluginInstance::load(vst3_bundle(), vst3_cid(fv::kSplitCid));
  ASSERT_TRUE(made);
  auto& i = **made;
  const auto params = i.params();
  ASSERT_EQ(params.size(), 5u);
  EXPECT_EQ(params[0].name, "Gain");
  EXPECT_EQ(params[0].module, "");
  EXPECT_EQ(params[0].max, 2);
  EXPECT_EQ(params[0].default_value, 1);
  EXPECT_TRUE(params[0].automatable);
  EXPECT_NEAR(params[1].min, 20, 1e-9);
  EXPECT_NEAR(params[1].max, 20000, 1e-6);
  EXPECT_TRUE(params[2].stepped);
  EXPECT_TRUE(params[3].hidden);
  EXPECT_TRUE(params[4].read_only);

  const auto n = i.normalizer();
  ASSERT_EQ(n.ids, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(n.curves[0], host::Curve(host::Linear{0, 2}));
  EXPECT_EQ(n.curves[2], host::Curve(host::Linear{0, 4}));  // stepped
  ASSERT_TRUE(std::holds_alternative<host::Table>(n.curves[1]));
  // The table follows the log curve closely between its points.
  for (double x : {0.1, 0.37, 0.5, 0.93}) {
    const double plain = 20 * std::pow(1000.0, x);
    EXPECT_NEAR(n.normalize(2, plain), x, 2e-3) << x;
    EXPECT_NEAR(n.denormalize(2, x) / plain, 1.0, 1e-2) << x;
  }
  EXPECT_NEAR(n.denormalize(2, 1.0), 20000, 1e-6);

  EXPECT_EQ(i.param_value_to_text(1, 1.5), "1.50");
  EXPECT_EQ(i.param_text_to_value(1, "0.5"), 0.5);
  EXPECT_EQ(i.param_text_to_value(1, "x"), std::nullopt);
  // A long text reaches the plug-in cut to 127 units, zero-terminated.
  EXPECT_EQ(i.param_text_to_value(1, "1" + std::string(199, '0')).has_value(), true);
  EXPECT_EQ(vst3_trace().last_text, u"1" + std::u16string(126, u'0'));

  // Normalized values are clamped and mapped through the controller.
  ASSERT_TRUE(i.set_param_normalized(1, 1.7));
  EXPECT_EQ(i.param_value(1), 2.0);
  EXPECT_EQ(i.pending().list(), (std::vector<host::ParamChange>{{2.0, 1, 0}}));
}

TEST(Vst3Params, PendingChangesMoveIntoTheRingOrAreDiscardedByState) {
  halvo_test::Vst3Gain g(64);
  auto& i = *g.instance;
  i.deactivate();
  ASSERT_TRUE(i.set_param(fv::kGain, 1.0));
  ASSERT_TRUE(i.set_param(fv::kGain, 0.5));
  ASSERT_TRUE(i.set_param(fv::kMode, 2));
  EXPECT_EQ(i.pending().list(), (std::vector<host::ParamChange>{{0.5, fv::kGain, 0}, {2, fv::kMode, 0}}));
  EXPECT_EQ(i.param_value(fv::kGain), 0.5);

  g.processor = std::move(*i.activate(48000, 64));
  EXPECT_TRUE(i.pending().list().empty());
  g.run(64);
  ASSERT_NE(g.queue(fv::kGain), nullptr);
  EXPECT_EQ(g.queue(fv::kGain)->points.size(), 1u);
  EXPECT_DOUBLE_EQ(g.queue(fv::kGain)->points[0].value, 0.25);
  EXPECT_DOUBLE_EQ(g.queue(fv::kMode)->points[0].value, 2.0 / 3);

  i.deactivate();
  ASSERT_TRUE(i.set_param(fv::kGain, 2.0));
  const auto state = i.save_state();
  ASSERT_TRUE(state);
  ASSERT_TRUE(i.load_state(*state));
  EXPECT_TRUE(i.pending().list().empty());
  // While active, a taken producer is an error to the setter.
  g.processor = std::move(*i.activate(48000, 64));
  auto taken = i.take_param_producer();
  EXPECT_EQ(i.set_param(1, 1.0).error().message(),
            "failed to load plugin: the parameter ring was taken; push to it instead");
}

TEST(Vst3Presets, ByIndexNameAndPart) {
  auto made = Vst3PluginInstance::load(vst3_bundle(), vst3_cid(fv::kSplitCid));
  ASSERT_TRUE(made);
  auto& i = **made;
  const auto list = i.presets();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[1], (host::PresetInfo{"Grand Piano", std::nullopt, 7, 1}));
  struct Case {
    const char* text;
    double normalized;
  };
  // "3" and "+3" are the program index 3, not the entry named "3".
  for (const Case c : {Case{"3", 0.75}, Case{"+3", 0.75}, Case{"grand PIANO", 0.25}, Case{"piano", 0.25},
                       Case{"PAD", 1.0}, Case{"", 0.0}}) {
    ASSERT_TRUE(i.load_preset(c.text)) << c.text;
    EXPECT_EQ(i.param_value(fv::kProgram), std::round(4 * c.normalized)) << c.text;
  }
  EXPECT_TRUE(i.pending().list().empty());
  EXPECT_EQ(i.load_preset("9").error().message(),
            "failed to load plugin: preset \"9\" not found (plugin reports 5 presets)");
  EXPECT_EQ(i.load_preset("or\"gan").error().message(),
            "failed to load plugin: preset \"or\\\"gan\" not found (plugin reports 5 presets)");
}

TEST(Vst3State, SaveRestoreAndReplicas) {
  auto made = Vst3PluginInstance::load(vst3_bundle(), vst3_cid(fv::kSplitCid));
  ASSERT_TRUE(made);
  auto& i = **made;
  ASSERT_TRUE(i.set_param(fv::kCutoff, 2000));
  const auto state = i.save_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size(), 8u);
  const std::uint8_t short_state[3] = {1, 2, 3};
  EXPECT_EQ(i.load_state(short_state).error().message(), "preset error: setState failed (1)");
  EXPECT_EQ(i.load_controller_state(short_state).error().message(),
            "preset error: controller setState failed (1)");

  ASSERT_TRUE(i.set_param(fv::kGain, 1.5));
  auto replica = i.replica();
  ASSERT_TRUE(replica);
  EXPECT_TRUE(replica->controller_state);
  EXPECT_EQ(replica->params, (std::vector<std::pair<std::uint32_t, double>>{{fv::kGain, 1.5}}));
  std::thread([&] {
    auto remade = replica::Replica::load(std::move(*replica));
    ASSERT_TRUE(remade) << remade.error().message();
    EXPECT_NEAR(*(*remade)->param_value(fv::kCutoff), 2000, 1e-9);
    EXPECT_DOUBLE_EQ(*(*remade)->param_value(fv::kGain), 1.5);
  }).join();

  // Through the format-neutral loader.
  auto loaded =
      host::Host::load({vst3_bundle(), {vst3_cid(fv::kSingleCid), {}, {}, {}}, host::PluginFormat::Vst3});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ((*loaded)->params().size(), 5u);
}

TEST(Vst3State, HostStreamSeeksAndGrows) {
  auto s = vst3::state::HostStream::from_bytes(std::vector<std::uint8_t>{1, 2, 3});
  std::int64_t pos = 7;
  s->seek(-10, vst3::abi::kIBSeekCur, &pos);
  EXPECT_EQ(pos, 0);
  s->seek(2, vst3::abi::kIBSeekEnd, &pos);
  EXPECT_EQ(pos, 5);
  std::uint8_t nine = 9;
  std::int32_t done = 0;
  s->write(&nine, 1, &done);
  EXPECT_EQ(s->bytes(), (std::vector<std::uint8_t>{1, 2, 3, 0, 0, 9}));
  std::uint8_t buf[4] = {};
  s->read(buf, 4, &done);
  EXPECT_EQ(done, 0);
  s->seek(1, 99, nullptr);  // an unknown mode counts from the start
  s->read(buf, -3, &done);
  EXPECT_EQ(done, 0);
  s->read(buf, 4, &done);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(buf[0], 2);
  // A write far past any state is refused and changes nothing.
  s->seek(std::numeric_limits<std::int64_t>::max(), vst3::abi::kIBSeekSet, nullptr);
  s->seek(std::numeric_limits<std::int64_t>::max(), vst3::abi::kIBSeekCur, &pos);
  EXPECT_EQ(pos, std::numeric_limits<std::int64_t>::max());
  EXPECT_NE(s->write(&nine, 1, &done), vst3::abi::kResultOk);
  EXPECT_EQ(s->bytes().size(), 6u);
  // Only FUnknown and IBStream answer.
  void* out = nullptr;
  EXPECT_EQ(s->queryInterface(vst3::abi::kIComponentIid.data(), &out), vst3::abi::kNoInterface);
  EXPECT_EQ(s->queryInterface(vst3::abi::kFUnknownIid.data(), &out), vst3::abi::kResultOk);
  s->release();
}

TEST(Vst3Handler, ControllerCallsBecomeNoticesAndEdits) {
  halvo_test::Vst3Gain g(64);
  auto& i = *g.instance;
  auto* handler = g.trace.handler;
  ASSERT_NE(handler, nullptr);
  g.trace.latency = 96;
  handler->beginEdit(fv::kGain);
  handler->performEdit(fv::kGain, 0.75);
  handler->endEdit(fv::kGain);
  handler->restartComponent(vst3::abi::kLatencyChanged | vst3::abi::kParamValuesChanged);
  handler->restartComponent(vst3::abi::kReloadComponent | vst3::abi::kMidiCCAssignmentChanged);
  i.pump();
  EXPECT_EQ(i.take_notices(), (std::vector<notice::Notice>{
                                  notice::GestureBegin{fv::kGain}, notice::ParamValue{fv::kGain, 1.5},
                                  notice::GestureEnd{fv::kGain}, notice::Latency{96},
                                  notice::Rescan{true, false, false, false, false, false}, notice::Restart{},
                                  notice::Rescan{false, false, false, false, false, true}}));
  EXPECT_EQ(i.latency(), 96u);
  g.trace.latency = 0;
  // Active: the edit reaches the processor at offset 0.
  g.run(32);
  ASSERT_NE(g.queue(fv::kGain), nullptr);
  EXPECT_EQ(g.queue(fv::kGain)->points[0].offset, 0);
  EXPECT_EQ(g.queue(fv::kGain)->points[0].value, 0.75);
  // Inactive: it becomes a pending change in plain terms.
  i.deactivate();
  handler->performEdit(fv::kGain, 0.25);
  i.pump();
  EXPECT_EQ(i.pending().list(), (std::vector<host::ParamChange>{{0.5, fv::kGain, 0}}));

  // A changed MIDI mapping is read again at the next pump.
  EXPECT_TRUE(i.event_support().midi_controllers);
  g.trace.mapping = false;
  handler->restartComponent(vst3::abi::kMidiCCAssignmentChanged);
  EXPECT_TRUE(i.event_support().midi_controllers);
  i.pump();
  g.trace.mapping = true;
  EXPECT_FALSE(i.event_support().midi_controllers);
}

TEST(Vst3Handler, EditsBeyondTheRingAreDroppedWithAWarning) {
  halvo_test::Vst3Gain g(64);
  halvo_test::CapturedLog log;
  for (int k = 0; k < 1025; ++k) g.trace.handler->performEdit(fv::kMode, 1.0);
  g.instance->pump();
  EXPECT_EQ(g.instance->take_notices().size(), 1025u);
  EXPECT_EQ(log.take(),
            (std::vector<halvo_test::Line>{{ovanti_rt::log::Level::warn, "halvo_host::vst3::handler",
                                            "VST3 editor edit of parameter 4 dropped: the edit ring "
                                            "is full"}}));
  g.run(64);
  EXPECT_EQ(g.queue(fv::kMode)->points.size(), 32u);
}

TEST(Vst3Instance, ActivationRefusesImpossibleBuses) {
  auto made = Vst3PluginInstance::load(vst3_bundle(), vst3_cid(fv::kSplitCid));
  ASSERT_TRUE(made);
  vst3_trace().bus_channels = 1 << 30;
  auto processor = (*made)->activate(48000, 512);
  vst3_trace().bus_channels = 2;
  ASSERT_FALSE(processor);
  EXPECT_EQ(processor.error().message(),
            "failed to load plugin: plugin reports 1073741824 channels on audio bus 0");
  // Nothing was activated: a later activation works.
  EXPECT_TRUE((*made)->activate(48000, 512));
}

}  // namespace
