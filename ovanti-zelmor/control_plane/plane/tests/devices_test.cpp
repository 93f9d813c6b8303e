// The audio devices through the API, over the simulated audio system: the
// devices an input can capture, in the state and as `list_input_devices`
// answers; the devices the hub captures from and plays on, with their uses
// and rates; and setting their rates, a device that refuses saying why.
#include <gtest/gtest.h>

#include "ovanti-zelmor/audio/audio_dev/devices.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/setup_ops.hpp"
#include "platform/audio/simulated.hpp"

namespace zelmor::plane::devices_test {
namespace {

using namespace setup_ops;
namespace pa = ovanti_platform::audio;
using zelmor_api::rates::DeviceRate;
using zelmor_api::rates::DeviceRates;

// Beside the mic: the mic again, the speakers tapped, an app tap, a capture
// switched off, one split from a tap, a network input and a MIDI device.
constexpr const char* kMoreInputs =
    "\n[[input.channel]]\nname = \"mic2\"\nkind = \"audio\"\nsource = \"Built-in Microphone\"\n"
    "\n[[input.channel]]\nname = \"spk\"\nkind = \"audio\"\nsource = \"Speakers\"\n"
    "\n[[input.channel]]\nname = \"apps\"\nkind = \"audio\"\nsource = \"app:org.music\"\n"
    "\n[[input.channel]]\nname = \"off\"\nkind = \"audio\"\nsource = \"Headphones\"\nenabled = false\n"
    "\n[[input.channel]]\nname = \"net\"\nkind = \"audio\"\nsource = \"rtp:5004\"\n"
    "\n[[input.channel]]\nname = \"pads\"\nkind = \"osc\"\nport = 9100\n";

// Headphones by their name, the speakers by a part of theirs, and a device
// that is not plugged in.
constexpr const char* kOutputs =
    "format = 1\n\n"
    "[[dest]]\nname = \"phones\"\naudio_out = \"Headphones\"\n\n"
    "[[dest]]\nname = \"room\"\naudio_out = \"speak\"\n\n"
    "[[dest]]\nname = \"gone\"\naudio_out = \"Nowhere\"\n";

struct DevicesHub : Home {
  std::shared_ptr<pa::SimulatedSystem> system = std::make_shared<pa::SimulatedSystem>();
  std::shared_ptr<Exec> exec;

  explicit DevicesHub(bool backend = true, const std::string& inputs_extra = "")
      : Home(kMoreInputs + inputs_extra) {
    write(outputs_path(), kOutputs);
    pa::SimDevice mic = pa::sim_device("mic", "Built-in Microphone", 2, 0);
    pa::SimDevice speakers = pa::sim_device("spk", "Speakers", 0, 2);
    speakers.info.rate = 44100;
    speakers.is_default_output = true;
    pa::SimDevice phones = pa::sim_device("hp", "Headphones", 0, 2);
    phones.rate_stuck = true;
    for (pa::SimDevice* d : {&mic, &speakers, &phones}) system->plug(*d);
    exec = std::make_shared<Exec>(store());
    if (backend) exec->lock()->inputs().set_backend(std::make_shared<audio_dev::Real>(system));
  }

  // The store reads the system's devices as the device lister gives them.
  void observe() {
    DeviceReading reading;
    for (const audio_dev::DeviceInfo& d : audio_dev::list(*system))
      reading.audio.push_back({d.name, d.uid, d.outputs > 0});
    exec->lock()->observe_audio_devices(std::move(reading));
  }

  template <class T>
  std::expected<T, ApiError> answer(ApiFuture<T> future) {
    return block_on(future);
  }
};

TEST(DeviceRates, EveryDeviceInUseOnceWithWhatItIsUsedFor) {
  DevicesHub hub;
  const auto rates = hub.answer(hub.exec->list_device_rates({}));
  ASSERT_TRUE(rates) << rates.error().message;
  EXPECT_EQ(rates->rate, (zelmor_api::rates::AudioRate{48000, 48000}));
  const std::vector<DeviceRate> want = {
      {"Built-in Microphone", {"local·mic (input)", "local·mic2 (input)"}, true, false, 48000, std::nullopt},
      {"Speakers", {"local·spk (tap)", "local·apps (app tap clock)", "audio out · room"}, true, true, 44100,
       std::nullopt},
      {"Headphones", {"audio out · phones"}, false, true, 48000, std::nullopt},
  };
  EXPECT_EQ(rates->devices, want);
}

TEST(DeviceRates, SetEveryDeviceToOneRateAndSayWhichRefused) {
  DevicesHub hub;
  // A rate the hub never runs at changes nothing.
  const auto bad = hub.answer(hub.exec->set_device_rates({22050}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, K::invalid_params);
  EXPECT_EQ(bad.error().message, "sample rate 22050 Hz: the hub runs at 44100, 48000, 88200, 96000 Hz");
  EXPECT_EQ(hub.system->devices()[1].rate, 44100u);

  // Without a rate: the saved one, 48 kHz; only the speakers run at another.
  const auto saved = hub.answer(hub.exec->set_device_rates({}));
  ASSERT_TRUE(saved) << saved.error().message;
  for (const DeviceRate& row : saved->devices) {
    EXPECT_EQ(row.rate, 48000u) << row.device;
    EXPECT_FALSE(row.error) << row.device;
  }

  const auto set = hub.answer(hub.exec->set_device_rates({96000}));
  ASSERT_TRUE(set) << set.error().message;
  ASSERT_EQ(set->devices.size(), 3u);
  EXPECT_EQ(set->devices[0].rate, 96000u);
  EXPECT_EQ(set->devices[1].rate, 96000u);
  EXPECT_FALSE(set->devices[0].error);
  // The headphones take the call and keep their rate.
  EXPECT_EQ(set->devices[2].rate, 48000u);
  ASSERT_TRUE(set->devices[2].error);
  EXPECT_NE(set->devices[2].error->find("still runs at"), std::string::npos) << *set->devices[2].error;
  // The list read afterwards knows nothing of the refusal.
  const auto listed = hub.answer(hub.exec->list_device_rates({}));
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->devices[2].error);
}

TEST(DeviceRates, AHubThatPlaysNothingUsesNoDevice) {
  DevicesHub hub(false);
  const std::string words = "this hub plays nothing (no audio sender): it uses no audio device";
  const auto listed = hub.answer(hub.exec->list_device_rates({}));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, words);
  // The backend is chosen first: even a bad rate gets the same answer.
  const auto set = hub.answer(hub.exec->set_device_rates({22050}));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, words);
}

TEST(InputDevices, InputsFirstThenTheOutputsATapCanCapture) {
  DevicesHub hub;
  const auto devices = hub.answer(hub.exec->list_input_devices({}));
  ASSERT_TRUE(devices) << devices.error().message;
  std::vector<std::string> names;
  for (const auto& d : devices->devices) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Built-in Microphone", "Speakers", "Headphones"}));
  EXPECT_TRUE(devices->devices[0].inputs);
  EXPECT_EQ(devices->devices[0].uid, "mic");
  EXPECT_TRUE(devices->devices[1].default_output);
  EXPECT_FALSE(devices->devices[2].inputs);

  // The state shows the same list once the hub has read its devices, and
  // follows a device that comes.
  EXPECT_TRUE(hub.exec->lock()->state().input_devices.empty());
  DeviceReading reading;
  reading.input_devices = devices->devices;
  hub.exec->lock()->observe_audio_devices(reading);
  EXPECT_EQ(hub.exec->lock()->state().input_devices, devices->devices);
  hub.system->plug(pa::sim_device("usb", "USB Interface", 4, 4));
  reading.input_devices = audio_dev::input_devices(audio_dev::list(*hub.system));
  hub.exec->lock()->observe_audio_devices(reading);
  EXPECT_EQ(hub.exec->lock()->state().input_devices.size(), 4u);
  EXPECT_EQ(hub.exec->lock()->state().input_devices[1].name, "USB Interface");
}

// A destination remembers the key of the device it plays on, and when the
// system renames that device it plays on under the new name, saved so.
TEST(DeviceFollow, ADestinationFollowsItsRenamedDeviceByItsKey) {
  DevicesHub hub;
  auto observe = [&] { hub.observe(); };
  auto audio_out = [&](std::string_view name) {
    for (const auto& row : hub.exec->lock()->state().destinations)
      if (row.name == name) return row.target.audio_out;
    return std::optional<std::string>{};
  };
  observe();
  hub.system->rename("hp", "Studio Phones");
  observe();
  EXPECT_EQ(audio_out("phones"), "Studio Phones");
  // Found by a part of its name, the speakers keep the text they were given;
  // a device that is not plugged in changes nothing.
  hub.system->rename("spk", "Desk Speakers");
  observe();
  EXPECT_EQ(audio_out("room"), "speak");
  EXPECT_EQ(audio_out("gone"), "Nowhere");
  // The new name and the remembered key are what the outputs file keeps.
  {
    auto store = hub.exec->lock();
    Stepped steps(store.store);
    steps.after(std::chrono::seconds(1));
  }
  const std::string written = read(hub.outputs_path());
  EXPECT_NE(written.find("audio_out = \"Studio Phones\""), std::string::npos) << written;
  EXPECT_NE(written.find("device_uid = \"hp\""), std::string::npos) << written;
}

// An output device plugged in while the hub runs has its key remembered by
// the destination that names it and saved at once, though the state shows
// no change: a rename while the hub is off finds it again.
TEST(DeviceFollow, ADevicePluggedInLaterHasItsKeySaved) {
  DevicesHub later;
  auto saved = [&] {
    auto store = later.exec->lock();
    Stepped steps(store.store);
    steps.after(std::chrono::seconds(1));
  };
  later.observe();
  saved();
  ASSERT_EQ(read(later.outputs_path()).find("device_uid = \"nw\""), std::string::npos);
  later.system->plug(pa::sim_device("nw", "Nowhere", 0, 2));
  later.observe();
  saved();
  EXPECT_NE(read(later.outputs_path()).find("device_uid = \"nw\""), std::string::npos)
      << read(later.outputs_path());
}

// A channel capturing from a device remembers its key, and when the system
// renames that device it captures on from it under the new name, saved so.
TEST(DeviceFollow, AnInputFollowsItsRenamedDeviceByItsKey) {
  DevicesHub hub;
  auto observe = [&] { hub.observe(); };
  auto source = [&](std::string_view id) {
    for (const auto& input : hub.exec->lock()->state().inputs)
      for (const auto& channel : input.channels)
        if (channel.id == id) return channel.source;
    return std::string("(none)");
  };
  auto saved = [&] {
    auto store = hub.exec->lock();
    Stepped steps(store.store);
    steps.after(std::chrono::seconds(1));
  };
  observe();
  saved();
  EXPECT_NE(read(hub.inputs_path()).find("device_uid = \"mic\""), std::string::npos)
      << read(hub.inputs_path());
  hub.system->rename("mic", "Studio Mic");
  observe();
  EXPECT_EQ(source("local·mic"), "mic · Studio Mic");
  EXPECT_EQ(source("local·mic2"), "mic2 · Studio Mic");
  // A channel switched off follows as well; one on a device that kept its
  // name stays as it was.
  hub.system->rename("hp", "Studio Phones");
  observe();
  EXPECT_EQ(source("local·off"), "off · Studio Phones");
  EXPECT_EQ(source("local·spk"), "spk · Speakers");
  saved();
  const std::string written = read(hub.inputs_path());
  EXPECT_NE(written.find("source = \"Studio Mic\""), std::string::npos) << written;
  EXPECT_EQ(written.find("Built-in Microphone"), std::string::npos) << written;
}

}  // namespace
}  // namespace zelmor::plane::devices_test
