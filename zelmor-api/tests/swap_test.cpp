// The swap action grammar: its four forms, its refusals in order, printing
// back, and the entry a press picks.
#include <gtest/gtest.h>

#include "zelmor-api/swap/swap.hpp"

namespace zelmor_api::swap {
namespace {

// The refusal expected for an action whose shape fits none of the forms. The table in
// RefusalsInTheirOrder compares it whole, so a change of wording or punctuation in the grammar's
// own text has to be made here as well.
constexpr std::string_view usage =
    "a swap is `swap/video/<mix>/shader/<shader>/<shader>…/<step>/<when>`, "
    "`swap/video/<mix>/input/<slot>/<channel>/<channel>…/<step>/<when>`, "
    "`swap/video/<mix>/fade/<slot>/<beats>/<channel>…/<step>/<when>` or "
    "`swap/mix/main/<channel>/<channel>…/<step>/<when>` (step: next, prev or a name of the list; when: now, "
    "16th, 8th, beat or bar)";

TEST(SwapGrammar, FormsParseAndPrintBack) {
  auto shader = Swap::of("swap/video/stage/shader/glow/blur/next/beat");
  ASSERT_TRUE(shader);
  EXPECT_EQ(*shader, (Swap{{"glow", "blur"}, Next{}, Shader{"stage"}, Quantum::beat}));
  EXPECT_EQ(shader->action(), "swap/video/stage/shader/glow/blur/next/beat");

  // The last cam1 is the step and not a third entry: the word before the time is taken off the
  // list first, which is why a name may stand there again without counting as a duplicate. The
  // length is kept as a number, so 4.0 prints back as 4.
  auto fade = Swap::of("swap/video/stage/fade/a/4.0/cam1/cam2/cam1/now");
  ASSERT_TRUE(fade);
  EXPECT_EQ(*fade, (Swap{{"cam1", "cam2"}, std::string("cam1"), Fade{"stage", "a", 4}, Quantum::now}));
  EXPECT_EQ(fade->text(), "video/stage/fade/a/4/cam1/cam2/cam1/now");

  auto input = Swap::of("swap/video/stage/input/left/cam·1/cam·2/prev/16th");
  ASSERT_TRUE(input);
  EXPECT_EQ(input->on, On(InputSlot{"stage", "left"}));
  EXPECT_EQ(input->action(), "swap/video/stage/input/left/cam·1/cam·2/prev/16th");

  // In the main mix an entry may be a channel number. The plus sign in "#+2" is accepted, and the
  // entry prints back as it was typed, not as "#2".
  auto main = Swap::of("swap/mix/main/#1/#+2/next/bar");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->on, On(MainMix{}));
  EXPECT_EQ(main->action(), "swap/mix/main/#1/#+2/next/bar");
  // Outside the main mix "#0" is a plain name.
  EXPECT_TRUE(Swap::of("swap/video/stage/shader/#0/x/next/bar"));
  EXPECT_TRUE(Swap::of("swap/video/stage/fade/a/0.25/x/y/next/8th"));
  EXPECT_EQ(Swap::of("swap/video/stage/fade/a/0.25/x/y/next/8th")->text(),
            "video/stage/fade/a/0.25/x/y/next/8th");
}

TEST(SwapGrammar, RefusalsInTheirOrder) {
  struct Row {
    std::string_view action;
    std::string_view refusal;
  };
  // Some rows break two rules at once to pin which refusal wins. "glow/next/soon" has one name and
  // a bad time, and the time is what gets reported. A trailing slash leaves an empty last word,
  // which is refused as a time, while an empty word further in gets the usage text. "1e999" is too
  // large for a double and is refused like "inf".
  const Row rows[] = {
      {"swap/video/stage/shader/glow/next/beat", "a swap names two or more to swap between"},
      {"swap/video/stage/shader/glow/next/soon",
       R"("soon" is no time to swap on (now, 16th, 8th, beat or bar))"},
      {"swap/video/stage/shader/a/a/next/bar", R"("a" is in the list twice)"},
      {"swap/video/stage/shader/a/b/c/now", R"("c" is not next, prev or one of the list)"},
      {"swap/mix/main/#0/x/next/bar", R"("#0": `#n` counts from 1)"},
      {"swap/mix/main/#x/y/next/bar", R"("#x": `#n` counts from 1)"},
      {"swap/mix/main/#99999999999999999999/y/next/bar", R"("#99999999999999999999": `#n` counts from 1)"},
      {"swap/video/stage/fade/a/0/x/y/next/now", R"("0" is no length to fade over (beats, more than 0))"},
      {"swap/video/stage/fade/a/inf/x/y/next/now", R"("inf" is no length to fade over (beats, more than 0))"},
      {"swap/video/stage/fade/a/-2/x/y/next/now", R"("-2" is no length to fade over (beats, more than 0))"},
      {"swap/video/stage/fade/a/1e999/x/y/next/now",
       R"("1e999" is no length to fade over (beats, more than 0))"},
      {"swap/video/stage/fade/a/4\tb/x/y/next/now",
       R"("4\tb" is no length to fade over (beats, more than 0))"},
      {"swap/mix/main/a/b/next/now/", R"("" is no time to swap on (now, 16th, 8th, beat or bar))"},
      {"swap/mix/replays/a/b/next/now", usage},
      {"swap/video//shader/a/b/next/now", usage},
      {"swap/video/stage/shader/a//next/now", usage},
      {"swap/video/stage/input//a/b/next/now", usage},
      {"swap/mix/main/now", usage},
      {"swap", usage},
      {"video/stage/shader/a/b/next/now", "video/stage/shader/a/b/next/now: not a swap"},
  };
  for (const auto& r : rows) {
    auto swap = Swap::of(r.action);
    ASSERT_FALSE(swap) << r.action;
    EXPECT_EQ(swap.error(), r.refusal) << r.action;
  }
}

TEST(SwapGrammar, QuantumWordsAndPicks) {
  EXPECT_EQ(parse_quantum("16th"), Quantum::sixteenth);
  // The words are matched exactly: neither upper case nor the enumerator's own name will do.
  EXPECT_EQ(parse_quantum("16TH"), std::nullopt);
  EXPECT_EQ(parse_quantum("sixteenth"), std::nullopt);
  const Swap next{{"a", "b", "c"}, Next{}, Shader{"m"}, Quantum::now};
  // Picks are indices into the list, given the one now playing. Next wraps at the end: from 2 of
  // three entries, 2 + 1 comes round to 0.
  EXPECT_EQ(next.pick(2), 0u);
  EXPECT_EQ(next.pick(0), 1u);
  // With nothing playing, next starts at the first entry, and prev below starts at the last, index
  // 2.
  EXPECT_EQ(next.pick(std::nullopt), 0u);
  const Swap prev{{"a", "b", "c"}, Prev{}, Shader{"m"}, Quantum::now};
  EXPECT_EQ(prev.pick(0), 2u);
  EXPECT_EQ(prev.pick(2), 1u);
  EXPECT_EQ(prev.pick(std::nullopt), 2u);
  // A named step gives the index of that name whatever is playing, even when it is already the
  // current one.
  const Swap named{{"a", "b", "c"}, std::string("b"), Shader{"m"}, Quantum::now};
  EXPECT_EQ(named.pick(0), 1u);
  EXPECT_EQ(named.pick(std::nullopt), 1u);
}

}  // namespace
}  // namespace zelmor_api::swap
