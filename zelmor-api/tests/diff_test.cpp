// Comparing two hub states into the changes a client applies.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "zelmor-api/state/hub.hpp"

namespace zelmor_api::state {
namespace {

using ovanti_serial::json;

// Only the name is set; the other fields keep their defaults, so rows differ by name alone.
shaders::VideoOutput video_output(std::string name) {
  shaders::VideoOutput out;
  out.name = std::move(name);
  return out;
}

// Joins the changes in the order diff gives them, as path=JSON parted by " ; ", so one string
// comparison checks paths, values and order together. No changes give the empty string.
std::string text(const std::vector<PathValue>& changes) {
  std::string out;
  for (const PathValue& c : changes) {
    if (!out.empty()) out += " ; ";
    out += c.path + "=" + ovanti_serial::dump(c.value);
  }
  return out;
}

// Leaving out the mix gives a destination whose mix is null in JSON.
Destination dest(std::string name, std::optional<std::string> mix = std::nullopt) {
  Destination d;
  d.name = std::move(name);
  d.mix = std::move(mix);
  return d;
}

// One gain row on a fixed channel, so a case can change gains[0] without adding it first.
Mix mix(std::string name, float gain = 1.0f) {
  return Mix{std::move(name), false, {MixGain{"local\u00B7mic", gain, false}}, {}, {}};
}

// Rows are matched by name where names allow it. Renaming z to y in place therefore comes out as a
// new row and a removal, destinations/y={...} ; destinations/z=null, while swapped rows send the
// list whole because no path can say where a row stands.
TEST(Diff, CasesTable) {
  HubState base;
  base.rev = 1;
  base.device_delay_ms = 10;
  // The cases reach these rows by index: 1 is td, the one with a mix to change or reset, and 2 is
  // z.
  base.destinations = {dest("a"), dest("td", "main"), dest("z")};
  base.mixes = {mix("main"), mix("cue")};
  struct Case {
    const char* why;
    void (*change)(HubState&);
    const char* out;
  } cases[] = {
      {"rev alone", [](HubState& s) { s.rev = 9; }, ""},
      {"a number", [](HubState& s) { s.device_delay_ms = 20; }, "device_delay_ms=20"},
      {"one member of a named row", [](HubState& s) { s.destinations[1].mix = "cue"; },
       R"(destinations/td/mix="cue")"},
      {"a value that becomes null", [](HubState& s) { s.destinations[1].mix.reset(); },
       "destinations/td/mix=null"},
      {"a row added in the middle, by name only",
       [](HubState& s) { s.destinations.insert(s.destinations.begin() + 1, dest("new")); },
       R"(destinations/new={"announced":false,"delay":{"audio_ms":0,"osc_ms":0},"filter":[],"mix":null,"modes":[],"name":"new","preset":"engine","send":"osc","target":{"audio_out":null,"host":"","port":null,"rtp_port":null},"timing":{"device_delay":false,"mode":"raw"}})"},
      {"a row removed", [](HubState& s) { s.destinations.erase(s.destinations.begin()); },
       "destinations/a=null"},
      {"renamed in place", [](HubState& s) { s.destinations[2].name = "y"; },
       R"(destinations/y={"announced":false,"delay":{"audio_ms":0,"osc_ms":0},"filter":[],"mix":null,"modes":[],"name":"y","preset":"engine","send":"osc","target":{"audio_out":null,"host":"","port":null,"rtp_port":null},"timing":{"device_delay":false,"mode":"raw"}} ; destinations/z=null)"},
      {"rows swapped: the whole list", [](HubState& s) { std::swap(s.mixes[0], s.mixes[1]); },
       R"(mixes=[{"gains":[{"channel":"local·mic","gain":1.0}],"internal":false,"limiter":{"ceiling_db":0.0,"latency_ms":0,"latency_samples":0,"on":false},"name":"cue"},{"gains":[{"channel":"local·mic","gain":1.0}],"internal":false,"limiter":{"ceiling_db":0.0,"latency_ms":0,"latency_samples":0,"on":false},"name":"main"}])"},
      {"a gain", [](HubState& s) { s.mixes[1].gains[0].gain = 0.5f; },
       "mixes/cue/gains=[{\"channel\":\"local·mic\",\"gain\":0.5}]"},
      {"two rows of one name: the whole list",
       [](HubState& s) {
         // Two rows now share the key "main", so a path mixes/main could mean either of them. The
         // internal flag makes the second row recognisable in the expected list.
         s.mixes[1].name = "main";
         s.mixes[1].internal = true;
       },
       R"(mixes=[{"gains":[{"channel":"local·mic","gain":1.0}],"internal":false,"limiter":{"ceiling_db":0.0,"latency_ms":0,"latency_samples":0,"on":false},"name":"main"},{"gains":[{"channel":"local·mic","gain":1.0}],"internal":true,"limiter":{"ceiling_db":0.0,"latency_ms":0,"latency_samples":0,"on":false},"name":"main"}])"},
      {"unkeyed rows: the whole list",
       [](HubState& s) {
         // These rows carry output and mix but no name, so the expected change has no path below
         // compensation.
         s.compensation = {plugins::OutputDelay{"a", "main", 0, 0, 0, 0, std::nullopt}};
       },
       R"(compensation=[{"delay_ms":0,"delay_samples":0,"latency_ms":0,"latency_samples":0,"mix":"main","output":"a"}])"},
      {"a list left out when empty comes, and another goes last",
       [](HubState& s) {
         // Set in the opposite order to the expected text: the order of changes does not follow
         // the order of the edits.
         s.soloed = {"local\u00B7mic"};
         s.api.mcp = false;
       },
       R"(api/mcp=false ; soloed=["local·mic"])"},
  };
  // Works on a fresh copy of base, so no case sees the edits of an earlier one.
  for (const Case& c : cases) {
    HubState after = base;
    c.change(after);
    EXPECT_EQ(text(diff(base, after)), c.out) << c.why;
  }

  // The clipboard member is not there on the old side, so it arrives as one whole object and not
  // as clipboard/stack.
  HubState copied = base;
  copied.clipboard.stack = shaders::CopiedStack{"warm", "main", 2, 0, 0, {}};
  EXPECT_EQ(text(diff(base, copied)),
            R"(clipboard={"stack":{"controls":0,"looks":2,"mix":"main","rows":0,"vibe":"warm"}})");
  // Compared backwards, from the fuller state to base: members that go away are sent as null, the
  // video list too, and not as an empty list.
  copied.video = {video_output("wall")};
  EXPECT_EQ(text(diff(copied, base)), "clipboard=null ; video=null");

  // Clearing a list that is left out when empty reads as null. The delay changes along with it, to
  // show that a removal and a plain value can share one patch.
  HubState solo = base;
  solo.soloed = {"local\u00B7mic"};
  HubState quiet = solo;
  quiet.soloed.clear();
  quiet.device_delay_ms = 11;
  EXPECT_EQ(text(diff(solo, quiet)), "device_delay_ms=11 ; soloed=null");
}

// ---- the patch applied by a client ------------------------------------------

std::vector<std::string> segments(const std::string& path) {
  // Starts with one empty segment, so "mixes/cue/gains" gives three steps and an empty path gives
  // one empty step. Nothing is unescaped: a key that itself holds a slash would be split in two.
  std::vector<std::string> out(1);
  for (char ch : path) {
    if (ch == '/')
      out.emplace_back();
    else
      out.back() += ch;
  }
  return out;
}

// What a client does with one change: steps into objects by member and into
// lists by element key; null takes the member or element away.
void apply(json& root, const PathValue& change) {
  // Points into root and moves one level down per step, so edits land in the caller's value.
  json* at = &root;
  const auto steps = segments(change.path);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool last = i + 1 == steps.size();
    const std::string& step = steps[i];
    if (at->is_object()) {
      if (last) {
        // Null means removal here, so a member that is present but null cannot be produced by a
        // patch; comparable drops such members for this reason.
        if (change.value.is_null())
          at->erase(step);
        else
          (*at)[step] = change.value;
        return;
      }
      at = &(*at)[step];
    } else {
      // A fatal assertion needs a function returning void and leaves only this function; the
      // caller's loop goes on with the next change.
      ASSERT_TRUE(at->is_array()) << change.path;
      // An element without a key never equals a step, so it is passed over.
      auto found = std::find_if(at->begin(), at->end(), [&](const json& e) { return key(e) == step; });
      if (last) {
        if (change.value.is_null()) {
          if (found != at->end()) at->erase(found);
        } else if (found != at->end()) {
          *found = change.value;
        } else {
          // An unknown key is a new row. The path does not say where it belongs, so it goes to the
          // end, and comparable later evens out the order.
          at->push_back(change.value);
        }
        return;
      }
      // A path that goes on below a row needs that row to be there already; unlike the last step,
      // it does not create one.
      ASSERT_NE(found, at->end()) << change.path;
      at = &*found;
    }
  }
}

// A state's JSON as a patch can carry it: members that are null dropped (a
// patch cannot tell them from members that are gone), and rows of lists
// walked by key sorted by key (a patch does not carry where a row was added).
json comparable(const json& j) {
  // Null members are dropped before the recursion, so an object whose members are all null stays
  // behind as an empty object.
  if (j.is_object()) {
    json out = json::object();
    for (const auto& [k, v] : j.items())
      if (!v.is_null()) out[k] = comparable(v);
    return out;
  }
  if (!j.is_array()) return j;
  json out = json::array();
  // The elements are normalised first, so nested lists are already in their final order when rows
  // are compared.
  for (const json& e : j) out.push_back(comparable(e));
  std::vector<std::string> keys;
  for (const json& e : out) {
    // One element without a key, with a slash in its key or with a repeated key keeps the whole
    // list in its given order, so order still counts there. For example "main", "a/b" stays as it
    // is, while "main", "cue" becomes "cue", "main".
    auto k = key(e);
    if (!k || k->find('/') != std::string::npos || std::ranges::count(keys, *k)) return out;
    keys.push_back(*k);
  }
  // The loop above has seen a key on each element and no key twice, so the dereference holds and
  // there are no ties.
  std::sort(out.begin(), out.end(), [](const json& a, const json& b) { return *key(a) < *key(b); });
  return out;
}

// Random states over a small pool of names, so that two of them share rows.
struct Maker {
  // Shared by all draws: adding, removing or moving a draw changes every state made after it for
  // the same seed.
  std::mt19937 rng;
  explicit Maker(unsigned seed) : rng(seed) {}

  // Gives 0 to n - 1. n must be at least 1, which is why edited checks for empty lists before it
  // picks a row.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool coin() { return below(2) == 0; }
  std::string name() {
    // "a/b" holds the path separator and "7" looks like an index; both are names a path has to
    // cope with. The bound in below must match the size of this pool.
    static const char* pool[] = {"main", "cue", "td", "a/b", "lights", "phones", "7", "x"};
    return pool[below(8)];
  }
  template <class F>
  auto some(F make) {
    // Zero to three elements. They are default constructed first and then assigned, so the element
    // type must allow both.
    std::vector<decltype(make())> out(static_cast<std::size_t>(below(4)));
    for (auto& e : out) e = make();
    return out;
  }

  Channel channel(const std::string& hub) {
    Channel c;
    c.name = name();
    c.id = channel_id(hub, c.name);
    c.offset_ms = static_cast<std::uint32_t>(below(3) * 10);
    if (coin()) {
      AudioKind k;
      k.sample_rate = 48000;
      k.mute = coin();
      c.kind = k;
    } else {
      OscKind k;
      k.filter = some([&] { return name(); });
      c.kind = k;
    }
    return c;
  }

  HubState state() {
    HubState s;
    s.rev = static_cast<std::uint64_t>(below(100));
    // The input gets its name before its channels are made, because channel ids are built from it.
    s.inputs = some([&] {
      Input in{name(), {}, {}};
      in.channels = some([&] { return channel(in.name); });
      return in;
    });
    s.mixes = some([&] {
      // Gains are 0, 0.5 or 1, which a float holds exactly.
      return Mix{name(), coin(), some([&] { return MixGain{name(), below(3) * 0.5f, coin()}; }), {}, {}};
    });
    s.destinations = some([&] {
      Destination d = dest(name(), coin() ? std::optional(name()) : std::nullopt);
      d.filter = some([&] { return name(); });
      d.timing.mode = coin() ? TimingMode::raw : TimingMode::aligned;
      return d;
    });
    s.device_delay_ms = static_cast<std::uint32_t>(below(3));
    s.soloed = some([&] { return name(); });
    s.controllers = some([&] { return control::ControllerSetting{name(), std::nullopt}; });
    s.plugins = some([&] {
      plugins::PluginSlot p;
      p.name = name();
      p.mix = name();
      p.latency_ms = static_cast<std::uint32_t>(below(3));
      return p;
    });
    s.history.at = static_cast<std::uint64_t>(below(2));
    if (coin()) s.history.undo = name();
    s.mesh_enabled = coin();
    s.folders.vibes.set = coin() ? std::optional(name()) : std::nullopt;
    s.layers.vibe.current = name();
    s.video = some([&] { return video_output(name()); });
    if (coin()) s.clipboard.stack = shaders::CopiedStack{name(), name(), 1, 0, 0, {}};
    // Half of the states go through derive() and half stay as drawn, so diff meets both.
    if (coin()) s.derive();
    return s;
  }

  // A state a few edits away from `s`.
  HubState edited(HubState s) {
    // Runs one to four edits: a draw of 2 counts 2, 1, 0 and makes three. An edit that finds its
    // list empty does nothing, so the result may equal s.
    for (int n = below(4); n >= 0; --n) {
      switch (below(8)) {
        case 0:
          if (!s.mixes.empty()) s.mixes[below(static_cast<int>(s.mixes.size()))].internal ^= true;
          break;
        case 1:
          if (!s.destinations.empty())
            s.destinations.erase(s.destinations.begin() + below(static_cast<int>(s.destinations.size())));
          break;
        case 2:
          // The name may already be taken, which produces the list with repeated keys.
          s.destinations.push_back(dest(name(), name()));
          break;
        case 3:
          if (!s.inputs.empty() && !s.inputs[0].channels.empty()) s.inputs[0].channels[0].offset_ms += 5;
          break;
        case 4:
          // Same rows in another order, the case that needs the whole list.
          std::shuffle(s.mixes.begin(), s.mixes.end(), rng);
          break;
        case 5:
          s.soloed.clear();
          break;
        case 6:
          // The channels keep the ids made from the old input name.
          if (!s.inputs.empty()) s.inputs.back().name = name();
          break;
        default:
          s.device_delay_ms += 1;
      }
    }
    return s;
  }
};

TEST(Diff, ApplyingTheChangesToTheOldStateGivesTheNewOne) {
  // A fixed seed, so a failing round comes up again on the next run.
  Maker make(20261217);
  for (int round = 0; round < 400; ++round) {
    const HubState a = make.state();
    // Half of the pairs are close relatives, giving small patches deep in the tree; the others are
    // unrelated and replace much of it.
    const HubState b = make.coin() ? make.edited(a) : make.state();
    const auto changes = diff(a, b);
    json applied = *ovanti_serial::to_json(a);
    for (const PathValue& c : changes) apply(applied, c);
    // diff does not report rev, so it is carried over by hand; otherwise the comparison would fail
    // wherever the two numbers differ.
    applied["rev"] = b.rev;
    ASSERT_EQ(comparable(applied), comparable(*ovanti_serial::to_json(b)))
        << "round " << round << ": " << text(changes) << "\nfrom "
        << ovanti_serial::dump(*ovanti_serial::to_json(a)) << "\nto "
        << ovanti_serial::dump(*ovanti_serial::to_json(b));
    // The reverse check: a state that differs in rev alone must give no changes, whatever else it
    // holds.
    HubState same = b;
    same.rev += 1;
    EXPECT_TRUE(diff(b, same).empty());
  }
}

}  // namespace
}  // namespace zelmor_api::state
