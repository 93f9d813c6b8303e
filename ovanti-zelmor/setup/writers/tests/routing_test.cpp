// The routing writer against hand-made routings: each case is a file text,
// the running setup, and the text expected back.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/writers/routing.hpp"

namespace zelmor::writers {
namespace {

namespace fs = std::filesystem;

// A text that does not read is reported as a failure but does not stop the test, which goes on
// with an empty routing.
routing::Routing read(std::string_view text) {
  auto r = routing::Routing::read(text, "test");
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? r->routing : routing::Routing{};
}

// A destination as this machine's configuration has it. Host and port are filled in but are not
// routing keys, so the expected texts must not show them.
config::DestConfig configured(std::string name, std::vector<std::string> subscribe) {
  config::DestConfig d;
  d.name = std::move(name);
  d.host = "127.0.0.1";
  d.port = 9000;
  d.subscribe = std::move(subscribe);
  d.send = config::Sends::osc;
  return d;
}

// One row of the table test. An empty `setup` means the running setup is just what the text reads
// as, with an empty sync state, no configured destinations and no video.
struct RoutingCase {
  std::string name;
  std::string text;
  // the running setup, from the text's own routing unless changed here
  std::function<void(routing::Routing&, sync::SyncState&, std::vector<config::DestConfig>&, RunningVideo&)>
      setup;
  std::string expected;
};

// Each case is saved twice: the first save must give the expected text exactly, comments and
// spacing included, and the second must give the same again.
TEST(RoutingWriter, WritesOnlyWhatTheHubOwns) {
  const std::vector<RoutingCase> cases = {
      {"empty text, nothing to say", "", {}, "format = 1\n"},
      {"a newer format is kept", "format = 7\n", {}, "format = 7\n"},
      {"unlocked without the key gets none", "format = 1\n", {}, "format = 1\n"},
      {"unlocking writes false over the key", "format = 1\nlocked = true # by hand\n",
       [](routing::Routing& r, auto&, auto&, auto&) { r.locked = false; },
       "format = 1\nlocked = false # by hand\n"},
      {"a muted channel", "format = 1\n",
       [](auto&, sync::SyncState& s, auto&, auto&) {
         // The text has no inputs at all, so the writer has to make both levels: the `[[input]]`
         // named local and the channel's own table with the mute.
         auto c = inputs::InputChannel::make("mic", zelmor_api::state::InputKind::audio);
         c.mute = true;
         s.inputs.channels.push_back(c);
       },
       "format = 1\n\n[[input]]\nname = \"local\"\n\n[[input.channel]]\nname = \"mic\"\nmute = true\n"},
      {"only subscribe changes: comments and spacing kept",
       "format = 1\n\n# the stage\n[[dest]]\nname = \"stage\"   # front\nfilter = [ '/a' ]  # kept\n"
       "subscribe = [\"/x\"]\n",
       [](routing::Routing& r, auto&, auto&, auto&) {
         // The filter read from the file equals the running one, so its single quotes and inner
         // spaces must survive while the line below it is rewritten.
         r.dest[0].subscribe = {"/x", "/y"};
       },
       "format = 1\n\n# the stage\n[[dest]]\nname = \"stage\"   # front\nfilter = [ '/a' ]  # kept\n"
       "subscribe = [\"/x\", \"/y\"]\n"},
      {"a destination of this machine takes its keys from the configuration",
       "[[dest]]\nname = \"stage\"\nsubscribe = [\"/old\"]\n",
       [](auto&, auto&, std::vector<config::DestConfig>& d, auto&) {
         // The running routing still holds "/old", read from the text. The expected "/new" shows
         // that the configuration wins, and `send` is added because the configuration's routing
         // keys are written as a set.
         d.push_back(configured("stage", {"/new"}));
       },
       "format = 1\n[[dest]]\nname = \"stage\"\nsubscribe = [\"/new\"]\nsend = \"osc\"\n"},
      {"a destination elsewhere keeps send and mix as written",
       "[[dest]]\nname = \"far\"\nsend = \"both\"\nmix = \"fx\"\nmodes = [\"run\"]\n",
       [](routing::Routing& r, auto&, auto&, auto&) {
         // No configured destination has this name, so only the lists and `modes` are touched: the
         // new `filter` goes after the existing keys, and the reset `modes` takes its key away.
         r.dest[0].filter = {"/z"};
         r.dest[0].modes.reset();
       },
       "format = 1\n[[dest]]\nname = \"far\"\nsend = \"both\"\nmix = \"fx\"\nfilter = [\"/z\"]\n"},
      {"a removed user mix loses its table, a video mix keeps comments and unread keys",
       "format = 1\n\n[[mix]]\nname = \"gone\"\nin = [\"local\u00B7mic\"]\n\n"
       "# the wall\n[[mix]]\nname = \"wall\"\nkind = \"video\"\ninputs = [\"local\u00B7cam\"]\nhue = 3\n",
       [](auto&, auto&, auto&, RunningVideo& v) {
         // The slot's name is the channel's last part, so it is written as a bare string, the same
         // as in the file, and the table is not changed. The sync state has no user mix "gone",
         // which is why that table goes.
         v.mixes.push_back(routing::MixSlots{"wall", {{"cam", "local\u00B7cam"}}, std::nullopt});
       },
       "format = 1\n\n# the wall\n[[mix]]\nname = \"wall\"\nkind = \"video\"\ninputs = "
       "[\"local\u00B7cam\"]\nhue = 3\n"},
      {"a removed video mix loses its table; a slot named apart is an inline table",
       "format = 1\n\n[[mix]]\nname = \"old\"\nkind = \"video\"\n",
       [](auto&, auto&, auto&, RunningVideo& v) {
         // "left" differs from the channel's "cam", which calls for the inline table. A fresh
         // table gets its keys in the order name, kind, inputs, audio.
         v.mixes.push_back(routing::MixSlots{"new", {{"left", "local\u00B7cam"}}, std::string("main")});
       },
       "format = 1\n\n[[mix]]\nname = \"new\"\nkind = \"video\"\ninputs = [{ name = \"left\", channel = "
       "\"local\u00B7cam\" }]\naudio = \"main\"\n"},
      {"an audio and a video mix of one name each keep their own table, in their own order",
       "format = 1\n\n[[mix]]\nname = \"wall\"\nkind = \"video\"\ninputs = []\n\n[[mix]]\nname = \"booth\"\n",
       [](auto&, sync::SyncState& s, auto&, RunningVideo& v) {
         // Makes "booth" an audio user mix, so its table, which holds only a name, has to stay.
         std::vector<config::MixConfig> mixes(1);
         mixes[0].name = "booth";
         s.crossings = mixes::Crossings::from_mixes(mixes);
         v.mixes.push_back(routing::MixSlots{"wall", {}, std::nullopt});
         // Same name as the audio mix. The writer must look among video rows only and add a second
         // "booth" table, not turn the audio one into a video mix.
         v.mixes.push_back(routing::MixSlots{"booth", {}, std::nullopt});
         v.mixes.push_back(routing::MixSlots{"ghost", {{"cam", "local\u00B7cam"}}, std::nullopt});
       },
       "format = 1\n\n[[mix]]\nname = \"wall\"\nkind = \"video\"\ninputs = []\n\n[[mix]]\nname = \"booth\"\n\n"
       "[[mix]]\nname = \"booth\"\nkind = \"video\"\ninputs = []\n\n[[mix]]\nname = \"ghost\"\nkind = \"video\"\n"
       "inputs = [\"local\u00B7cam\"]\n"},
      {"video rows: another machine's row stays, an output showing no mix loses its row",
       "format = 1\n\n[[video]]\nname = \"far wall\"\nmix = \"a\"\n\n[[video]]\nname = \"screen\"\nmix = "
       "\"a\"\n",
       [](auto&, auto&, auto&, RunningVideo& v) {
         // "screen" is this machine's output and shows no mix, so its row goes. "far wall" is not
         // among the outputs but is in the routing read from the text, so its row stays.
         v.outputs.push_back(routing::RoutingVideo{"screen", std::nullopt});
       },
       "format = 1\n\n[[video]]\nname = \"far wall\"\nmix = \"a\"\n"},
  };
  for (const RoutingCase& c : cases) {
    // Names the case in any failure below, since the cases share the same assertions.
    SCOPED_TRACE(c.name);
    routing::Routing running = read(c.text);
    sync::SyncState sync;
    std::vector<config::DestConfig> dests;
    RunningVideo video;
    if (c.setup) c.setup(running, sync, dests, video);
    auto written = write_routing_into(c.text, running, sync, dests, video);
    // Stops here on an error, because the next line reads the result's value.
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(*written, c.expected);
    // A second save changes nothing.
    auto again = write_routing_into(*written, running, sync, dests, video);
    // The same running setup goes into its own result. A writer that moved a table, or wrote a
    // default again, would show up here.
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *written);
  }
}

// A routing edited by hand: the user mixes and the video mixes come back in
// the running order, each table moved whole with its comments and unread
// keys, the arrays renumbered; everything else byte for byte.
TEST(RoutingWriter, ReordersAndRenumbersMixTablesKeepingTheRestAsGolden) {
  // A relative path: the test must run from the directory that holds `tests/data`.
  const fs::path data = fs::path("tests") / "data";
  const auto slurp = [](const fs::path& path) {
    // Binary mode keeps line ends as they are in the file, which a comparison byte for byte needs.
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string text = slurp(data / "routing_reorder.in.toml");
  routing::Routing running = read(text);
  sync::SyncState sync;
  // The order of this vector is the running order the audio tables must take: choir, then band.
  std::vector<config::MixConfig> mixes(2);
  mixes[0].name = "choir";
  mixes[1].name = "band";
  mixes[1].gains = {{"local\u00B7mic", 1.0F}};
  sync.crossings = mixes::Crossings::from_mixes(mixes);
  RunningVideo video;
  // The video mixes have an order of their own, right before left, which must not mix with that of
  // the audio tables in the same array.
  video.mixes.push_back(routing::MixSlots{"right", {}, std::nullopt});
  video.mixes.push_back(routing::MixSlots{"left", {{"cam", "local\u00B7cam"}}, std::nullopt});
  auto written = write_routing_into(text, running, sync, {}, video);
  ASSERT_TRUE(written) << written.error().to_string();
  const fs::path out = data / "routing_reorder.out.toml";
  // Setting the variable, to whatever value, rewrites the golden file from the present output. The
  // comparison below then reads back what was just written, so such a run proves nothing and the
  // file's changes need reading by hand. The temporary stream closes at the end of the statement,
  // before the file is read.
  if (std::getenv("ZELMOR_WRITE_GOLDEN") != nullptr) std::ofstream(out, std::ios::binary) << *written;
  EXPECT_EQ(*written, slurp(out));
  auto again = write_routing_into(*written, running, sync, {}, video);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *written);
}

TEST(RoutingWriter, Refusals) {
  routing::Routing running;
  // One destination is needed: with none running, the writer leaves `dest` alone and `dest = 3`
  // would be accepted.
  running.dest.push_back(routing::Dest{.name = "x"});
  sync::SyncState sync;
  auto bad = write_routing_into("format = [", running, sync, {});
  ASSERT_FALSE(bad);
  // Only the start is compared, as the rest is the parser's own error.
  EXPECT_TRUE(bad.error().to_string().starts_with("parsing the routing for save: "))
      << bad.error().to_string();
  // This text parses, so the refusal comes from the destination step, after earlier steps have
  // edited the document; the caller still gets only the error.
  auto not_rows = write_routing_into("dest = 3\n", running, sync, {});
  ASSERT_FALSE(not_rows);
  EXPECT_EQ(not_rows.error().to_string(), "the routing's `dest` is not an array of tables");
}

TEST(RoutingWriter, SetStrsLeavesTheSameListAsWritten) {
  // `a` mixes quote styles and spacing to show whether it is rewritten; `b` holds a number beside
  // a string, so it does not count as a list of strings.
  auto doc = ovanti_toml::parse("a = [ 'x' ,\"y\" ]  # note\nb = [1, 'x']\n");
  ASSERT_TRUE(doc);
  set_strs(doc->root, "a", {"x", "y"});
  // The key is absent and there are no strings, so nothing may be added.
  set_strs(doc->root, "c", {});
  EXPECT_EQ(doc->render(), "a = [ 'x' ,\"y\" ]  # note\nb = [1, 'x']\n");
  set_strs(doc->root, "b", {"x"});  // a mixed array is replaced
  // An existing list of strings that becomes empty is written as `[]`; the key and its comment
  // stay.
  set_strs(doc->root, "a", {});
  EXPECT_EQ(doc->render(), "a = []  # note\nb = [\"x\"]\n");
}

TEST(RoutingWriter, Removals) {
  // The comment stands above the second table and belongs to it, so it must survive the removal of
  // "a".
  const std::string dests = "format = 1\n\n[[dest]]\nname = \"a\"\n\n# b's own\n[[dest]]\nname = \"b\"\n";
  EXPECT_EQ(without_dest(dests, "zz"), dests);
  EXPECT_EQ(without_dest(dests, "a"), "format = 1\n\n# b's own\n[[dest]]\nname = \"b\"\n");
  // Removing the last table takes the array away too, which leaves an empty text.
  EXPECT_EQ(without_dest("[[dest]]\nname = \"a\"\n", "a"), "");
  EXPECT_EQ(without_dest("not toml = [", "a"), "not toml = [");

  // The input holds its name and one channel, so taking the channel leaves only the name and the
  // input goes as well.
  const std::string only_name =
      "[[input]]\nname = \"local\"\n\n[[input.channel]]\nname = \"mic\"\nmute = true\n";
  EXPECT_EQ(without_channel(only_name, "local", "mic"), "");
  EXPECT_EQ(without_channel(only_name, "local", "other"), only_name);
  // The filter is what makes the difference here: after the channel is gone the input still has
  // two keys and stays.
  const std::string with_keys =
      "[[input]]\nname = \"local\"\nfilter = [\"/a\"]\n\n[[input.channel]]\nname = \"mic\"\nmute = true\n";
  EXPECT_EQ(without_channel(with_keys, "local", "mic"), "[[input]]\nname = \"local\"\nfilter = [\"/a\"]\n");
}

TEST(RoutingWriter, PluginTablesStayInPlaceWithTheirComments) {
  const std::string text =
      "format = 1\n\n# the singer's chain\n[[plugin]]\nname = \"comp\"\nchannel = \"local·mic\"  # before "
      "the gain\n"
      "id = \"com.x.comp\"\npath = \"/usr/lib/clap/Comp.clap\"\nnotes = \"keep me\"\n\n"
      "[[plugin]]\nname = \"verb\"\nmix = \"main\"\npath = \"/v.clap\"\nbypass = true\n";
  // The running setup is read from the text itself, so the first save has nothing to change.
  routing::Routing running = read(text);
  sync::SyncState sync;
  auto same = write_routing_into(text, running, sync, {});
  ASSERT_TRUE(same) << same.error().to_string();
  EXPECT_EQ(*same, text) << "nothing changed: byte for byte";

  // verb no longer bypassed and gone, comp bypassed, a new eq on main.
  ASSERT_EQ(running.plugin.size(), 2u);
  // `bypass` is new to this table, so it is expected at its end, after `notes`, a key the hub does
  // not write.
  running.plugin[0].bypass = true;
  running.plugin.pop_back();
  // The fields are set here in another order than the file shows them: the writer's fixed order
  // gives mix, format, id, path, state after the name.
  routing::RoutingPlugin eq;
  eq.name = "eq";
  eq.mix = "main";
  eq.path = "/eq.vst3";
  eq.format = "vst3";
  eq.id = "456571";
  eq.state = "plugins/eq.state";
  running.plugin.push_back(eq);
  // Starts from the first text again, so one save must at once change comp, drop verb and add eq.
  auto changed = write_routing_into(text, running, sync, {});
  ASSERT_TRUE(changed) << changed.error().to_string();
  EXPECT_EQ(*changed,
            "format = 1\n\n# the singer's chain\n[[plugin]]\nname = \"comp\"\nchannel = \"local·mic\"  # "
            "before the gain\n"
            "id = \"com.x.comp\"\npath = \"/usr/lib/clap/Comp.clap\"\nnotes = \"keep me\"\nbypass = true\n\n"
            "[[plugin]]\nname = \"eq\"\nmix = \"main\"\nformat = \"vst3\"\nid = \"456571\"\npath = "
            "\"/eq.vst3\"\nstate = \"plugins/eq.state\"\n");

  running.plugin.clear();
  auto none = write_routing_into(text, running, sync, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "format = 1\n") << "a table goes with the comment above it";
}

TEST(RoutingWriter, WriteRefusesAReservedNameAndMakesNothing) {
  // The process id keeps runs at the same time apart, and the removal that follows clears what an
  // earlier run with the same id may have left.
  const fs::path folder = fs::temp_directory_path() / ("zelmor-routing-write-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  auto refused = routing::write(folder, "current", "format = 1\n");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("reserved"), std::string::npos);
  // The name has to be refused before any directory is made, or a refused save would leave an
  // empty folder behind.
  EXPECT_FALSE(fs::exists(folder));
  auto written = routing::write(folder, "live set", "format = 1\n");
  ASSERT_TRUE(written) << written.error().to_string();
  // The name becomes a folder, space and all, with the text in `routing.toml` inside it; the
  // folder above did not exist, so the write has to make both.
  EXPECT_EQ(*written, folder / "live set" / "routing.toml");
  EXPECT_TRUE(fs::is_regular_file(*written));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zelmor::writers
