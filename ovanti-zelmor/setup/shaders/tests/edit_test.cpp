/*
 * Checks the edits of a video mix's shader chain and the copying of shader files into a library,
 * by comparing result texts and the state left behind. Most tests build a one-shader mix with
 * `stage`, pass each edit's result through `refusal`, which makes success and error both plain
 * strings, and then look at the mix. Tests that need shader files on disk also hold a `Folder`, a
 * temporary directory that lasts as long as the test. Steps within a test build on one another, so
 * later expectations depend on the settings, order and files that earlier steps left.
 */
#include "ovanti-zelmor/setup/shaders/edit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace zelmor::shaders::edit {
namespace {

namespace fs = std::filesystem;
namespace sh = zelmor_api::shaders;

// The path is made from the process id, so test processes running side by side keep apart. Two of
// these in one process would share the path, and the second constructor would wipe the first one's
// files, so only one may be alive at a time.
struct Folder {
  fs::path dir = fs::temp_directory_path() / ("shader-edit-" + std::to_string(::getpid()));
  Folder() {
    // Clears what an earlier process with the same id may have left when it ended without running
    // the destructor.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Declares speed and hue without MIN or MAX, which the range test relies on; plain.wgsl has no
    // header at all.
    write("glow.wgsl",
          "/*{\"INPUTS\": [{\"NAME\": \"speed\", \"TYPE\": \"float\"}, {\"NAME\": \"hue\", \"TYPE\": "
          "\"float\"}]}*/\n"
          "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n");
    write("plain.wgsl", "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n");
  }
  ~Folder() { fs::remove_all(dir); }
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // next edit reads it.
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
};

// The slot is named "glow" whatever file it is given, which is why edits below address "glow" even
// when the file is plain.wgsl or gone.wgsl.
sh::VideoMix stage(const std::string& file) {
  sh::VideoMix mix;
  mix.name = "stage";
  sh::ShaderSlot glow;
  glow.name = "glow";
  glow.file = file;
  mix.shaders.push_back(glow);
  return mix;
}

// Comparing strings instead of testing for success makes a failed expectation print the actual
// error text.
std::string refusal(const std::expected<void, std::string>& r) {
  return r ? "(done)" : r.error();
}

TEST(ParamEdits, DeclaredNamesGuardEveryEditAndAStaleSettingComesOff) {
  Folder f;
  sh::VideoMix mix = stage("glow.wgsl");
  EXPECT_EQ(refusal(set_param(mix, "glow", "size", 0.5f, f.dir)),
            "\"size\" is not a setting of glow.wgsl (its settings: speed, hue)");
  EXPECT_EQ(refusal(set_param(mix, "x", "speed", 0.5f, f.dir)), "stage has no shader \"x\" (it has: glow)");
  // "a/b" is not declared by the header either, yet the answer is about the name's form: that rule
  // is checked before the declared settings.
  EXPECT_EQ(refusal(set_param(mix, "glow", "a/b", 0.5f, f.dir)), "\"a/b\" is not a parameter's name");
  EXPECT_TRUE(mix.shaders[0].params.empty()) << "refusals leave nothing behind";

  // A setting left from an older version of the file: named in the hint,
  // taken off by a reset.
  sh::ShaderParam old;
  old.name = "size";
  old.value = 2.0f;
  // Put in directly, because `set_param` refuses to create a setting the header does not declare.
  mix.shaders[0].params.push_back(old);
  EXPECT_EQ(refusal(set_param(mix, "glow", "size", 0.5f, f.dir)),
            "\"size\" is not a setting of glow.wgsl (its settings: speed, hue); set it with no value to take "
            "it off "
            "this look");
  EXPECT_EQ(refusal(set_param(mix, "glow", "size", std::nullopt, f.dir)), "(done)");
  EXPECT_TRUE(mix.shaders[0].params.empty());

  // This file can be read and declares nothing, so the name is refused; for the unreadable file
  // below the declared names are unknown, and the name passes.
  sh::VideoMix none = stage("plain.wgsl");
  EXPECT_EQ(refusal(set_param(none, "glow", "speed", 0.5f, f.dir)),
            "\"speed\" is not a setting of plain.wgsl (its settings: none)");
  // A file that cannot be read lets every name through.
  sh::VideoMix missing = stage("gone.wgsl");
  EXPECT_EQ(refusal(set_param(missing, "glow", "anything", 0.5f, f.dir)), "(done)");

  ASSERT_EQ(refusal(set_param(mix, "glow", "speed", 0.25f, f.dir)), "(done)");
  ASSERT_EQ(mix.shaders[0].params.size(), 1u);
  EXPECT_EQ(mix.shaders[0].params[0].value, 0.25f);
  EXPECT_EQ(refusal(set_param(mix, "glow", "speed", std::nullopt, f.dir)), "(done)");
  EXPECT_TRUE(mix.shaders[0].params.empty()) << "an empty setting is pruned";
  // The look and the name are both good here, so the refusal comes from the value alone.
  EXPECT_EQ(refusal(set_param(mix, "glow", "speed", std::nanf(""), f.dir)),
            "a parameter's value is a number");
}

// A value is kept on the range the header declares (either end may be the
// larger); without a readable header it is kept as given.
TEST(ParamEdits, AValueIsHeldOnTheDeclaredRange) {
  Folder f;
  f.write("tilt.wgsl",
          "/*{\"INPUTS\": [{\"NAME\": \"tilt\", \"TYPE\": \"float\", \"MIN\": 2, \"MAX\": -2}]}*/\n"
          "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n");
  struct Case {
    std::string file, param;
    float given, kept;
  };
  // The glow.wgsl header gives no range and is held to 0..1, so 7 becomes 1 and -3 becomes 0. In
  // tilt.wgsl MIN is 2 and MAX is -2, so the ends must be put in order first: 7 becomes 2 and -7
  // becomes -2. Handing them to std::clamp as declared would be undefined, since it needs the low
  // end first.
  for (const Case& c : std::vector<Case>{{"glow.wgsl", "speed", 7.0f, 1.0f},
                                         {"glow.wgsl", "speed", -3.0f, 0.0f},
                                         {"glow.wgsl", "speed", 0.25f, 0.25f},
                                         {"tilt.wgsl", "tilt", 7.0f, 2.0f},
                                         {"tilt.wgsl", "tilt", -7.0f, -2.0f},
                                         {"tilt.wgsl", "tilt", -0.5f, -0.5f},
                                         {"gone.wgsl", "speed", 7.0f, 7.0f}}) {
    // A fresh mix for every case, so `params[0]` can only be the setting this case made.
    sh::VideoMix mix = stage(c.file);
    ASSERT_EQ(refusal(set_param(mix, "glow", c.param, c.given, f.dir)), "(done)");
    ASSERT_EQ(mix.shaders[0].params.size(), 1u);
    EXPECT_EQ(mix.shaders[0].params[0].value, c.kept) << c.file << " " << c.given;
  }
}

TEST(ParamEdits, SourcesAndLevelShapes) {
  Folder f;
  sh::VideoMix mix = stage("glow.wgsl");
  EXPECT_EQ(refusal(set_source(mix, "glow", "speed", sh::param_source::Osc{"fader"}, f.dir)),
            "\"fader\" is not an OSC address (it starts with /)");
  // A name of blanks alone counts as no name.
  EXPECT_EQ(refusal(set_source(mix, "glow", "speed", sh::param_source::Level{"  "}, f.dir)),
            "a level drive names an audio mix");
  EXPECT_EQ(refusal(set_source(mix, "glow", "speed", sh::param_source::Osc{"/fader"}, f.dir)), "(done)");
  // A level shape on a parameter no level drives refuses and leaves no empty setting.
  EXPECT_EQ(
      refusal(set_level(mix, "glow", "hue", std::array<float, 2>{0.2f, 0.8f}, std::nullopt, f.dir)),
      "hue is not driven by a level: its span and smoothing are a level drive's (set_shader_param_source "
      "first)");
  // The one entry is speed with its OSC source; a second would be an empty hue left by the refused
  // call.
  EXPECT_EQ(mix.shaders[0].params.size(), 1u);

  // Speed has to be driven by a level before the cases below, or each would be refused for its
  // source and not for its shape.
  ASSERT_EQ(refusal(set_source(mix, "glow", "speed", sh::param_source::Level{"main"}, f.dir)), "(done)");
  // The cases run in order on the same setting and only the last is accepted, so the checks after
  // the loop see its values. 10001 and 10000 stand on either side of the smoothing limit.
  const std::vector<
      std::tuple<std::optional<std::array<float, 2>>, std::optional<std::uint32_t>, std::string>>
      cases = {
          {std::array<float, 2>{0.5f, 0.5f}, std::nullopt,
           "a level's span is two different levels from 0 to 1, not [0.5, 0.5]"},
          {std::array<float, 2>{0.0f, 1.5f}, std::nullopt,
           "a level's span is two different levels from 0 to 1, not [0, 1.5]"},
          {std::nullopt, 10001u, "smoothing is at most 10000 ms"},
          {std::array<float, 2>{1.0f, 0.0f}, 10000u, "(done)"},
      };
  for (const auto& [span, smooth, text] : cases)
    EXPECT_EQ(refusal(set_level(mix, "glow", "speed", span, smooth, f.dir)), text);
  // Points into the vector, so it is read only before the following edits, which may change or
  // erase the entry; later checks index again.
  const sh::ShaderParam& speed = mix.shaders[0].params[0];
  EXPECT_EQ(speed.range, (std::array<float, 2>{1.0f, 0.0f})) << "an inverted span is kept";
  EXPECT_EQ(speed.smooth_ms, 10000u);
  ASSERT_EQ(refusal(set_level(mix, "glow", "speed", std::array<float, 2>{0.0f, 1.0f}, 0u, f.dir)), "(done)");
  EXPECT_FALSE(mix.shaders[0].params[0].range) << "[0, 1] is the default span";
  // Smoothing of 0 ms is likewise stored as none.
  EXPECT_FALSE(mix.shaders[0].params[0].smooth_ms);

  // Off the level its shape goes; back to fixed with no value, the setting goes.
  ASSERT_EQ(refusal(set_level(mix, "glow", "speed", std::array<float, 2>{0.2f, 0.8f}, 40u, f.dir)), "(done)");
  ASSERT_EQ(refusal(set_source(mix, "glow", "speed", sh::param_source::Beat{}, f.dir)), "(done)");
  EXPECT_FALSE(mix.shaders[0].params[0].range);
  EXPECT_FALSE(mix.shaders[0].params[0].smooth_ms);
  ASSERT_EQ(refusal(set_param(mix, "glow", "speed", 0.75f, f.dir)), "(done)");
  EXPECT_TRUE(std::holds_alternative<sh::param_source::Beat>(mix.shaders[0].params[0].source))
      << "the drive stays";
  ASSERT_EQ(refusal(set_param(mix, "glow", "speed", std::nullopt, f.dir)), "(done)");
  ASSERT_EQ(refusal(set_source(mix, "glow", "speed", sh::param_source::Fixed{}, f.dir)), "(done)");
  EXPECT_TRUE(mix.shaders[0].params.empty());
}

// Gives the names in chain order, so one comparison checks both naming and placement.
std::vector<std::string> names(const sh::VideoMix& mix) {
  std::vector<std::string> out;
  for (const sh::ShaderSlot& look : mix.shaders) out.push_back(look.name);
  return out;
}

TEST(LookEdits, AddNamesAndPlacesMoveCountsWithoutTheLookAndRefusalsChangeNothing) {
  sh::VideoMix mix = stage("glow.wgsl");
  mix.inputs.push_back({"cam", "local·cam"});
  // Starting from [glow], an add with no place goes to the end as glow-2. Place 0 puts dim in
  // front, and place 99 is past the end, so that look goes last; the input "cam" makes it cam-2.
  ASSERT_EQ(refusal(add(mix, "glow.wgsl", std::nullopt, std::nullopt)), "(done)");
  ASSERT_EQ(refusal(add(mix, "dim.FRAG", std::nullopt, 0u)), "(done)") << "an extension in capitals";
  ASSERT_EQ(refusal(add(mix, "cam.wgsl", std::nullopt, 99u)), "(done)") << "an input's name is taken too";
  EXPECT_EQ(names(mix), (std::vector<std::string>{"dim", "glow", "glow-2", "cam-2"}));
  // Index 0 is the added dim: a new look starts at its full amount.
  EXPECT_EQ(mix.shaders[0].amount, 1.0f);

  const sh::VideoMix before = mix;
  // The seven edits run while this list is being built, all on the same mix, so the single
  // comparison with `before` after the loop covers every one of them.
  const std::vector<std::pair<std::expected<void, std::string>, std::string>> refusals = {
      {add(mix, "glow.txt", std::nullopt, std::nullopt),
       "\"glow.txt\" is not a shader file (.wgsl, or GLSL: .glsl, .frag, .fs)"},
      {add(mix, "x.wgsl", std::string("cam"), std::nullopt),
       "stage has a shader or an input \"cam\" already"},
      {add(mix, "x.wgsl", std::string("a/b"), std::nullopt),
       "shader \"a/b\" is not a vibe name: letters, digits, - _ . and spaces, at most 64, not starting with "
       "."},
      {remove(mix, "x"), "stage has no shader \"x\" (it has: dim, glow, glow-2, cam-2)"},
      {move_to(mix, "x", 0), "stage has no shader \"x\" (it has: dim, glow, glow-2, cam-2)"},
      {set_file(mix, "glow", "glow.png"),
       "\"glow.png\" is not a shader file (.wgsl, or GLSL: .glsl, .frag, .fs)"},
      {set_amount(mix, "glow", 1.5f), "a look's amount is 0..1 (0 off, 1 the full look), not 1.5"},
  };
  for (const auto& [got, text] : refusals) EXPECT_EQ(refusal(got), text);
  EXPECT_EQ(mix, before);

  // The place counts in the chain without the moved look: taking dim out leaves three, so 5 means
  // the end. Moving glow to 0 then leaves it where it already is.
  ASSERT_EQ(refusal(move_to(mix, "dim", 5)), "(done)");
  ASSERT_EQ(refusal(move_to(mix, "glow", 0)), "(done)");
  EXPECT_EQ(names(mix), (std::vector<std::string>{"glow", "glow-2", "cam-2", "dim"}));
  ASSERT_EQ(refusal(remove(mix, "glow-2")), "(done)");
  ASSERT_EQ(refusal(set_file(mix, "dim", "dim.glsl")), "(done)");
  // With glow-2 gone the chain is glow, cam-2, dim, so index 2 is dim; changing its file keeps its
  // name and place.
  EXPECT_EQ(mix.shaders[2].file, "dim.glsl");
}

TEST(LookEdits, AFullChainTakesNoMoreLooks) {
  sh::VideoMix mix = stage("glow.wgsl");
  // Counts from 1 because `stage` brings the first look: 63 adds fill the chain to 64.
  for (std::size_t n = 1; n < MAX_LOOKS; ++n) ASSERT_EQ(refusal(add(mix, "glow.wgsl", std::nullopt, 0u)), "(done)");
  const sh::VideoMix before = mix;
  EXPECT_EQ(refusal(add(mix, "glow.wgsl", std::nullopt, std::nullopt)),
            "stage has 64 shaders, the most a chain takes: remove one first");
  EXPECT_EQ(mix, before);
  ASSERT_EQ(refusal(remove(mix, "glow")), "(done)");
  EXPECT_EQ(refusal(add(mix, "glow.wgsl", std::nullopt, std::nullopt)), "(done)");
}

// A document's look edit runs the same edits; only look edits name a mix.
TEST(LookEdits, ApplyRunsEachLayerEditOnItsMix) {
  Folder f;
  namespace e = zelmor_api::layers::edit;
  using zelmor_api::layers::LayerEdit;
  EXPECT_EQ(mix_of(LayerEdit(e::ShaderAmount{"wall", "glow", 0.5f})), std::optional<std::string>("wall"));
  EXPECT_EQ(mix_of(LayerEdit(e::Tempo{120.0, std::nullopt})), std::nullopt);
  sh::VideoMix mix = stage("glow.wgsl");
  // The order matters. Adding plain at 0 gives [plain, glow], and the final move to 9 takes it to
  // the end. The level source for hue must come before its level shape, which is refused on a
  // parameter no level drives.
  for (const LayerEdit& edit : std::vector<LayerEdit>{
           e::AddShader{"stage", "plain.wgsl", std::nullopt, 0u},
           e::ShaderAmount{"stage", "glow", 0.25f},
           e::ShaderParam{"stage", "glow", "speed", 0.5f},
           e::ShaderParamSource{"stage", "glow", "hue", sh::param_source::Level{"main"}},
           e::ShaderParamLevel{"stage", "glow", "hue", std::array<float, 2>{0.2f, 0.8f}, 50u},
           e::ShaderBind{"stage", "glow", {{"src", "plain"}}},
           e::MoveShader{"stage", "plain", 9u},
       })
    ASSERT_EQ(refusal(apply(mix, edit, f.dir)), "(done)");
  EXPECT_EQ(names(mix), (std::vector<std::string>{"glow", "plain"}));
  const sh::ShaderSlot& glow = mix.shaders[0];
  EXPECT_EQ(glow.amount, 0.25f);
  ASSERT_EQ(glow.params.size(), 2u);
  // Settings stay in the order they were first made: speed is at 0 and hue at 1.
  EXPECT_EQ(glow.params[1].range, (std::array<float, 2>{0.2f, 0.8f}));
  EXPECT_EQ(glow.bind.at("src"), "plain");
  EXPECT_EQ(refusal(apply(mix, e::ShaderParam{"stage", "glow", "size", 1.0f}, f.dir)),
            "\"size\" is not a setting of glow.wgsl (its settings: speed, hue)")
      << "the header is read from the folder given";
  ASSERT_EQ(refusal(apply(mix, e::RemoveShader{"stage", "plain"}, f.dir)), "(done)");
  EXPECT_EQ(names(mix), (std::vector<std::string>{"glow"}));
}

TEST(CopyNamed, ReusesTheSameBytesAndNeverReplacesAnotherFile) {
  Folder f;
  // Not created here: `copy_named` has to make the folder itself. It lies inside the temporary
  // directory and is removed with it.
  const fs::path library = f.dir / "library";
  // A failed copy becomes "?", which shows as a mismatch instead of reading a value that is not
  // there.
  EXPECT_EQ(copy_named(f.dir / "glow.wgsl", library).value_or("?"), "glow.wgsl");
  EXPECT_EQ(copy_named(f.dir / "glow.wgsl", library).value_or("?"), "glow.wgsl")
      << "the same bytes are reused";
  fs::create_directories(f.dir / "other");
  std::ofstream(f.dir / "other" / "glow.wgsl") << "// another glow\n";
  EXPECT_EQ(copy_named(f.dir / "other" / "glow.wgsl", library).value_or("?"), "glow-2.wgsl");
  std::size_t left = 0;
  // The comparison adds 0 or 1, so this counts the entries whose names start with a dot.
  for (const auto& e : fs::directory_iterator(library)) left += e.path().filename().string().starts_with(".");
  EXPECT_EQ(left, 0u) << "nothing is left beside the copies";
  EXPECT_FALSE(copy_named(f.dir / "nope.wgsl", library));
}

// Names without an ending, and a folder standing where a copy would go: the
// copy takes the next name rather than failing or writing into what is there.
TEST(CopyNamed, NamesWithoutAnEndingAndAFolderInTheWay) {
  Folder f;
  const fs::path library = f.dir / "library";
  f.write("grain", "grain one\n");
  fs::create_directories(f.dir / "other");
  std::ofstream(f.dir / "other" / "grain") << "grain two\n";
  EXPECT_EQ(copy_named(f.dir / "grain", library).value_or("?"), "grain");
  // With no ending the number goes last; with one it goes before it, as in glow-2.wgsl.
  EXPECT_EQ(copy_named(f.dir / "other" / "grain", library).value_or("?"), "grain-2");

  // A folder has no bytes to match the source, so its name counts as taken.
  fs::create_directories(library / "glow.wgsl");
  EXPECT_EQ(copy_named(f.dir / "glow.wgsl", library).value_or("?"), "glow-2.wgsl");
  EXPECT_TRUE(fs::is_directory(library / "glow.wgsl")) << "what stands under the name stays";
}

}  // namespace
}  // namespace zelmor::shaders::edit
