/*
 * Describes, for serialization, what a vibe offers and the edits a layer's document can take. Each
 * edit is a small record in the edit namespace, and LayerEdit at the end joins the ten records
 * into one tagged choice. The records leave their help texts empty because the explanation of each
 * edit stands on its alternative in LayerEdit. To add an edit, write its record with its
 * OVANTI_DEFINE, then its alternative at the matching place in the list.
 */
#include "zelmor-api/layers/edits.hpp"

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::layers {
using namespace ovanti_serial::declare;

constexpr auto describe(type<OfferKind>) {
  // The written words are also the first segment of an offer's name: an offer called drop is
  // knob/drop or vibe/drop depending on its kind.
  return enumeration<OfferKind>(
      "OfferKind", "What kind of thing a vibe offers.",
      value(OfferKind::knob, "knob", "A named value, 0..1, live: `/zelmor/local/knob/<name>`."),
      value(OfferKind::vibe, "vibe", "A vibe switch on the next bar."));
}
OVANTI_DEFINE(OfferKind)

constexpr auto describe(type<VibeOffer>) {
  // to matters for vibe actions alone. A vibe offer called drop without to switches to the vibe
  // drop; one called next with to set to sunset makes vibe/next lead to sunset from here. An
  // absent to is left out when written, so the two forms stay distinct.
  return record<VibeOffer>(
      "VibeOffer",
      "What a vibe offers a machine's mappings, by name (`[[offer]]`;\nmappings stay on the machine): a knob "
      "(`knob/<name>`), or a vibe action (`vibe/<name>`)\nthat switches to `to` on the next bar. A vibe "
      "never "
      "holds a mapping.",
      field("name", &VibeOffer::name,
            "Its name under its kind (`drop` is `knob/drop`; `next` is\n`vibe/next`): one path segment."),
      field("kind", &VibeOffer::kind, ""),
      field("to", &VibeOffer::to,
            "A vibe action's vibe (absent: the vibe called `name`). Offering\n`next` or `prev` this way says "
            "where this vibe's next or previous\nis, instead of the library's order.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(VibeOffer)

// Each variant's fields; the record names word the refusal of a payload
// that is no object.
namespace edit {
// Both fields are optional, so an edit can carry the tempo, the quantum or both.
constexpr auto describe(type<Tempo>) {
  return record<Tempo>("variant LayerEdit::Tempo", "", field("tempo", &Tempo::tempo, "").omit_if_absent(),
                       field("quantum", &Tempo::quantum, "").omit_if_absent());
}
OVANTI_DEFINE(Tempo)

constexpr auto describe(type<Offers>) {
  // Replaces the whole list, so adding one offer means sending the existing ones along with it; an
  // empty list removes them all.
  return record<Offers>("variant LayerEdit::Offers", "", field("offers", &Offers::offers, ""));
}
OVANTI_DEFINE(Offers)

constexpr auto describe(type<AddShader>) {
  // mix and file are required. slot and index may be absent, and are then left out when written.
  return record<AddShader>("variant LayerEdit::AddShader", "", field("mix", &AddShader::mix, ""),
                           field("file", &AddShader::file, ""),
                           field("slot", &AddShader::slot, "").omit_if_absent(),
                           field("index", &AddShader::index, "").omit_if_absent());
}
OVANTI_DEFINE(AddShader)

constexpr auto describe(type<RemoveShader>) {
  // A look is addressed by its mix and its slot together, as in the other edits of a shader
  // already on a chain.
  return record<RemoveShader>("variant LayerEdit::RemoveShader", "", field("mix", &RemoveShader::mix, ""),
                              field("slot", &RemoveShader::slot, ""));
}
OVANTI_DEFINE(RemoveShader)

constexpr auto describe(type<MoveShader>) {
  return record<MoveShader>("variant LayerEdit::MoveShader", "", field("mix", &MoveShader::mix, ""),
                            field("slot", &MoveShader::slot, ""), field("index", &MoveShader::index, ""));
}
OVANTI_DEFINE(MoveShader)

constexpr auto describe(type<ShaderParam>) {
  // An absent value is meaningful: it puts the parameter back to its default. Do not fill in a
  // number on the way, or a reset would turn into a fixed value.
  return record<ShaderParam>("variant LayerEdit::ShaderParam", "", field("mix", &ShaderParam::mix, ""),
                             field("slot", &ShaderParam::slot, ""), field("param", &ShaderParam::param, ""),
                             field("value", &ShaderParam::value, "").omit_if_absent());
}
OVANTI_DEFINE(ShaderParam)

constexpr auto describe(type<ShaderParamSource>) {
  using S = ShaderParamSource;
  // source has no omit mark, unlike value in ShaderParam, so this edit has to name a source.
  return record<S>("variant LayerEdit::ShaderParamSource", "", field("mix", &S::mix, ""),
                   field("slot", &S::slot, ""), field("param", &S::param, ""),
                   field("source", &S::source, ""));
}
OVANTI_DEFINE(ShaderParamSource)

constexpr auto describe(type<ShaderParamLevel>) {
  using L = ShaderParamLevel;
  // range and smooth_ms are independent, and either can be sent without the other.
  return record<L>("variant LayerEdit::ShaderParamLevel", "", field("mix", &L::mix, ""),
                   field("slot", &L::slot, ""), field("param", &L::param, ""),
                   field("range", &L::range, "").omit_if_absent(),
                   field("smooth_ms", &L::smooth_ms, "").omit_if_absent());
}
OVANTI_DEFINE(ShaderParamLevel)

constexpr auto describe(type<ShaderAmount>) {
  return record<ShaderAmount>("variant LayerEdit::ShaderAmount", "", field("mix", &ShaderAmount::mix, ""),
                              field("slot", &ShaderAmount::slot, ""),
                              field("amount", &ShaderAmount::amount, ""));
}
OVANTI_DEFINE(ShaderAmount)

constexpr auto describe(type<ShaderBind>) {
  // bind may be missing when read and is left out when empty, so a payload with just mix and slot
  // means the same as one with an empty bind.
  return record<ShaderBind>("variant LayerEdit::ShaderBind", "", field("mix", &ShaderBind::mix, ""),
                            field("slot", &ShaderBind::slot, ""),
                            field("bind", &ShaderBind::bind, "").defaulted().omit_if_empty());
}
OVANTI_DEFINE(ShaderBind)
}  // namespace edit

constexpr auto describe(type<LayerEdit>) {
  // An edit is written as one key that holds its fields, as in {"move_shader": {"mix": …, "slot":
  // …, "index": …}}. The alternatives are given by word with no C++ type beside them, so their
  // order has to stay in step with the variant's; it is also the order of the records above. The
  // words differ from the method names in places: shader_param here is what set_shader_param does
  // on the running vibe.
  return external<LayerEdit>(
      "LayerEdit",
      "One edit of a layer's document (`layer_edit`). Every variant today is\nthe vibe's; a layer that "
      "doesn't "
      "own a variant refuses it. On the\nrunning vibe it\nis the live edit the matching method makes "
      "(`add_shader`,\n`set_shader_param`, …); on another open vibe it changes only that\nvibe's document, "
      "as it "
      "would run on this machine. There is a variant\nfor every path the vibe owns (`layers::owner`; a test "
      "holds it), so an\nagent can build a whole vibe that isn't playing: its looks, each on a\nvideo mix by "
      "name. The sound and the pictures' routing are not a\nvibe's: mixes (a video mix's inputs included), "
      "destinations, mutes,\nplugins and which mix a video output shows are edited with their own\nmethods "
      "(`set_mix_gain`, `set_mix_inputs`, `update_destination`,\n`set_video_output`, `plugin_load`, …), "
      "which "
      "write the routing\nwhichever vibe plays.",
      alternative("tempo",
                  "The vibe's tempo and bar (`[link]`): proposed to an empty Link\nsession when the vibe is "
                  "switched to.")
          .inline_fields(),
      alternative(
          "offers",
          "The actions and knobs the vibe offers (`[[offer]]`), replacing\nthe list. Every vibe offers "
          "`vibe/next`, `vibe/prev`\nand `vibe/<name>` besides.")
          .inline_fields(),
      alternative("add_shader",
                  "Put a shader file on a video mix's chain, as a look of the vibe (`add_shader`).")
          .inline_fields(),
      alternative("remove_shader", "Take a shader off its chain (`remove_shader`).").inline_fields(),
      alternative("move_shader", "Move a shader in its chain (`move_shader`).").inline_fields(),
      alternative("shader_param", "Fix a shader parameter's value; absent: its default (`set_shader_param`).")
          .inline_fields(),
      alternative("shader_param_source", "What drives a shader parameter (`set_shader_param_source`).")
          .inline_fields(),
      alternative("shader_param_level", "A parameter's level drive shaped (`set_shader_param_level`).")
          .inline_fields(),
      alternative("shader_amount", "Where a look's amount rests (`set_shader_amount`).").inline_fields(),
      alternative("shader_bind", "What a shader's image inputs read, set by hand (`set_shader_bind`).")
          .inline_fields());
}
OVANTI_DEFINE(LayerEdit)

}  // namespace zelmor_api::layers
