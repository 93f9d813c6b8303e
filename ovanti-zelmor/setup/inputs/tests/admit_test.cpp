#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/inputs/admit.hpp"
#include "ovanti-zelmor/setup/inputs/inputs.hpp"

namespace zelmor::inputs {
namespace {

using ovanti_osc::types::Value;

Rewrite rw(std::string from, std::string to, std::optional<std::array<float, 2>> range = std::nullopt,
           bool keep = false) {
  return Rewrite{std::move(from), std::move(to), range, keep};
}

Admitted admit(const Entry& e, Message m) {
  return e.admit(m);
}

std::vector<Message> replaced(const Admitted& a) {
  const auto* r = std::get_if<admitted::Replaced>(&a);
  return r ? r->messages : std::vector<Message>{};
}

TEST(Admission, PrefixAndRewrites) {
  Entry drums = Entry::make({}, "/drums/", {});
  EXPECT_EQ(drums.prefix, "/drums");
  EXPECT_EQ(replaced(admit(drums, Message("/kick"))), std::vector<Message>{Message("/drums/kick")});

  Entry subtree = Entry::make({}, "", {rw("/a/", "/b/")});
  EXPECT_EQ(admit(subtree, Message("/a")), Admitted(admitted::AsIs{}));
  EXPECT_EQ(replaced(admit(subtree, Message("/a/1"))), std::vector<Message>{Message("/b/1")});

  Entry pattern = Entry::make({}, "", {rw("/a/*", "/c")});
  EXPECT_EQ(replaced(admit(pattern, Message("/a/x"))), std::vector<Message>{Message("/c")});
  EXPECT_EQ(admit(pattern, Message("/a/x/y")), Admitted(admitted::AsIs{}));

  Entry pattern_subtree = Entry::make({}, "", {rw("/a/*/", "/z/")});
  EXPECT_EQ(replaced(admit(pattern_subtree, Message("/a/x/y/w"))), std::vector<Message>{Message("/z/y/w")});

  Entry first_wins = Entry::make({}, "", {rw("/a", "/one"), rw("/a", "/two")});
  EXPECT_EQ(replaced(admit(first_wins, Message("/a"))), std::vector<Message>{Message("/one")});
}

// Admitting into a list kept from message to message, one that held longer
// and more messages before, answers as a fresh admission does.
TEST(Admission, IntoAKeptListAnswersAsAFreshOne) {
  Entry muted = Entry::make({}, "/p", {});
  muted.disabled = true;
  const Entry entries[] = {
      Entry::make({}, "/drums/", {}),
      Entry::make({}, "/p", {rw("/p/a", "/b", std::nullopt, true)}),
      Entry::make({}, "", {rw("/a/", "/b/")}),
      Entry::make({}, "", {}),
      Entry::make({"/a/"}, "/p", {}),
      muted,
  };
  const Message messages[] = {Message("/a/kick", {Value(0.5f), Value("s")}), Message("/a"), Message("/x", {Value(1)})};
  std::vector<Message> kept{Message("/a/long/address/of/another/message", {Value("x"), Value(2), Value(3.0f)}),
                            Message("/second"), Message("/third")};
  for (const Entry& entry : entries) {
    for (const Message& message : messages) {
      const std::vector<Message> before = kept;
      const Admitted fresh = entry.admit(message);
      const Admission into = entry.admit_into(message, kept);
      if (const auto* r = std::get_if<admitted::Replaced>(&fresh)) {
        EXPECT_EQ(into, Admission::replaced) << entry.prefix << " " << message.address;
        EXPECT_EQ(kept, r->messages) << entry.prefix << " " << message.address;
      } else {
        EXPECT_EQ(into, std::holds_alternative<admitted::AsIs>(fresh) ? Admission::as_is : Admission::refused);
        EXPECT_EQ(kept, before) << "left as it was";
      }
    }
  }
}

TEST(Admission, RangeMapsTheFirstNumberOnly) {
  Entry e = Entry::make({}, "", {rw("/f", "/g", std::array<float, 2>{-1.0f, 1.0f})});
  EXPECT_EQ(replaced(admit(e, Message("/f", {Value(0.25f)}))),
            std::vector<Message>{Message("/g", {Value(-0.5f)})});
  EXPECT_EQ(replaced(admit(e, Message("/f", {Value("s"), Value(1), Value(0)}))),
            std::vector<Message>{Message("/g", {Value("s"), Value(1.0f), Value(0)})});
  EXPECT_EQ(replaced(admit(e, Message("/f", {Value(true)}))),
            std::vector<Message>{Message("/g", {Value(1.0f)})});
  EXPECT_EQ(replaced(admit(e, Message("/f", {Value("only")}))),
            std::vector<Message>{Message("/g", {Value("only")})});
}

TEST(Admission, KeepPassesTheIncomingPrefixedMessageSecond) {
  Entry e = Entry::make({}, "/p", {rw("/p/a", "/b", std::nullopt, true)});
  EXPECT_EQ(replaced(admit(e, Message("/a", {Value(2)}))),
            (std::vector<Message>{Message("/b", {Value(2)}), Message("/p/a", {Value(2)})}));
}

TEST(Admission, FilterAndDisabledRefuse) {
  Entry e = Entry::make({"/a/", "-/a/x/"}, "", {});
  EXPECT_EQ(admit(e, Message("/a/y")), Admitted(admitted::AsIs{}));
  EXPECT_EQ(admit(e, Message("/a/x/1")), Admitted(admitted::Refused{}));
  EXPECT_EQ(admit(e, Message("/b")), Admitted(admitted::Refused{}));
  Entry broken = Entry::make({"no slash"}, "", {rw("-/a", "/b")});
  EXPECT_FALSE(broken.filter);
  EXPECT_TRUE(broken.rules.empty());
  broken.disabled = true;
  EXPECT_EQ(admit(broken, Message("/a")), Admitted(admitted::Refused{}));
}

TEST(Admission, RewriteChecksInOrder) {
  struct Case {
    Rewrite rewrite;
    std::optional<std::string> problem;
  } cases[] = {
      {rw("/a/", "/b/"), std::nullopt},
      {rw(" -/a/", "/b"), "rewrite from \" -/a/\": a rewrite has no excludes"},
      {rw("a", "/b"), "rewrite filter rule \"a\": a rule is an address pattern starting with /"},
      {rw("/a", "/b c"), "rewrite to \"/b c\" is not a plain OSC address"},
      {rw("/a", ""), "rewrite to \"\" is not a plain OSC address"},
      {rw("/a/", "/b"),
       "rewrite \"/a/\" → \"/b\": a subtree (ending in /) rewrites to a subtree, an address to an address"},
      {rw("/a", "/b", std::array<float, 2>{0.0f, INFINITY}), "rewrite range must be two finite numbers"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_rewrite(c.rewrite), c.problem) << c.rewrite.from;
}

TEST(Claiming, FilteredRowsThenDevicesThenTheFallback) {
  Inputs in;
  auto osc = [](std::string name) { return InputChannel::make(std::move(name), InputKind::osc); };
  in.channels = {osc("own-port"), osc("lights"), osc("rest"), osc("open"), osc("off"), osc("second-rest")};
  in.channels[0].port = 9100;
  in.channels[1].filter = std::vector<std::string>{"/lights/"};
  in.channels[3].filter = std::vector<std::string>{};
  in.channels[4].enabled = false;
  in.channels[5].mute = true;
  in.number_keys();

  ApplyingFrom from;
  from.inputs = &in;
  from.devices = {{"phone", "phone", 40}};
  Applying a = Applying::make(from);
  ASSERT_EQ(a.applied.size(), 7u);  // the catch-all, five enabled rows, the device
  EXPECT_EQ(a.applied[0].key, CATCH_ALL_KEY);
  EXPECT_EQ(a.by_filter, (std::vector<std::size_t>{2, 4}));
  EXPECT_EQ(a.fallback, 3u);
  EXPECT_EQ(a.claim("/lights/1"), 2u);
  EXPECT_EQ(a.claim("/other"), 4u);  // an empty own filter claims everything
  EXPECT_EQ(a.by_key(0), 1u);

  in.channels.erase(in.channels.begin() + 3);
  a = Applying::make(from);
  EXPECT_EQ(a.claim("/zelmor/phone/x"), a.applied.size() - 1);
  EXPECT_EQ(a.applied[a.claim("/other").value()].name, "rest");

  in.channels.erase(in.channels.begin() + 2);
  in.channels.pop_back();
  a = Applying::make(from);
  EXPECT_EQ(a.fallback, std::nullopt);
  EXPECT_EQ(a.claim("/other"), std::nullopt);
}

TEST(Claiming, DisabledAndMutedGeneratedRowsRefuse) {
  Inputs in;
  in.channels = {InputChannel::make("keys", InputKind::midi), InputChannel::make("phone", InputKind::osc)};
  in.channels[0].enabled = false;
  in.channels[1].mute = true;
  ApplyingFrom from;
  from.inputs = &in;
  from.midi = {{"keys", 3}};
  from.devices = {{"phone", "phone", 4}};
  Applying a = Applying::make(from);
  for (std::uint32_t key : {3u, 4u}) {
    const Applied& e = a.applied[a.by_key(key).value()];
    EXPECT_EQ(e.entry.admit(Message("/x")), Admitted(admitted::Refused{}));
  }
  EXPECT_EQ(a.applied[1].entry.admit(Message("/x")),
            Admitted(admitted::AsIs{}));  // the muted osc row still admits
  EXPECT_NE(a.fallback, std::nullopt);
  EXPECT_EQ(a.by_midi("keys"), a.by_key(3));
  EXPECT_EQ(a.by_pad("keys"), std::nullopt);
  EXPECT_EQ(a.by_midi("phone"), std::nullopt);
}

}  // namespace
}  // namespace zelmor::inputs
