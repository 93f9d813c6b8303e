/*
 * Turns the configured inputs into a flat table of entries and runs OSC messages against it.
 * `from` builds the table, or fails as a whole when a filter does not parse. `claim` and `by_key`
 * give an index into it, and `admit` on that entry applies mute, filter, prefix and rewrites in
 * that order. The filter therefore sees the address as it arrived, while rewrites match the
 * prefixed one.
 */
#include "ovanti-zelmor/hub/inputs.hpp"

#include <algorithm>

#include "ovanti-osc/pattern.hpp"

namespace zelmor::hub {

namespace {

// Writes `out` only when it returns true; an argument of another kind makes `rewrite` leave the
// range unapplied.
bool numeric(const ovanti_osc::types::Value& v, double& out) {
  using K = ovanti_osc::types::Kind;
  switch (v.kind()) {
    case K::Int32: out = std::get<std::int32_t>(v); return true;
    case K::Float32: out = std::get<float>(v); return true;
    case K::Int64: out = static_cast<double>(std::get<std::int64_t>(v)); return true;
    case K::Double: out = std::get<double>(v); return true;
    default: return false;
  }
}

std::optional<std::string> moved(const router::Rewrite& rule, std::string_view address) {
  if (rule.from.ends_with('/')) {
    if (!address.starts_with(rule.from)) return std::nullopt;
    // From "/a/" to "/b", "/a/x" becomes "/b/x"; the bare "/a" does not match.
    std::string to = rule.to;
    if (!to.ends_with('/')) to += '/';
    return to + std::string(address.substr(rule.from.size()));
  }
  if (address == rule.from) return rule.to;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<Message>> rewrite(std::span<const router::Rewrite> rules, const Message& message) {
  for (const router::Rewrite& rule : rules) {
    auto to = moved(rule, message.address);
    if (!to) continue;
    std::vector<Message> out;
    if (rule.keep) out.push_back(message);
    Message changed(*to, message.args);
    double x = 0;
    if (rule.range && !changed.args.empty() && numeric(changed.args[0], x)) {
      auto [lo, hi] = *rule.range;
      // A range of 10 to 20 turns 0.5 into 15. The result is a float whatever numeric kind came
      // in, and the input is not clamped.
      changed.args[0] = static_cast<float>(lo + (hi - lo) * x);
    }
    out.push_back(std::move(changed));
    // The first matching rule ends the search, so rules do not chain.
    return out;
  }
  return std::nullopt;
}

Entry::Admitted Entry::admit(const Message& message) const {
  if (mute) return Drop{};
  if (filter && !filter->accepts(message.address)) return Drop{};
  // Pass tells the caller that the message stands as it is, which spares a copy.
  if (prefix.empty() && rewrites.empty()) return Pass{};
  Message prefixed = message;
  // An address that already begins with the prefix is not prefixed twice. The prefix loses a
  // trailing slash because the address brings its own: "/desk/" and "/fader" give "/desk/fader".
  if (!prefix.empty() && !message.address.starts_with(prefix)) {
    std::string_view p = prefix;
    if (p.ends_with('/')) p.remove_suffix(1);
    prefixed.address = std::string(p) + message.address;
  }
  if (auto rewritten = rewrite(rewrites, prefixed)) return std::move(*rewritten);
  return std::vector<Message>{std::move(prefixed)};
}

ovanti_base::Result<Applying> Applying::from(std::span<const config::InputConfig> inputs) {
  Applying a;
  Entry own;
  own.key = hub_key;
  a.entries_.push_back(std::move(own));
  std::uint32_t key = 0;
  for (const config::InputConfig& input : inputs) {
    for (const config::ChannelConfig& ch : input.channel) {
      // Counted before the skips below, so a disabled or non-OSC channel still uses up its key and
      // later channels keep theirs.
      ++key;
      if (ch.kind.value_or(config::InputKind::osc) != config::InputKind::osc) continue;
      if (!ch.enabled.value_or(true)) continue;
      Entry e;
      e.name = input.name + "/" + ch.name;
      e.key = key;
      e.port = ch.port;
      e.osc = true;
      e.mute = ch.mute.value_or(false);
      e.prefix = ch.prefix.value_or("");
      // The channel's list replaces the input's and is not merged with it; an empty channel list
      // thus switches off an inherited filter.
      const auto* lines = ch.filter ? &*ch.filter : input.filter ? &*input.filter : nullptr;
      if (lines && !lines->empty()) {
        auto parsed = filter::Filter::parse(std::span<const std::string>(*lines));
        if (!parsed) return std::unexpected(parsed.error().context("input " + e.name));
        e.filter = std::move(*parsed);
      }
      const auto* rules = ch.rewrite ? &*ch.rewrite : input.rewrite ? &*input.rewrite : nullptr;
      if (rules) {
        for (const config::Rewrite& r : *rules) e.rewrites.push_back(router::Rewrite{r.from, r.to, r.range, r.keep});
      }
      a.entries_.push_back(std::move(e));
    }
  }
  return a;
}

std::optional<std::size_t> Applying::by_key(std::uint32_t key) const {
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (entries_[i].key == key) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> Applying::claim(std::string_view address) const {
  // Each rank gets a full pass, so a filter match late in the table beats a prefix match early in
  // it.
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (entries_[i].filter && entries_[i].filter->accepts(address)) return i;
  }
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (!entries_[i].prefix.empty() && address.starts_with(entries_[i].prefix)) return i;
  }
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (!entries_[i].port && !entries_[i].filter) return i;
  }
  return std::nullopt;
}

}  // namespace zelmor::hub
