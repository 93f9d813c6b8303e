#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/control/action.hpp"

namespace zelmor::control::action {
namespace {

constexpr std::string_view kNot =
    ": not an action (`mix/main/channel/<input>/gain|pan|mute|solo`, `osc/<output>/<address>`, "
    "`out/<output>/mute`, `plugin/<slot>/<param>`, `video/<mix>/<look>`, `video/<mix>/<shader>/<param>`, "
    "`vibe/next|prev|<name>`, `routing|mappings|inputs|outputs/<name>`, `knob/<name>`, `swap/…`, `latch`)";

TEST(Action, RefusalsSayWhyInOneSentence) {
  const std::string plugin_param =
      ": a plugin parameter is its number (`plugin_params` lists them), `plugin/<slot>/<param>`";
  const std::string plugin_slot = ": a plugin action names its slot and a parameter, `plugin/<slot>/<param>`";
  const std::string send = ": a send names its output and an address, `osc/<output>/<address>`";
  const std::string video =
      ": a look's amount is `video/<mix>/<look>`, a shader parameter `video/<mix>/<shader>/<param>`";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", std::string(kNot)},
      {"latch/x", "latch/x" + std::string(kNot)},
      {"latch/", "latch/" + std::string(kNot)},
      {"mix/local/channel/#1/gain", "mix/local/channel/#1/gain: \"local\" is not a mix's name"},
      {"mix/bad·name/channel/#1/gain", "mix/bad·name/channel/#1/gain: \"bad·name\" is not a mix's name"},
      {"mix/replays/channel/#1/solo",
       "mix/replays/channel/#1/solo: a channel's actions in replays are gain, pan and mute (its solo is "
       "main's)"},
      {"mix/main/channel/#1/volume",
       "mix/main/channel/#1/volume: a channel's actions in main are gain, pan, mute and solo"},
      {"mix/main/bus/#1/gain", "mix/main/bus/#1/gain" + std::string(kNot)},
      {"mix/main/channel/#1", "mix/main/channel/#1" + std::string(kNot)},
      {"mix/main/channel/#0/gain", "\"#0\": `#n` counts from 1"},
      {"mix/main/channel/#x/gain", "\"#x\": `#n` counts from 1"},
      {"mix/main/channel/#/gain", "\"#\": `#n` counts from 1"},
      {"mix/main/channel/#18446744073709551616/gain", "\"#18446744073709551616\": `#n` counts from 1"},
      {"mix/main/channel//gain", "an empty name"},
      {"osc/td", "osc/td" + send},
      {"osc/td/", "osc/td/" + send},
      {"osc/td/a//b", "osc/td/a//b" + send},
      {"osc//a", "an empty name"},
      {"out/#1", "out/#1: an output's action is `out/<output>/mute`"},
      {"out/#1/solo", "out/#1/solo: an output's action is `out/<output>/mute`"},
      {"plugin/eq/-1", "plugin/eq/-1" + plugin_param},
      {"plugin/eq/", "plugin/eq/" + plugin_param},
      {"plugin/eq/+", "plugin/eq/+" + plugin_param},
      {"plugin/eq/4294967296", "plugin/eq/4294967296" + plugin_param},
      {"plugin//7", "plugin//7" + plugin_slot},
      {"plugin/eq/7/8", "plugin/eq/7/8" + plugin_slot},
      {"video/m", "video/m" + video},
      {"video/m//p", "video/m//p" + video},
      {"video/m/a/b/c", "video/m/a/b/c" + video},
      {"scene", "scene: a scene action is a vibe action now: `vibe/next`, `vibe/prev` or `vibe/<name>`"},
      {"scene/x", "scene/x: a scene action is a vibe action now: `vibe/next`, `vibe/prev` or `vibe/<name>`"},
      {"vibe", "vibe: a layer's action is `vibe/next`, `vibe/prev` or `vibe/<name>`"},
      {"vibe/", "vibe/: a layer's action is `vibe/next`, `vibe/prev` or `vibe/<name>`"},
      {"mappings/a/b",
       "mappings/a/b: a layer's action is `mappings/next`, `mappings/prev` or `mappings/<name>`"},
      {"knob/", "knob/: a knob is `knob/<name>`"},
      {"knob/a/b", "knob/a/b: a knob is `knob/<name>`"},
      {"bogus", "bogus" + std::string(kNot)},
  };
  for (const auto& [text, want] : cases) {
    auto parsed = Action::parse(text);
    ASSERT_FALSE(parsed) << text << " parsed as " << parsed->text();
    EXPECT_EQ(parsed.error(), want) << text;
  }
  // A swap's own refusal follows the action text; an empty list of parts
  // reaches the swap reader too.
  const auto swap = Action::parse("swap");
  ASSERT_FALSE(swap);
  const auto direct = zelmor_api::swap::Swap::parse({});
  ASSERT_FALSE(direct);
  EXPECT_EQ(swap.error(), "swap: " + direct.error());
}

TEST(Action, EveryFormPrintsBackCanonicallyWithItsKindAndDefault) {
  using zelmor_api::control::ActionKind;
  using zelmor_api::control::Response;
  struct Case {
    std::string text;
    std::string printed;  // empty: the text itself
    ActionKind kind;
    Response response;
  };
  const std::vector<Case> cases = {
      {"mix/main/channel/#1/gain", "", ActionKind::continuous, Response::pickup},
      {"mix/main/channel/#+3/pan", "mix/main/channel/#3/pan", ActionKind::continuous, Response::pickup},
      {"mix/main/channel/local·voice/solo", "", ActionKind::switch_, Response::toggle},
      {"mix/band/channel/drums/mute", "", ActionKind::switch_, Response::toggle},
      {"mix/replays/channel/#2/gain", "", ActionKind::continuous, Response::pickup},
      {"osc/#1/a/b", "", ActionKind::send, Response::jump},
      {"osc/td/zelmor/local/surface/launch-control-xl/fader/1", "", ActionKind::send, Response::jump},
      {"out/phones/mute", "", ActionKind::switch_, Response::toggle},
      {"plugin/eq/+7", "plugin/eq/7", ActionKind::continuous, Response::pickup},
      {"plugin/eq/4294967295", "", ActionKind::continuous, Response::pickup},
      {"video/screen/glow", "", ActionKind::continuous, Response::jump},
      {"video/screen/glow/size", "", ActionKind::continuous, Response::jump},
      {"vibe/next", "", ActionKind::layer, Response::trigger},
      {"routing/next", "", ActionKind::layer, Response::trigger},
      {"inputs/prev", "", ActionKind::layer, Response::trigger},
      {"outputs/studio", "", ActionKind::layer, Response::trigger},
      {"knob/drop", "", ActionKind::continuous, Response::jump},
      {"swap/video/screen/shader/a/b/next/bar", "", ActionKind::swap, Response::trigger},
      {"latch", "", ActionKind::switch_, Response::momentary},
  };
  for (const Case& c : cases) {
    auto parsed = Action::parse(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    const std::string printed = parsed->text();
    EXPECT_EQ(printed, c.printed.empty() ? c.text : c.printed);
    auto again = Action::parse(printed);
    ASSERT_TRUE(again) << printed;
    EXPECT_EQ(*again, *parsed) << printed;
    EXPECT_EQ(parsed->kind(), c.kind) << c.text;
    EXPECT_EQ(parsed->default_response(), c.response) << c.text;
  }
  const auto osc = Action::parse("osc/#1/a/b");
  EXPECT_EQ(std::get<Osc>(*osc).address, "/a/b");
  EXPECT_EQ(std::get<Osc>(*osc).output, Pick::at(1));
  EXPECT_EQ(std::get<Mix>(*Action::parse("mix/main/channel/#1/gain")).mix, MixId::main());
  EXPECT_EQ(std::get<LayerSwitch>(*Action::parse("vibe/prev")).target, Toward::prev());
  // A document may be called what a switch word is not.
  EXPECT_EQ(std::get<LayerSwitch>(*Action::parse("vibe/nexts")).target, Toward::to("nexts"));
}

TEST(Action, NamedMixesAreTheDistinctMixesTheActionsName) {
  const std::vector<std::string> rows = {"video/stage/blur",
                                         "swap/video/stage/shader/a/b/next",
                                         "mix/band/channel/mic/gain",
                                         "mix/main/channel/mic/gain",
                                         "swap/video/wall/input/cam/cam1/cam2/next/now",
                                         "mix/band/channel/bass/mute",
                                         "mix/nope",
                                         "osc/td/x"};
  EXPECT_EQ(named_mixes(rows),
            (std::vector<NamedMix>{{true, "stage"}, {false, "band"}, {true, "wall"}}));
}

}  // namespace
}  // namespace zelmor::control::action
