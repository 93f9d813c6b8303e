/*
 * Moves looks between two shapes, flat rows that each name their mix and chains grouped by mix,
 * and writes the chains back into a vibe's TOML text. One pair of functions converts a single look
 * each way, and another pair applies it to whole lists. Saving parses the text, lifts the old look
 * tables out, builds a new table for each chain entry, and copies over what the old table of the
 * same mix and name held besides. The functions share no state, so each result depends on the
 * arguments alone.
 */
#include "ovanti-zelmor/setup/vibes/looks.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-serial/json.hpp"
#include "ovanti-serial/toml.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-toml/edit.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::vibes {

namespace {

namespace sh = zelmor_api::shaders;
namespace toml = ovanti_toml;

// Three decimals, halves away from zero: what a person sets by hand.
double rounded(float value) {
  // Widening comes before scaling, so the result is the double nearest the short decimal: 0.12345f
  // gives 123.45, then 123, then 0.123. A bare cast of 0.1f would instead carry the float's error
  // into the text.
  return std::round(static_cast<double>(value) * 1000.0) / 1000.0;
}

// A missing key, an item that is not a plain value and a value of another type all give false, so
// an incomplete old table simply matches nothing.
bool is_string(const toml::Table& t, std::string_view key, std::string_view want) {
  const toml::Item* item = t.get(key);
  const toml::Value* v = item == nullptr ? nullptr : item->value();
  return v != nullptr && v->is_string() && v->string == want;
}

// Osc and Level carry a string and become one-key inline tables, such as { osc = "/fader" }. The
// remaining sources are written as a bare word.
toml::Value source_value(const sh::ParamSource& source) {
  if (const auto* osc = std::get_if<sh::param_source::Osc>(&source)) {
    toml::Table t;
    t.insert("osc", toml::Value(osc->address));
    return toml::Value::inline_table(std::move(t));
  }
  if (const auto* level = std::get_if<sh::param_source::Level>(&source)) {
    toml::Table t;
    t.insert("level", toml::Value(level->mix));
    return toml::Value::inline_table(std::move(t));
  }
  return toml::Value(std::string(sh::word(source)));
}

toml::Table param_table(const sh::ShaderParam& p) {
  toml::Table t;
  t.insert("name", toml::Value(p.name));
  // Not rounded, unlike the range: float to double is exact, so the cast in slot() gives the same
  // float again.
  if (p.value) t.insert("value", toml::Value(static_cast<double>(*p.value)));
  // A fixed source is written as no key at all, and slot() then leaves the parameter's default
  // source in place.
  if (!p.source.is_fixed()) t.insert("source", source_value(p.source));
  if (p.range)
    t.insert("range",
             toml::Value::array({toml::Value(rounded((*p.range)[0])), toml::Value(rounded((*p.range)[1]))}));
  if (p.smooth_ms) t.insert("smooth_ms", toml::Value(static_cast<std::int64_t>(*p.smooth_ms)));
  return t;
}

}  // namespace

sh::ShaderSlot slot(const VibeLook& look) {
  sh::ShaderSlot out;
  out.name = look.name;
  out.file = look.file;
  out.amount = look.amount;
  out.bind = look.bind;
  for (const ShaderParam& p : look.param) {
    sh::ShaderParam q;
    q.name = p.name;
    if (p.value) q.value = static_cast<float>(*p.value);
    if (p.source) {
      // A source that does not convert leaves the default one; the parameter itself stays in the
      // chain.
      if (auto read = ovanti_serial::from_json<sh::ParamSource>(*p.source)) q.source = *read;
    }
    if (p.range)
      q.range = std::array<float, 2>{static_cast<float>((*p.range)[0]), static_cast<float>((*p.range)[1])};
    q.smooth_ms = p.smooth_ms;
    out.params.push_back(std::move(q));
  }
  return out;
}

// The mix is passed in because a slot does not carry it. Numbers are only widened here; rounding
// belongs to write_looks.
VibeLook look_of(std::string_view mix, const sh::ShaderSlot& s) {
  VibeLook out;
  out.mix = std::string(mix);
  out.name = s.name;
  out.file = s.file;
  out.amount = s.amount;
  out.bind = s.bind;
  for (const sh::ShaderParam& p : s.params) {
    ShaderParam q;
    q.name = p.name;
    if (p.value) q.value = *p.value;
    if (!p.source.is_fixed()) {
      if (auto j = ovanti_serial::to_json(p.source)) q.source = *j;
    }
    if (p.range) q.range = std::array<double, 2>{(*p.range)[0], (*p.range)[1]};
    q.smooth_ms = p.smooth_ms;
    out.param.push_back(std::move(q));
  }
  return out;
}

std::vector<sh::VideoMix> looks(const std::vector<VibeLook>& in) {
  std::vector<sh::VideoMix> out;
  for (const VibeLook& look : in) {
    auto at = std::ranges::find_if(out, [&](const sh::VideoMix& m) { return m.name == look.mix; });
    if (at == out.end()) {
      out.push_back(sh::VideoMix{});
      out.back().name = look.mix;
      // push_back may reallocate and invalidate iterators, so the position is taken afresh before
      // it is used below.
      at = out.end() - 1;
    }
    at->shaders.push_back(slot(look));
  }
  return out;
}

// Rows come out grouped, so a list that ran wall, door, wall returns from looks() and rows() as
// wall, wall, door.
std::vector<VibeLook> rows(const std::vector<sh::VideoMix>& in) {
  std::vector<VibeLook> out;
  for (const sh::VideoMix& m : in)
    for (const sh::ShaderSlot& s : m.shaders) out.push_back(look_of(m.name, s));
  return out;
}

void set_looks(std::vector<sh::VideoMix>& in, std::string_view mix, std::vector<sh::ShaderSlot> slots) {
  auto at = std::ranges::find_if(in, [&](const sh::VideoMix& m) { return m.name == mix; });
  if (at != in.end()) {
    if (slots.empty())
      in.erase(at);
    else
      at->shaders = std::move(slots);
    return;
  }
  // Without this return, clearing a mix that has no entry would add an empty one.
  if (slots.empty()) return;
  sh::VideoMix fresh;
  fresh.name = std::string(mix);
  fresh.shaders = std::move(slots);
  in.push_back(std::move(fresh));
}

std::expected<std::string, std::string> write_looks(std::string_view text,
                                                    const std::vector<sh::VideoMix>& in) {
  auto doc = toml::parse(text);
  if (!doc) return std::unexpected(doc.error().to_string());
  toml::Table& root = doc->root;
  std::vector<toml::Table> old;
  if (toml::Item* item = root.get("look"); item != nullptr)
    if (toml::ArrayOfTables* rows = item->array_of_tables()) old = std::move(rows->rows);
  root.remove("look");

  toml::ArrayOfTables out;
  for (const sh::VideoMix& mix : in) {
    for (const sh::ShaderSlot& s : mix.shaders) {
      // The first old table with this mix and name wins. A renamed look finds none and starts with
      // only the keys written here.
      const auto found = std::ranges::find_if(old, [&](const toml::Table& t) {
        return is_string(t, "mix", mix.name) && is_string(t, "name", s.name);
      });
      toml::Table t;
      t.insert("mix", toml::Value(mix.name));
      t.insert("name", toml::Value(s.name));
      t.insert("file", toml::Value(s.file));
      if (!s.bind.empty()) {
        toml::Table bind;
        for (const auto& [input, reads] : s.bind) bind.insert(input, toml::Value(reads));
        t.insert("bind", toml::Value::inline_table(std::move(bind)));
      }
      if (s.amount != 1.0f) t.insert("amount", toml::Value(rounded(s.amount)));
      if (found != old.end()) {
        for (const toml::Entry& e : found->entries) {
          // Must list each key this function writes itself. One left off would be copied from the
          // old table as well, and an amount now back at 1 would return with its old value.
          static constexpr std::string_view written[] = {"mix", "name", "file", "bind", "amount", "param"};
          if (std::ranges::find(written, e.key.name) != std::end(written)) continue;
          toml::Entry kept = e;
          kept.leading.reset();
          t.entries.push_back(std::move(kept));
        }
        // The copied entries were pushed without insert(), so the lookup index is dropped before
        // the next insert relies on it.
        t.index.reset();
      }
      // Parameters go in after the copied keys: in TOML, a plain key below a [[look.param]] header
      // belongs to that parameter.
      if (!s.params.empty()) {
        toml::ArrayOfTables params;
        for (const sh::ShaderParam& p : s.params) params.rows.push_back(param_table(p));
        t.insert("param", toml::Item(std::move(params)));
      }
      if (found != old.end()) {
        t.header_leading = found->header_leading;
        t.header_suffix = found->header_suffix;
        t.header_eol = found->header_eol;
      }
      out.rows.push_back(std::move(t));
    }
  }
  // A row that does not read was left out of the vibe's reading: it is the
  // user's to mend, and no save drops it.
  for (toml::Table& row : old)
    if (!ovanti_serial::from_toml<VibeLook>(toml::render_alone(row), ovanti_serial::TomlWords::toml))
      out.rows.push_back(std::move(row));
  if (!out.rows.empty()) root.insert("look", toml::Item(std::move(out)));
  return doc->render();
}

}  // namespace zelmor::vibes
