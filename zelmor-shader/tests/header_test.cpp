#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ovanti-base/json.hpp"
#include "zelmor-shader/header.hpp"

namespace {

using namespace zelmor_shader::header;

Header parsed(const std::string& file) {
  auto h = parse(file);
  EXPECT_TRUE(h) << (h ? "" : h.error()) << "\n" << file;
  return h ? *h : Header{};
}

// A header of these inputs (JSON list text) on line 1.
Header of_inputs(const std::string& inputs) {
  return parsed("/*{\"inputs\": [" + inputs + "]}*/\n");
}

const ParamDecl& param(const Header& h, std::string_view name) {
  for (const ParamDecl& p : h.params) {
    if (p.name == name) return p;
  }
  static const ParamDecl none{.name = "<none>"};
  ADD_FAILURE() << "no parameter " << name;
  return none;
}

TEST(ShaderHeader, FilesWithoutAHeaderGetTheDefault) {
  const Header def{};
  for (const char* file : {
           "",
           "void main() {}\n",
           "// a line comment\n/*{\"INPUTS\": [{\"NAME\": \"a\"}]}*/\n",
           "float x;\n/*{\"INPUTS\": [{\"NAME\": \"a\"}]}*/\n",
           "/*{\"INPUTS\": [{\"NAME\": \"a\"}]}",
           "/* a plain comment {} */\n",
       }) {
    const Header h = parsed(file);
    EXPECT_EQ(h, def) << file;
    EXPECT_EQ(h.image, "inputImage");
    EXPECT_EQ(h.pass_count(), 1u);
  }
}

TEST(ShaderHeader, RawFindsTheLineAndTheTrimmedText) {
  auto r = raw("\n \n\t/*  {\"a\": 1}\n */ void main() {}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 3u);
  EXPECT_EQ(r->second, "{\"a\": 1}");
}

TEST(ShaderHeader, MessagesNameTheHeadersLine) {
  struct Case {
    const char* header;
    const char* message;
  };
  const Case cases[] = {
      {R"({"inputs": 4})", "the header's inputs (line 3) are not a list"},
      {R"({"inputs": [3]})", "an input in the header (line 3) is not an object"},
      {R"({"inputs": [{"type": "float"}]})", "an input in the header (line 3) has no name"},
      {R"({"inputs": [{"name": 7}]})", "an input in the header (line 3) has no name"},
      {R"({"inputs": [{"name": "2x"}]})", "input \"2x\" (line 3): not a name a shader can use"},
      {R"({"inputs": [{"name": "zelmor_x"}]})", "input \"zelmor_x\" (line 3): not a name a shader can use"},
      {R"({"inputs": [{"name": "a\"b"}]})", "input \"a\\\"b\" (line 3): not a name a shader can use"},
      {R"({"inputs": [{"name": "a"}, {"name": "a", "type": "text"}]})",
       "input \"a\" (line 3) is declared twice"},
      {R"({"inputs": [{"name": "tint", "type": "color"}, {"name": "tint_r"}]})",
       "input \"tint_r\" (line 3) is declared twice"},
      {R"({"inputs": [{"name": "tint_g"}, {"name": "tint", "type": "color"}]})",
       "input \"tint\" (line 3): tint_g is declared twice"},
      {R"({"inputs": [{"name": "a", "type": "image"}, {"name": "a", "type": "image"}]})",
       "input \"a\" (line 3) is declared twice"},
      {R"({"inputs": [{"name": "a", "type": "image"}, {"name": "b", "type": "image"}, {"name": "b", "type": "image"}]})",
       "input \"b\" (line 3) is declared twice"},
      {R"({"inputs": [{"name": "a", "type": "image"}, {"name": "a"}]})",
       "input \"a\" (line 3) is declared twice"},
      {R"({"passes": {}})", "the header's passes (line 3) are not a list"},
      {R"({"passes": [1]})", "a pass in the header (line 3) is not an object"},
      {R"({"imported": "logo.png"})", "the header's imported images (line 3) are not an object or a list"},
      {R"({"imported": {"logo": "logo.png"}})",
       "an imported image in the header (line 3) has no name or path"},
      {R"({"imported": [{"name": "logo"}]})", "an imported image in the header (line 3) has no name or path"},
      {R"({"imported": [{"path": "logo.png"}]})",
       "an imported image in the header (line 3) has no name or path"},
      {R"({"inputs": [{"name": "amount"}], "passes": [{"target": "amount"}]})",
       "\"amount\" (line 3) is declared twice"},
      {R"({"passes": [{"target": "inputImage"}]})", "\"inputImage\" (line 3) is declared twice"},
      {R"({"passes": [{"target": "zelmor_buf"}]})", "\"zelmor_buf\" (line 3): not a name a shader can use"},
      {R"({"passes": [{"target": "a"}], "imported": {"a": {"path": "a.png"}}})",
       "\"a\" (line 3) is declared twice"},
      {R"({"imported": {"my logo": {"path": "a.png"}}})",
       "\"my logo\" (line 3): not a name a shader can use"},
      {R"({"passes": [{"target": "t1"}, {"target": "t2"}, {"target": "t3"}, {"target": "t3"}],
           "imported": {"i1": {"path": "1.png"}, "i2": {"path": "2.png"}},
           "inputs": [{"name": "a1", "type": "audio"}, {"name": "a2", "type": "audioFFT"},
                      {"name": "d", "type": "depth"}, {"name": "first", "type": "image"},
                      {"name": "more", "type": "image"}]})",
       "the header (line 3) names 9 buffers, images and audio inputs past its first image: 8 at most"},
      {R"({"passes": [{"width": "$nope"}]})",
       "a pass's size (line 3), \"$nope\": $nope is no size or parameter"},
      {R"({"inputs": [{"name": "s"}], "passes": [{"width": "$s", "height": "$WIDTH /"}]})",
       "a pass's size (line 3), \"$WIDTH /\": it ends too soon"},
  };
  for (const Case& c : cases) {
    auto h = parse(std::string("\n \n  /*") + c.header + "*/\nvoid main() {}\n");
    ASSERT_FALSE(h) << c.header;
    EXPECT_EQ(h.error(), c.message) << c.header;
  }
}

TEST(ShaderHeader, NotJsonCarriesTheReadersMessage) {
  auto h = parse("\n\n/*{\"inputs\": [}*/");
  ASSERT_FALSE(h);
  EXPECT_TRUE(h.error().starts_with("the header (line 3) is not JSON: ")) << h.error();
  EXPECT_EQ(h.error().find("[json.exception"), std::string::npos) << h.error();
}

TEST(ShaderHeader, EightTexturesFitAndRepeatedTargetsAreOneBuffer) {
  const Header h = parsed(R"(/*{"passes": [{"target": "t1"}, {"target": "t1"}, {"target": ""}, {}],
      "imported": [{"name": "i1", "path": "1.png"}],
      "inputs": [{"name": "a1", "type": "audio"}, {"name": "d", "type": "depth"},
                 {"name": "first", "type": "image"}, {"name": "m1", "type": "image"},
                 {"name": "m2", "type": "image"}, {"name": "m3", "type": "image"}, {"name": "m4", "type": "image"}]}*/)");
  EXPECT_EQ(h.textures().size(), 8u);
  EXPECT_EQ(h.pass_count(), 4u);
  EXPECT_FALSE(h.passes[2].target);  // an empty target renders the output
  EXPECT_EQ(h.image_inputs(), (std::vector<std::string>{"first", "m1", "m2", "m3", "m4"}));
}

TEST(ShaderHeader, KeysInAnyCaseTheSpellingThatSortsFirstWins) {
  const Header upper =
      parsed(R"(/*{"INPUTS": [{"NAME": "gain", "TYPE": "FLOAT", "MIN": 0, "MAX": 2, "DEFAULT": 5}]}*/)");
  const Header lower =
      parsed(R"(/*{"inputs": [{"name": "gain", "type": "float", "min": 0, "max": 2, "default": 5}]}*/)");
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(upper.params.at(0),
            (ParamDecl{.name = "gain", .min = 0, .max = 2, .default_ = 2, .kind = ParamKind::Float}));
  const Header both = of_inputs(R"({"name": "g", "MIN": 0.25, "min": 0.75, "Min": 0.5})");
  EXPECT_EQ(both.params.at(0).min, 0.25f);
  // get: the first key in the object's order, any case.
  const auto object = nlohmann::json::parse(R"({"nAme": 1, "NAME": 2, "name": 3})");
  EXPECT_EQ(*get(object, "Name"), 2);
  EXPECT_EQ(get(object, "type"), nullptr);
}

TEST(ShaderHeader, ScalarValues) {
  const Header h = of_inputs(R"(
      {"name": "inverted", "min": 3, "max": 1},
      {"name": "huge", "min": -1, "max": 1, "default": 1e40},
      {"name": "ranged", "range": [10, 20]},
      {"name": "strmin", "min": "5", "range": [10, 20], "default": 15},
      {"name": "plain"},
      {"name": "on", "type": "bool", "default": true},
      {"name": "hit", "type": "event", "default": 4},
      {"name": "count", "type": "int", "min": 0, "max": 10, "default": 3},
      {"name": "wide", "type": "long", "min": 1e39, "max": -1e39}
  )");
  EXPECT_EQ(param(h, "inverted"), (ParamDecl{.name = "inverted", .min = 3, .max = 1, .default_ = 3}));
  EXPECT_EQ(param(h, "huge").default_, -1);
  EXPECT_EQ(param(h, "ranged"), (ParamDecl{.name = "ranged", .min = 10, .max = 20, .default_ = 10}));
  EXPECT_EQ(param(h, "strmin"), (ParamDecl{.name = "strmin", .min = 10, .max = 20, .default_ = 15}));
  EXPECT_EQ(param(h, "plain"), (ParamDecl{.name = "plain", .min = 0, .max = 1, .default_ = 0}));
  EXPECT_EQ(param(h, "on"),
            (ParamDecl{.name = "on", .min = 0, .max = 1, .default_ = 1, .kind = ParamKind::Bool}));
  EXPECT_EQ(param(h, "hit"),
            (ParamDecl{.name = "hit", .min = 0, .max = 1, .default_ = 1, .kind = ParamKind::Event}));
  EXPECT_EQ(param(h, "count").kind, ParamKind::Int);
  EXPECT_EQ(param(h, "count").default_, 3);
  // Beyond a float's range: infinite, not undefined.
  EXPECT_EQ(param(h, "wide").min, std::numeric_limits<float>::infinity());
  EXPECT_EQ(param(h, "wide").max, -std::numeric_limits<float>::infinity());
}

TEST(ShaderHeader, NumAndText) {
  using nlohmann::json;
  const json values =
      json::parse(R"([1e40, -1e40, 3.4028235e38, 18446744073709551615, -3, true, false, "1", null])");
  EXPECT_EQ(num(&values[0]), std::numeric_limits<float>::infinity());
  EXPECT_EQ(num(&values[1]), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(num(&values[2]), std::numeric_limits<float>::max());
  EXPECT_EQ(num(&values[3]), 18446744073709551615.0f);
  EXPECT_EQ(num(&values[4]), -3.0f);
  EXPECT_EQ(num(&values[5]), 1.0f);
  EXPECT_EQ(num(&values[6]), 0.0f);
  EXPECT_FALSE(num(&values[7]));
  EXPECT_FALSE(num(&values[8]));
  EXPECT_FALSE(num(nullptr));
  const json widths = json::parse(R"([2, "2", 2.5, true])");
  EXPECT_EQ(text(&widths[0]), "2");
  EXPECT_EQ(text(&widths[1]), "2");
  EXPECT_EQ(text(&widths[2]), "2.5");
  EXPECT_FALSE(text(&widths[3]));
}

TEST(ShaderHeader, ScaleUnscaleClamp) {
  const ParamDecl count{.name = "n", .min = 0, .max = 10, .default_ = 0, .kind = ParamKind::Int};
  EXPECT_EQ(count.scale(0.25f), 3);
  EXPECT_EQ(count.scale(0.05f), 1);
  EXPECT_EQ(count.scale(7), 10);
  const ParamDecl on{.name = "b", .kind = ParamKind::Bool};
  EXPECT_EQ(on.scale(0.5f), 1);
  EXPECT_EQ(on.scale(0.4999f), 0);
  const ParamDecl f{.name = "f", .min = 2, .max = 4, .default_ = 3};
  EXPECT_EQ(f.scale(0.5f), 3);
  EXPECT_EQ(f.scale(-1), 2);
  EXPECT_EQ(f.unscale(3.5f), 0.75f);
  EXPECT_EQ(f.unscale(9), 1);
  EXPECT_EQ(f.clamp(9), 4);
  EXPECT_EQ(f.clamp(std::numeric_limits<float>::infinity()), 3);
  EXPECT_EQ(f.clamp(std::nanf("")), 3);
  const ParamDecl inverted{.name = "i", .min = 3, .max = 1, .default_ = 3};
  EXPECT_EQ(inverted.clamp(0), 1);
  EXPECT_EQ(inverted.clamp(5), 3);
  const ParamDecl flat{.name = "z", .min = 5, .max = 5, .default_ = 5};
  EXPECT_EQ(flat.unscale(5), 0);
  EXPECT_EQ(flat.unscale(100), 0);
}

TEST(ShaderHeader, ColourAndPointExpansion) {
  const Header h = of_inputs(R"(
      {"name": "tint", "type": "color"},
      {"name": "wash", "type": "COLOR", "default": [2, 0.5]},
      {"name": "grey", "type": "color", "default": 0.25},
      {"name": "far", "type": "color", "default": 1e40},
      {"name": "pos", "type": "point2D", "default": [-3, 0.5]},
      {"name": "box", "type": "point2d", "min": [-10, 0], "max": 5, "default": [7, -1]}
  )");
  ASSERT_EQ(h.vectors.size(), 6u);
  EXPECT_EQ(h.vectors[0], (Vector{"tint", {"tint_r", "tint_g", "tint_b", "tint_a"}}));
  EXPECT_EQ(h.vectors[4], (Vector{"pos", {"pos_x", "pos_y"}}));
  EXPECT_EQ(h.params.size(), 4u * 4u + 2u * 2u);
  EXPECT_EQ(h.params[0].name, "tint_r");
  const auto defaults = [&](std::string_view n) {
    std::vector<float> out;
    for (const ParamDecl& p : h.params) {
      if (p.name.starts_with(std::string(n) + "_")) out.push_back(p.default_);
    }
    return out;
  };
  EXPECT_EQ(defaults("tint"), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(defaults("wash"), (std::vector<float>{1, 0.5f, 0, 1}));
  EXPECT_EQ(defaults("grey"), (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f}));
  // An infinite default never reaches the shader: the component's own.
  EXPECT_EQ(defaults("far"), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(param(h, "pos_x"), (ParamDecl{.name = "pos_x", .min = -3, .max = 1, .default_ = -3}));
  EXPECT_EQ(param(h, "pos_y"), (ParamDecl{.name = "pos_y", .min = 0, .max = 1, .default_ = 0.5f}));
  EXPECT_EQ(param(h, "box_x"), (ParamDecl{.name = "box_x", .min = -10, .max = 5, .default_ = 5}));
  EXPECT_EQ(param(h, "box_y"), (ParamDecl{.name = "box_y", .min = 0, .max = 5, .default_ = 0}));
  for (const ParamDecl& p : h.params) EXPECT_EQ(p.kind, ParamKind::Float) << p.name;
}

TEST(ShaderHeader, AudioWidths) {
  const Header h = of_inputs(R"(
      {"name": "a64", "type": "audio", "max": 64},
      {"name": "a1000", "type": "audio", "max": 1000},
      {"name": "f1000", "type": "audioFFT", "max": 1000},
      {"name": "half", "type": "audiofft", "max": 0.5},
      {"name": "ranged", "type": "audio", "range": [0, 32.9]},
      {"name": "big", "type": "audio", "max": 1e12},
      {"name": "endless", "type": "audio", "max": 1e40}
  )");
  ASSERT_EQ(h.audio.size(), 7u);
  const std::vector<std::pair<std::optional<std::uint32_t>, std::uint32_t>> want{
      {64, 64}, {1000, 512},        {1000, 256},        {std::nullopt, 256},
      {32, 32}, {4294967295u, 512}, {std::nullopt, 512}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(h.audio[i].max, want[i].first) << h.audio[i].name;
    EXPECT_EQ(h.audio[i].width(), want[i].second) << h.audio[i].name;
  }
  EXPECT_TRUE(h.audio[2].fft);
  EXPECT_TRUE(h.audio[3].fft);
  EXPECT_FALSE(h.audio[0].fft);
  EXPECT_EQ((AudioDecl{.name = "z", .max = 0, .fft = false}).width(), 1u);
}

TEST(ShaderHeader, UnknownTypesDepthAndDescription) {
  const Header h = parsed(R"(/*{"NAME": "Glow", "description": "ignored", "inputs": [
      {"name": "label", "type": "Text"}, {"name": "near", "type": "depth"}, {"name": "far", "type": "DEPTH"}]}*/)");
  EXPECT_EQ(h.description, "Glow");
  EXPECT_EQ(h.depth, "near");
  EXPECT_EQ(h.unknown, (std::vector<std::string>{"label (text)", "far (depth)"}));
  EXPECT_TRUE(h.params.empty());
  EXPECT_EQ(parsed(R"(/*{"name": 3, "description": "not read"}*/)").description, std::nullopt);
  EXPECT_EQ(parsed(R"(/*{"Description": "Blur"}*/)").description, "Blur");
}

TEST(ShaderHeader, PassesAndImportedImages) {
  const Header h = parsed(R"(/*{"inputs": [{"name": "s"}], "passes": [
      {"target": "a", "width": 2, "height": "$HEIGHT * $s", "persistent": 1, "FLOAT": true},
      {"target": "b", "width": "2", "persistent": 0, "float": "yes"}, {}]}*/)");
  ASSERT_EQ(h.passes.size(), 3u);
  EXPECT_EQ(
      h.passes[0],
      (Pass{.target = "a", .width = "2", .height = "$HEIGHT * $s", .persistent = true, .float_ = true}));
  EXPECT_EQ(
      h.passes[1],
      (Pass{.target = "b", .width = "2", .height = std::nullopt, .persistent = false, .float_ = false}));
  EXPECT_EQ(h.passes[2], Pass{});
  const Header object = parsed(R"(/*{"IMPORTED": {"logo": {"PATH": "logo.png"}}}*/)");
  const Header list = parsed(R"(/*{"imported": [{"Name": "logo", "path": "logo.png"}]}*/)");
  EXPECT_EQ(object.imported, (std::vector<Imported>{{"logo", "logo.png"}}));
  EXPECT_EQ(object, list);
}

TEST(ShaderHeader, TexturesInBindingOrder) {
  const Header h = parsed(R"(/*{"passes": [{"target": "a"}, {"target": "b"}, {"target": "b"}, {}],
      "imported": {"logo": {"path": "logo.png"}},
      "inputs": [{"name": "spectrum", "type": "audioFFT"}, {"name": "src", "type": "image"}, {"name": "plate", "type": "image"}]}*/)");
  using K = TextureRef::Kind;
  std::vector<std::pair<K, std::string>> got;
  for (const TextureRef& t : h.textures()) got.emplace_back(t.kind, t.name);
  EXPECT_EQ(got, (std::vector<std::pair<K, std::string>>{{K::Buffer, "a"},
                                                         {K::Buffer, "b"},
                                                         {K::Imported, "logo"},
                                                         {K::Audio, "spectrum"},
                                                         {K::Image, "plate"}}));
  EXPECT_EQ(h.textures()[2].imported, (Imported{"logo", "logo.png"}));
  EXPECT_EQ(h.textures()[3].audio->width(), 256u);
}

TEST(ShaderHeader, Identifier) {
  for (const char* ok : {"a", "_x", "A_1", "Zelmor", "zelmo", "ZELMOR_x"}) EXPECT_TRUE(identifier(ok)) << ok;
  for (const char* bad : {"", "1a", "a-b", "a b", "zelmor", "zelmor_pad1", "é", "a.b"})
    EXPECT_FALSE(identifier(bad)) << bad;
}

}  // namespace
