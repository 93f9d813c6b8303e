/*
 * Names the kind held by a ParamSource and describes the same kinds to the serializer. Both work
 * from the variant's alternatives: word() picks by the type held, while the descriptions list a
 * name and a text for each kind. The two lists of names are written separately, so a renamed kind
 * has to change in both.
 */
#include "zelmor-api-drives/drives.hpp"

#include <type_traits>

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::shaders {

// The views returned point at string literals, so they outlive the source passed in.
std::string_view word(const ParamSource& source) {
  return std::visit(
      []<typename S>(const S&) -> std::string_view {
        namespace ps = param_source;
        // Chosen by type at compile time, so the variant's order does not matter here: AlignedBar
        // fails five tests, then gives "aligned_bar". Level has no test of its own; a new kind
        // without a branch would also be called "level".
        if constexpr (std::is_same_v<S, ps::Fixed>)
          return "fixed";
        else if constexpr (std::is_same_v<S, ps::Controller>)
          return "controller";
        else if constexpr (std::is_same_v<S, ps::Beat>)
          return "beat";
        else if constexpr (std::is_same_v<S, ps::Bar>)
          return "bar";
        else if constexpr (std::is_same_v<S, ps::AlignedBeat>)
          return "aligned_beat";
        else if constexpr (std::is_same_v<S, ps::AlignedBar>)
          return "aligned_bar";
        else if constexpr (std::is_same_v<S, ps::Osc>)
          return "osc";
        else
          return "level";
      },
      source);
}

using namespace ovanti_serial::declare;

namespace param_source {
// Osc and Level each carry a string, so they have descriptions of their own; the six empty kinds
// are marked unit() below.
constexpr auto describe(type<Osc>) {
  return newtype<Osc>("Osc", "", &Osc::address).inline_schema();
}
OVANTI_DEFINE(Osc)

constexpr auto describe(type<Level>) {
  return newtype<Level>("Level", "", &Level::mix).inline_schema();
}
OVANTI_DEFINE(Level)
}  // namespace param_source

constexpr auto describe(type<ParamSource>) {
  return external<ParamSource>(
      "ParamSource", "What drives a shader parameter. Every drive gives 0..1, put on the\nparameter's range.",
      alternative("fixed", "Its fixed value (its header's default until one is set).").unit(),
      alternative("controller",
                  "A controller mapped to `video/<mix>/<shader>/<param>`; its fixed\nvalue until the control "
                  "first moves.")
          .unit(),
      alternative("beat", "The beat's phase (0 on the beat, rising to 1).").unit(),
      alternative("bar", "The bar's phase.").unit(),
      alternative(
          "aligned_beat",
          "The beat's phase **as heard**: on the hub's aligned time (the\ntimeline's beat `O` back, `O` "
          "the alignment latency every input is\nheard at), so it lines up with the program's sound "
          "rather than with\nwhat the music software plays now.")
          .unit(),
      alternative("aligned_bar", "The bar's phase as heard.").unit(),
      alternative("osc", "An OSC float at this address, 0..1."),
      alternative("level", "A mix's level (`main`): the loudest of its channels, 0..1."));
}
OVANTI_DEFINE(ParamSource)

}  // namespace zelmor_api::shaders
