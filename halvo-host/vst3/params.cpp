#include "halvo-host/vst3/params.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "halvo-host/log.hpp"
#include "ovanti-base/utf8.hpp"

namespace halvo_host::vst3::params {

using halvo_host::host::ParamInfo;

std::string from_utf16(const abi::TChar* text, std::size_t max) {
  std::string out;
  for (std::size_t i = 0; i < max && text[i] != 0; ++i) {
    const char32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < max && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ovanti_base::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      ovanti_base::utf8::append(out, 0xFFFD);
    } else {
      ovanti_base::utf8::append(out, u);
    }
  }
  return out;
}

void to_string128(std::string_view text, abi::TChar (&out)[128]) {
  std::fill(std::begin(out), std::end(out), 0);
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size() && n < 127;) {
    char32_t c = 0;
    std::size_t len = ovanti_base::utf8::decode(text, i, c);
    if (len == 0) {
      c = 0xFFFD;
      len = 1;
    }
    i += len;
    if (c >= 0x10000) {
      if (n + 2 > 127) break;
      out[n++] = static_cast<abi::TChar>(0xD800 + ((c - 0x10000) >> 10));
      out[n++] = static_cast<abi::TChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[n++] = static_cast<abi::TChar>(c);
    }
  }
}

std::vector<ParamInfo> enumerate(abi::IEditController* c) {
  std::vector<ParamInfo> out;
  if (c == nullptr) return out;
  const std::int32_t n = c->getParameterCount();
  for (std::int32_t i = 0; i < n; ++i) {
    abi::ParameterInfo info{};
    if (c->getParameterInfo(i, &info) != abi::kResultOk) continue;
    ParamInfo p;
    p.id = info.id;
    p.name = from_utf16(info.title, 128);
    p.min = c->normalizedParamToPlain(info.id, 0.0);
    p.max = c->normalizedParamToPlain(info.id, 1.0);
    p.default_value = c->normalizedParamToPlain(info.id, info.defaultNormalizedValue);
    p.stepped = info.stepCount > 0;
    p.read_only = (info.flags & abi::kIsReadOnly) != 0;
    p.hidden = (info.flags & abi::kIsHidden) != 0;
    p.bypass = (info.flags & abi::kIsBypass) != 0;
    p.automatable = (info.flags & abi::kCanAutomate) != 0;
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::string> value_to_text(abi::IEditController* c, std::uint32_t id, double plain) {
  if (c == nullptr) return std::nullopt;
  abi::String128 text{};
  if (c->getParamStringByValue(id, c->plainParamToNormalized(id, plain), text) != abi::kResultOk)
    return std::nullopt;
  return from_utf16(text, 128);
}

std::optional<double> text_to_value(abi::IEditController* c, std::uint32_t id, std::string_view text) {
  if (c == nullptr) return std::nullopt;
  abi::String128 units{};
  to_string128(text, units);
  double normalized = 0;
  if (c->getParamValueByString(id, units, &normalized) != abi::kResultOk) return std::nullopt;
  return c->normalizedParamToPlain(id, normalized);
}

void PendingParams::set(std::uint32_t id, double value) {
  auto it = std::find_if(list_.begin(), list_.end(), [id](const auto& c) { return c.id == id; });
  if (it != list_.end()) {
    it->value = value;
  } else {
    list_.push_back({value, id, 0});
  }
}

std::pair<halvo_host::host::ParamProducer, halvo_host::host::ParamConsumer> PendingParams::ring(
    std::size_t capacity) {
  auto [producer, consumer] =
      ovanti_rt::spsc<halvo_host::host::ParamChange>(std::max(capacity, list_.size()));
  for (const auto& change : list_) {
    if (producer.push(halvo_host::host::ParamChange(change))) {
      log::write(log::Level::error, "halvo_host::vst3::params",
                 "the ring was sized for every pending change");
      std::abort();
    }
  }
  list_.clear();
  return {std::move(producer), std::move(consumer)};
}

}  // namespace halvo_host::vst3::params

namespace halvo_host::host {

Normalizer Normalizer::from_controller(vst3::abi::IEditController* c) {
  std::vector<std::pair<std::uint32_t, Curve>> pairs;
  const std::int32_t n = c != nullptr ? c->getParameterCount() : 0;
  for (std::int32_t i = 0; i < n; ++i) {
    vst3::abi::ParameterInfo info{};
    if (c->getParameterInfo(i, &info) != vst3::abi::kResultOk) continue;
    const double lo = c->normalizedParamToPlain(info.id, 0.0);
    const double hi = c->normalizedParamToPlain(info.id, 1.0);
    if (info.stepCount > 0) {
      pairs.emplace_back(info.id, Linear{lo, hi});
      continue;
    }
    Table t;
    const double tolerance = std::max(std::abs(hi - lo), 1.0) * 1e-9;
    bool straight = true;
    for (int k = 0; k <= 32; ++k) {
      t.points[static_cast<std::size_t>(k)] = c->normalizedParamToPlain(info.id, k / 32.0);
      const double off = std::abs(t.points[static_cast<std::size_t>(k)] - (lo + (k / 32.0) * (hi - lo)));
      if (!(off <= tolerance)) straight = false;
    }
    if (straight) {
      pairs.emplace_back(info.id, Linear{lo, hi});
    } else {
      pairs.emplace_back(info.id, std::move(t));
    }
  }
  return from_pairs(std::move(pairs));
}

}  // namespace halvo_host::host
