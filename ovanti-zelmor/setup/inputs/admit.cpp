/*
 * Decides which input channel takes an incoming OSC message and what the message becomes there.
 * Applying::make flattens local inputs, generated rows and replays into one list; claim and the
 * lookups answer with positions in it, and by_filter and fallback hold positions too, so the list
 * must keep its order once made. The entry at that position refuses the message or lets it
 * through, puts its prefix in front and has the first fitting rule rewrite it. The filter sees the
 * address as received, while the rules see it with the prefix.
 */
#include "ovanti-zelmor/setup/inputs/admit.hpp"

#include <cmath>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-osc/pattern.hpp"
#include "ovanti-zelmor/setup/inputs/inputs.hpp"

namespace zelmor::inputs {
namespace {

using ovanti_base::text::q;
using ovanti_osc::types::Value;

constexpr std::string_view PATTERN_CHARS = "?*[]{}";

std::string_view strip_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// Where the subtree below `from` begins in `address`: the "/" after the
// matched part.
std::optional<std::size_t> subtree_at(const Rule& rule, std::string_view address) {
  // With `from` "/a", the address "/a/b" gives 2, while "/a" itself and "/ab/c" give nothing; the
  // size comparison comes first because it also keeps the index below within the address.
  if (rule.plain) {
    if (address.size() > rule.from.size() && address.starts_with(rule.from) &&
        address[rule.from.size()] == '/') {
      return rule.from.size();
    }
    return std::nullopt;
  }
  // Tries the part before each later "/", shortest first: "/a*" on "/ab/c/d" matches "/ab" and
  // gives 3. The search starts at 1 to pass over the leading "/"; an address that matches only as
  // a whole gives nothing.
  for (std::size_t p = address.find('/', 1); p != std::string_view::npos; p = address.find('/', p + 1)) {
    if (ovanti_osc::pattern::matches(rule.from, address.substr(0, p))) return p;
  }
  return std::nullopt;
}

// The first int32, float32, int64, double or boolean argument mapped into
// the range, in 32-bit floats; the others as they were.
std::vector<Value> mapped(const std::vector<Value>& args, const std::array<float, 2>& range) {
  std::vector<Value> out = args;
  for (Value& v : out) {
    std::optional<float> x;
    if (const auto* i = std::get_if<std::int32_t>(&v))
      x = static_cast<float>(*i);
    else if (const auto* f = std::get_if<float>(&v))
      x = *f;
    else if (const auto* l = std::get_if<std::int64_t>(&v))
      x = static_cast<float>(*l);
    else if (const auto* d = std::get_if<double>(&v))
      x = static_cast<float>(*d);
    else if (const auto* b = std::get_if<bool>(&v))
      x = *b ? 1.0f : 0.0f;
    if (x) {
      float low = range[0], high = range[1];
      // Argument 0 gives the low end and 1 the high end, with no limit at either: in the range 0
      // to 10, 0.5 becomes 5 and 2 becomes 20. A high end below the low one reverses the
      // direction. The result is a float32 whatever the argument's type was.
      v = Value(low + (high - low) * *x);
      break;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> check_rewrite(const Rewrite& r) {
  std::string_view from = trim(r.from);
  if (from.starts_with('-')) return fmt::format("rewrite from {}: a rewrite has no excludes", q(r.from));
  std::string_view one[] = {from};
  if (auto parsed = filter::Filter::parse(std::span<const std::string_view>(one)); !parsed) {
    return fmt::format("rewrite {}", parsed.error().to_string());
  }
  if (r.to.empty() || r.to.front() != '/' || r.to.find_first_of(" #*?[]{}") != std::string::npos) {
    return fmt::format("rewrite to {} is not a plain OSC address", q(r.to));
  }
  if (from.ends_with('/') != r.to.ends_with('/')) {
    return fmt::format(
        "rewrite {} → {}: a subtree (ending in /) rewrites to a subtree, an address to an address", q(r.from),
        q(r.to));
  }
  // One infinite or NaN end would spoil the mapping: with an infinite high end even the argument 0
  // gives NaN.
  if (r.range && !(std::isfinite((*r.range)[0]) && std::isfinite((*r.range)[1]))) {
    return fmt::format("{} range must be two finite numbers", "rewrite");
  }
  return std::nullopt;
}

Rule Rule::make(const Rewrite& r) {
  Rule rule;
  std::string_view from = trim(r.from);
  if (from.ends_with('/')) {
    from.remove_suffix(1);
    rule.subtree = true;
  }
  rule.from = std::string(from);
  rule.plain = from.find_first_of(PATTERN_CHARS) == std::string_view::npos;
  rule.to = r.to;
  rule.range = r.range;
  rule.keep = r.keep;
  return rule;
}

std::vector<Rule> rules_of(const std::vector<Rewrite>& rewrites) {
  std::vector<Rule> rules;
  for (const Rewrite& r : rewrites) {
    if (!check_rewrite(r)) rules.push_back(Rule::make(r));
  }
  return rules;
}

std::optional<std::vector<Message>> rewrite(const std::vector<Rule>& rules, std::string_view address,
                                            const std::vector<Value>& args) {
  for (const Rule& rule : rules) {
    std::string target;
    if (rule.subtree) {
      std::optional<std::size_t> at = subtree_at(rule, address);
      if (!at) continue;
      // With "/a/" to "/b/", "/a/x/y" becomes "/b" plus "/x/y"; the tail brings its own slash, so
      // the one ending `to` has to go first.
      target = std::string(strip_trailing_slashes(rule.to));
      target += address.substr(*at);
    } else {
      bool applies = rule.plain ? address == rule.from : ovanti_osc::pattern::matches(rule.from, address);
      if (!applies) continue;
      target = rule.to;
    }
    std::vector<Message> out;
    out.reserve(rule.keep ? 2 : 1);
    out.emplace_back(std::move(target), rule.range ? mapped(args, *rule.range) : args);
    // The kept original goes second, with its arguments as received and not mapped.
    if (rule.keep) out.emplace_back(std::string(address), args);
    return out;
  }
  // None is not an empty list: it tells the caller that no rule applied and the message keeps its
  // address and arguments.
  return std::nullopt;
}

Entry Entry::make(const std::vector<std::string>& filter_lines, std::string_view prefix,
                  const std::vector<Rewrite>& rewrites) {
  Entry entry;
  if (!filter_lines.empty()) {
    if (auto parsed = filter::Filter::parse(std::span<const std::string>(filter_lines)))
      entry.filter = *parsed;
  }
  entry.prefix = std::string(strip_trailing_slashes(prefix));
  entry.rules = rules_of(rewrites);
  return entry;
}

Admitted Entry::admit(const Message& message) const {
  std::vector<Message> out;
  switch (admit_into(message, out)) {
    case Admission::refused: return admitted::Refused{};
    case Admission::as_is: return admitted::AsIs{};
    case Admission::replaced: break;
  }
  return admitted::Replaced{std::move(out)};
}

Admission Entry::admit_into(const Message& message, std::vector<Message>& out) const {
  if (disabled) return Admission::refused;
  if (filter && !filter->accepts(message.address)) return Admission::refused;
  // Without a prefix the address is worked on where it lies: a message that
  // no rule changes passes without a copy.
  if (prefix.empty()) {
    if (rules.empty()) return Admission::as_is;
    auto replaced = rewrite(rules, message.address, message.args);
    if (!replaced) return Admission::as_is;
    out = std::move(*replaced);
    return Admission::replaced;
  }
  // Cuts or grows `out` to one message and keeps the first one's buffers for reuse. `message` must
  // not lie in `out`, since its address is read after the first message has begun to be
  // overwritten.
  out.resize(1);
  Message& prefixed = out.front();
  prefixed.address.assign(prefix).append(message.address);
  // The address read here lies in `out`, which works because rewrite builds its result in a vector
  // of its own and `out` is replaced only afterwards.
  if (auto replaced = rewrite(rules, prefixed.address, message.args)) {
    out = std::move(*replaced);
    return Admission::replaced;
  }
  prefixed.args = message.args;
  return Admission::replaced;
}

Applying Applying::make(const ApplyingFrom& from) {
  Applying out;
  Applied catch_all;
  catch_all.key = CATCH_ALL_KEY;
  out.applied.push_back(std::move(catch_all));
  const Inputs empty;
  const Inputs& inputs = from.inputs ? *from.inputs : empty;
  // Rows by name, looked up once each: a setup of many channels is made in
  // linear time.
  std::unordered_map<std::string_view, const InputChannel*> rows;
  rows.reserve(inputs.channels.size());
  // The keys are views of the rows' names, so the rows must stay put while this runs; of rows that
  // share a name the first is found.
  for (const InputChannel& row : inputs.channels) rows.emplace(row.name, &row);
  auto row_of = [&](std::string_view name) -> const InputChannel* {
    auto it = rows.find(name);
    return it == rows.end() ? nullptr : it->second;
  };
  auto offset_of = [&](const std::string& name) -> std::uint32_t {
    if (auto it = from.app_offsets.find(name); it != from.app_offsets.end()) return it->second;
    if (const InputChannel* row = row_of(name)) return row->offset_ms;
    return 0;
  };
  for (const InputChannel& row : inputs.channels) {
    if (row.kind != InputKind::osc || row.of || !row.enabled) continue;
    Applied a;
    a.name = row.name;
    a.entry = inputs.entry_for(row_of(row.name));
    a.key = row.key.value_or(NO_KEY);
    a.port = row.port;
    a.offset_ms = offset_of(row.name);
    std::size_t index = out.applied.size();
    // A row with its own port is put in neither place. On the shared port the filtered rows are
    // asked in order, and the first row without a filter takes what is left over.
    if (!row.port) {
      if (row.filter)
        out.by_filter.push_back(index);
      else if (!out.fallback)
        out.fallback = index;
    }
    out.applied.push_back(std::move(a));
  }
  auto generated = [&](const ApplyingFrom::KeyedRow& row, bool midi) {
    Applied a;
    a.name = row.name;
    (midi ? a.midi : a.pad) = row.name;
    const InputChannel* local = row_of(row.name);
    a.entry = inputs.entry_for(local);
    // A switched-off OSC row is left out above, but here the row stays in the list as disabled:
    // lookups by name or key still find it, and its entry refuses the message.
    a.entry.disabled = local && !local->enabled;
    a.key = row.key;
    a.offset_ms = offset_of(row.name);
    out.applied.push_back(std::move(a));
  };
  for (const auto& row : from.midi) generated(row, true);
  for (const auto& row : from.pads) generated(row, false);
  for (const auto& row : from.devices) {
    Applied a;
    a.name = row.name;
    // The closing slash keeps the segment "a" from claiming "/zelmor/ab/x".
    a.address_prefix = "/zelmor/" + row.segment + "/";
    const InputChannel* local = row_of(row.name);
    a.entry = inputs.entry_for(local);
    a.entry.disabled = local && (local->mute || !local->enabled);
    a.key = row.key;
    a.offset_ms = offset_of(row.name);
    out.applied.push_back(std::move(a));
  }
  for (const auto& replay : from.replays) {
    if (!replay.channels) continue;
    for (const InputChannel& row : *replay.channels) {
      if (row.kind != InputKind::osc && row.kind != InputKind::midi) continue;
      Applied a;
      a.name = zelmor_api::state::channel_id(replay.hub, row.name);
      a.entry = Entry::make(row.filter.value_or(std::vector<std::string>{}), row.prefix,
                            row.rewrites.value_or(std::vector<Rewrite>{}));
      if (row.kind == InputKind::midi) a.midi = row.name;
      a.key = row.key.value_or(NO_KEY);
      a.offset_ms = row.offset_ms;
      a.hub = replay.number;
      out.applied.push_back(std::move(a));
    }
  }
  return out;
}

std::optional<std::size_t> Applying::claim(std::string_view address) const {
  for (std::size_t i : by_filter) {
    const Entry& e = applied[i].entry;
    if (!e.filter || e.filter->accepts(address)) return i;
  }
  for (std::size_t i = 0; i < applied.size(); ++i) {
    // Whether the entry is disabled is not asked: a muted device still claims its addresses and
    // admit_into then refuses them, so they do not slip through to the fallback.
    if (applied[i].address_prefix && address.starts_with(*applied[i].address_prefix)) return i;
  }
  return fallback;
}

namespace {
std::optional<std::size_t> generated_by(const std::vector<Applied>& applied,
                                        std::optional<std::string> Applied::*field, std::string_view name) {
  for (std::size_t i = 0; i < applied.size(); ++i) {
    const Applied& a = applied[i];
    // A MIDI device and a pad may share a name, and the field tells them apart; hub 0 leaves out
    // the entries of replays that carry another number.
    if (a.hub == 0 && (a.*field).has_value() && a.name == name) return i;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::size_t> Applying::by_midi(std::string_view device) const {
  return generated_by(applied, &Applied::midi, device);
}

std::optional<std::size_t> Applying::by_pad(std::string_view pad) const {
  return generated_by(applied, &Applied::pad, pad);
}

std::optional<std::size_t> Applying::by_key(std::uint32_t key) const {
  for (std::size_t i = 0; i < applied.size(); ++i) {
    // The first entry with the key wins. NO_KEY is compared like any other value and finds the
    // first entry that has none.
    if (applied[i].key == key) return i;
  }
  return std::nullopt;
}

}  // namespace zelmor::inputs
