/*
 * Checks hub refusals and their messages, channel keys that outlast a removed hub, and the order
 * and texts of local rows. `FakeHub` stands in for an attached hub with fixed rows, and
 * `add_error` turns the outcome of `add` into a string that is empty on success. Each test makes
 * its own `Hubs`, so keys count from 0 again.
 */
#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/channels/channels.hpp"

namespace zelmor::channels {
namespace {

namespace st = zelmor_api::state;

// A replay-like hub with fixed rows; `refuse` makes it decline to attach.
class FakeHub : public Hub {
 public:
  FakeHub(std::string name, std::vector<std::string> rows, bool refuse = false)
      : name_(std::move(name)), rows_(std::move(rows)), refuse_(refuse) {}
  std::string name() const override { return name_; }
  st::InputSource source() const override {
    st::input_source::Replay replay;
    replay.take = "t";
    return replay;
  }
  std::vector<Spec> channels() const override {
    std::vector<Spec> out;
    for (const std::string& r : rows_) out.push_back(Spec::make(r, "take t", AudioFormat{}));
    return out;
  }
  ovanti_base::Result<void> attach(std::string_view, const KeyedRows&, Context&) override {
    // The context goes in front of the message, which gives the `take t: busy` that the last
    // refusal case expects.
    if (refuse_) return std::unexpected(ovanti_base::Error("busy").context("take t"));
    return {};
  }

 private:
  std::string name_;
  std::vector<std::string> rows_;
  bool refuse_;
};

std::string add_error(Hubs& hubs, std::unique_ptr<Hub> hub) {
  auto added = hubs.add(std::move(hub));
  return added ? "" : added.error().message();
}

TEST(Hubs, AddRefusals) {
  Hubs hubs = Hubs::make(LocalHub{});
  // Attached first so that the second case meets a name already taken.
  ASSERT_EQ(add_error(hubs, std::make_unique<FakeHub>("replay", std::vector<std::string>{"a"})), "");
  struct Case {
    std::string hub;
    std::vector<std::string> rows;
    bool refuse;
    const char* message;
  } cases[] = {
      {"local", {}, false, "a hub named \"local\" is already attached"},
      {"replay", {}, false, "a hub named \"replay\" is already attached"},
      {"", {}, false, "\"\" is not a hub or channel name (empty, or holds '·' or '/')"},
      {"a/b", {}, false, "\"a/b\" is not a hub or channel name (empty, or holds '·' or '/')"},
      {"x", {"a·b"}, false, "\"a·b\" is not a hub or channel name (empty, or holds '·' or '/')"},
      {"x", {"a", "audio", "b", "audio"}, false, "two channels named \"audio\""},
      {"y", {"a"}, true, "the hub would not attach: take t: busy"},
  };
  // The cases share one `hubs`, which works because a refused hub is not listed and cannot disturb
  // the next case.
  for (const Case& c : cases) {
    EXPECT_EQ(add_error(hubs, std::make_unique<FakeHub>(c.hub, c.rows, c.refuse)), c.message) << c.hub;
  }
  // Row `a` is fine by itself; the repeated `audio` further on refuses the hub. That no key exists
  // for `a` shows that all rows are checked before any is keyed.
  EXPECT_FALSE(hubs.key_of("x·a"));  // refused before keying
  EXPECT_TRUE(hubs.key_of("y·a"));   // keyed, then refused by the hub
  // The local hub and `replay`, with none of the refused ones.
  EXPECT_EQ(hubs.inputs().size(), 2u);
  EXPECT_EQ(hubs.remove("local").error().message(), "the local hub cannot be removed");
  EXPECT_EQ(hubs.remove("nope").error().message(), "no hub named \"nope\"");
}

TEST(Hubs, KeysStayWithTheirIdsAcrossRemoval) {
  Hubs hubs = Hubs::make(LocalHub{});
  ASSERT_TRUE(hubs.add(std::make_unique<FakeHub>("replay", std::vector<std::string>{"a", "b"})));
  ChannelKey a = *hubs.key_of("replay·a");
  ASSERT_TRUE(hubs.remove("replay"));
  ASSERT_TRUE(hubs.add(std::make_unique<FakeHub>("replay", std::vector<std::string>{"c", "a"})));
  EXPECT_EQ(hubs.key_of("replay·a"), a);
  // `a` and `b` took 0 and 1 the first time. `b` is gone from the new hub but its number is not
  // reused, so `c` gets 2.
  EXPECT_EQ(hubs.key_of("replay·c"), a + 2);
  std::vector<st::Input> inputs = hubs.inputs();
  ASSERT_EQ(inputs.size(), 2u);
  // Input 0 is the local hub, and `a` is now the second row of `replay`.
  EXPECT_EQ(inputs[1].channels[1].id, "replay·a");
  EXPECT_EQ(inputs[1].channels[1].key.value, a);
}

TEST(Hubs, LocalRowsInTheirOrderWithTheirTexts) {
  inputs::Inputs table;
  auto row = [](std::string name, inputs::InputKind kind) {
    return inputs::InputChannel::make(std::move(name), kind);
  };
  table.channels = {row("own", inputs::InputKind::osc),     row("filtered", inputs::InputKind::osc),
                    row("apps", inputs::InputKind::audio),  row("net", inputs::InputKind::audio),
                    row("empty", inputs::InputKind::audio), row("one", inputs::InputKind::audio)};
  table.channels[0].port = 9100;
  table.channels[1].filter = std::vector<std::string>{"/a/"};
  table.channels[2].device = "all-except:this";
  table.channels[3].device = "rtp:5004";
  // A channel with `of` set gets no row, so `one` is absent from the expected texts.
  table.channels[5].of = "apps";
  Hubs hubs = Hubs::make(LocalHub::with_inputs(LocalHub{}, table));
  // The app is placed by its owner: `Music` comes right after `apps`, ahead of `net`.
  hubs.set_apps({{"apps", "Music", "Music · app"}});
  EXPECT_FALSE(hubs.set_midi({}));
  EXPECT_TRUE(hubs.set_midi({{"keys", "Launchkey"}}));
  EXPECT_FALSE(hubs.set_midi({{"keys", "Launchkey"}}));
  // With pads off, `set_pads` still stores the list, but `pad1` appears in no row and so gets no
  // key.
  hubs.local().pads_on = false;
  hubs.set_pads({{"pad1", "Gamepad"}});
  // Goes straight to the local hub and past the setters of `Hubs`, so the new row has no key until
  // `key_local` runs below.
  hubs.local().set_devices({{"phone", "[fe80::1]:9000"}});

  std::vector<std::string> texts;
  std::vector<st::Input> inputs = hubs.inputs();
  for (const st::Channel& c : inputs[0].channels) texts.push_back(c.source);
  EXPECT_EQ(texts, (std::vector<std::string>{"own · OSC :9100", "filtered · OSC :9000 (its filter's)",
                                             "apps · all-except:this", "Music · app", "net · RTP in :5004",
                                             "empty · ", "MIDI · Launchkey", "[fe80::1]:9000"}));
  EXPECT_FALSE(hubs.key_of("local·pad1"));
  EXPECT_EQ(hubs.inputs()[0].channels.back().key.value, UNKEYED);  // the device row was never keyed
  hubs.key_local();
  EXPECT_NE(hubs.inputs()[0].channels.back().key.value, UNKEYED);
}

}  // namespace
}  // namespace zelmor::channels
