// The plug-in rules that do not depend on the records' descriptions.
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <limits>

#include <locale.h>

#include "ovanti-base/saturate.hpp"
#include "ovanti-base/utf8.hpp"
#include "zelmor-api/plugins/plugins.hpp"
#include "zelmor-api/state/destinations.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor_api::plugins {
namespace {

// Letters and digits of every script, by the C library's Unicode tables; the
// process's own locale is left alone.
locale_t unicode_tables() {
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return unicode;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const locale_t unicode = unicode_tables();
  return unicode != static_cast<locale_t>(nullptr) && iswalnum_l(static_cast<wint_t>(c), unicode);
}

// The text lower-cased letter by letter in every script; bytes that are not
// UTF-8 stay as they are.
std::string lower(std::string_view text) {
  const locale_t unicode = unicode_tables();
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t n = ovanti_base::utf8::decode(text, i, c);
    if (n == 0) {
      out.push_back(text[i++]);
      continue;
    }
    i += n;
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    } else if (unicode != static_cast<locale_t>(nullptr)) {
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), unicode));
    }
    ovanti_base::utf8::append(out, c);
  }
  return out;
}

std::uint32_t add(std::uint32_t a, std::uint32_t b) {
  std::uint32_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint32_t>::max() : sum;
}

double finite_or_zero(double v) {
  return std::isfinite(v) ? v : 0.0;
}

}  // namespace

PluginFormat format_of_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.ends_with(".vst3") ? PluginFormat::vst3 : PluginFormat::clap;
}

void PluginList::sort_by_name() {
  // Each key made once, not at every comparison.
  std::vector<std::pair<std::string, PluginInfo>> keyed;
  keyed.reserve(plugins.size());
  for (auto& p : plugins) keyed.emplace_back(lower(p.name.value_or(p.id)), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  plugins.clear();
  for (auto& [key, p] : keyed) plugins.push_back(std::move(p));
}

double PluginParam::plain(double x) const {
  // NaN stays at the bottom of the range rather than poisoning the value.
  x = x >= 1.0 ? 1.0 : (x > 0.0 ? x : 0.0);
  const double v = min + (max - min) * x;
  return stepped ? std::round(v) : v;
}

double PluginParam::normal(double v) const {
  if (!(std::fabs(max - min) >= std::numeric_limits<double>::epsilon())) return 0.0;
  const double x = (v - min) / (max - min);
  return x >= 1.0 ? 1.0 : (x > 0.0 ? x : 0.0);
}

PluginParam PluginParam::finite() const {
  PluginParam p = *this;
  p.min = finite_or_zero(min);
  p.max = finite_or_zero(max);
  p.default_ = finite_or_zero(default_);
  p.value = value >= 1.0 ? 1.0 : (value > 0.0 ? value : 0.0);
  return p;
}

bool ChainPoint::is_one() const {
  return (channel.has_value() + mix.has_value() + output.has_value()) == 1;
}

std::string ChainPoint::label() const {
  if (channel) return "channel " + *channel;
  if (mix) return "mix " + *mix;
  if (output) return "output " + *output;
  return "nowhere";
}

std::string ChainPoint::default_name() const {
  std::string base;
  if (channel) {
    if (const auto parts = state::split_id(*channel)) {
      base = parts->hub == state::LOCAL_HUB ? std::string(parts->channel)
                                            : std::string(parts->hub) + "-" + std::string(parts->channel);
    } else {
      base = *channel;
    }
  } else {
    base = mix ? *mix : output ? *output : "plugin";
  }
  std::string out;
  out.reserve(base.size());
  for (std::size_t i = 0; i < base.size();) {
    char32_t c = 0;
    const std::size_t len = ovanti_base::utf8::decode(base, i, c);
    if (len == 0) {
      out += '-';
      ++i;
      continue;
    }
    if (c == ' ' || c == '-' || c == '.' || c == '_' || is_alphanumeric(c))
      ovanti_base::utf8::append(out, c);
    else
      out += '-';
    i += len;
  }
  return out;
}

std::optional<PluginParam> PluginSlot::param(std::uint32_t id) const {
  for (const auto& p : params)
    if (p.id == id) return p;
  return std::nullopt;
}

std::uint32_t latency_ms(std::uint32_t samples, std::uint32_t rate) {
  const double ms = static_cast<double>(samples) * 1000.0 / static_cast<double>(rate == 0 ? 1 : rate);
  return ovanti_base::saturate_round<std::uint32_t>(ms);
}

std::vector<AudioOutput> audio_outputs(const std::vector<state::Destination>& destinations) {
  std::vector<AudioOutput> out;
  for (const auto& d : destinations) {
    if (d.send == state::Sends::osc || d.target.midi) continue;
    out.emplace_back(d.name, d.mix.value_or("main"));
  }
  return out;
}

std::uint32_t path_latency_ms(const std::vector<PluginSlot>& slots, const std::vector<AudioOutput>& outputs) {
  std::uint32_t longest = 0;
  for (const auto& s : slots)
    if (s.running() && s.mix == "main") longest = add(longest, s.latency_ms);
  for (const auto& [name, mix] : outputs) {
    std::uint32_t sum = 0;
    for (const auto& s : slots)
      if (s.running() && (s.mix == mix || s.output == name)) sum = add(sum, s.latency_ms);
    longest = std::max(longest, sum);
  }
  return longest;
}

std::vector<PluginChain> chains_of(const std::vector<PluginSlot>& slots) {
  std::vector<PluginChain> chains;
  for (const auto& s : slots) {
    const ChainPoint point = s.point();
    auto it =
        std::find_if(chains.begin(), chains.end(), [&](const PluginChain& c) { return c.point == point; });
    if (it == chains.end()) it = chains.insert(chains.end(), PluginChain{point, {}, 0, 0});
    it->slots.push_back(s.name);
    if (s.running()) {
      it->latency_samples = add(it->latency_samples, s.latency_samples);
      it->latency_ms = add(it->latency_ms, s.latency_ms);
    }
  }
  return chains;
}

}  // namespace zelmor_api::plugins
