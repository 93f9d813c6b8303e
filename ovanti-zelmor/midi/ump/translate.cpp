#include "ovanti-zelmor/midi/ump/translate.hpp"

#include <algorithm>
#include <cmath>

namespace zelmor::ump {

std::uint32_t scale_up(std::uint32_t v, unsigned n, unsigned m) {
  const unsigned s = m - n;
  const unsigned r = n - 1;
  const std::uint64_t centre = std::uint64_t{1} << r;
  std::uint64_t out = std::uint64_t{v} << s;
  if (v <= centre) return static_cast<std::uint32_t>(out);
  std::uint64_t t = v & (centre - 1);
  t = s > r ? t << (s - r) : t >> (r - s);
  while (t != 0) {
    out |= t;
    t >>= r;
  }
  return static_cast<std::uint32_t>(out);
}

float unit32(std::uint32_t u) {
  constexpr double centre = 2147483648.0;
  if (u <= 0x80000000u) return static_cast<float>(u / 4294967296.0);
  return static_cast<float>((u - centre) / (4294967296.0 - 2.0) + 0.5);
}

float unit16(std::uint16_t u) {
  if (u <= 0x8000u) return static_cast<float>(u / 65536.0);
  return static_cast<float>((u - 32768.0) / 65534.0 + 0.5);
}

float bipolar(std::uint32_t u) {
  constexpr double centre = 2147483648.0;
  const double unit = u <= 0x80000000u ? u / 4294967296.0 : (u - centre) / (4294967296.0 - 2.0) + 0.5;
  return static_cast<float>(unit * 2.0 - 1.0);
}

namespace {

std::uint64_t from_unit64(unsigned bits, double x) {
  const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
  const std::uint64_t c = std::uint64_t{1} << (bits - 1);
  if (std::isnan(x)) x = 0;
  x = std::clamp(x, 0.0, 1.0);
  std::uint64_t v = 0;
  if (x <= 0.5) v = static_cast<std::uint64_t>(std::round(x * static_cast<double>(std::uint64_t{1} << bits)));
  else v = c + static_cast<std::uint64_t>(std::round((x - 0.5) * 2.0 * static_cast<double>(max - c)));
  return std::min(v, max);
}

}  // namespace

std::uint32_t from_unit(unsigned bits, float x) {
  return static_cast<std::uint32_t>(from_unit64(bits, x));
}

double to_unit(unsigned bits, std::uint64_t v) {
  const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
  const std::uint64_t c = std::uint64_t{1} << (bits - 1);
  if (v <= c) return static_cast<double>(v) / static_cast<double>(std::uint64_t{1} << bits);
  return 0.5 + static_cast<double>(v - c) / (2.0 * static_cast<double>(max - c));
}

std::uint32_t wide_of(unsigned narrow, unsigned wide, float x) {
  const std::uint32_t n = from_unit(narrow, x);
  const std::uint32_t up = scale_up(n, narrow, wide);
  const std::uint64_t top = (std::uint64_t{1} << wide) - 1;
  const float back = static_cast<float>(to_unit(wide, std::min<std::uint64_t>(up, top)));
  if (back == x) return up;
  return from_unit(wide, x);
}

std::uint32_t wide_of_bipolar(unsigned narrow, unsigned wide, float x) {
  const double u = (static_cast<double>(x) + 1.0) / 2.0;
  const auto n = static_cast<std::uint32_t>(from_unit64(narrow, u));
  const std::uint32_t up = scale_up(n, narrow, wide);
  const std::uint64_t top = (std::uint64_t{1} << wide) - 1;
  const double back = to_unit(wide, std::min<std::uint64_t>(up, top));
  if (static_cast<float>(2.0 * back - 1.0) == x) return up;
  return static_cast<std::uint32_t>(from_unit64(wide, u));
}

std::optional<Voice2> Up::cc(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {
  ChannelState& st = channels_[channel & 0x0F];
  value &= 0x7F;
  Voice2 v;
  v.group = group_;
  v.channel = channel & 0x0F;
  const bool selected = st.selected != Selected::none;
  auto parameter = [&](std::uint32_t data) {
    v.kind = st.selected == Selected::rpn ? Voice2::Kind::registered : Voice2::Kind::assignable;
    v.note = st.number_msb;
    v.index = st.number_lsb;
    v.data = data;
    return v;
  };
  switch (controller) {
    case 0:
      st.bank_msb = value;
      return std::nullopt;
    case 32:
      st.bank_lsb = value;
      return std::nullopt;
    case 99:
    case 98:
      st.nrpn[controller == 99 ? 0 : 1] = value;
      st.selected = Selected::nrpn;
      st.number_msb = st.nrpn[0];
      st.number_lsb = st.nrpn[1];
      st.data_msb.reset();
      return std::nullopt;
    case 101:
    case 100:
      st.rpn[controller == 101 ? 0 : 1] = value;
      if (st.rpn[0] == 0x7F && st.rpn[1] == 0x7F) {
        st.selected = Selected::none;
      } else {
        st.selected = Selected::rpn;
        st.number_msb = st.rpn[0];
        st.number_lsb = st.rpn[1];
      }
      st.data_msb.reset();
      return std::nullopt;
    case 6:
      if (!selected) break;
      st.data_msb = value;
      return parameter(scale_up(std::uint32_t{value} << 7, 14, 32));
    case 38:
      if (!selected) break;
      return parameter(scale_up(std::uint32_t{st.data_msb.value_or(0)} << 7 | value, 14, 32));
    case 96:
    case 97: {
      if (!selected) break;
      const std::int32_t step = std::max<std::int32_t>(value, 1);
      v.kind = st.selected == Selected::rpn ? Voice2::Kind::relative_registered : Voice2::Kind::relative_assignable;
      v.note = st.number_msb;
      v.index = st.number_lsb;
      v.data = static_cast<std::uint32_t>(controller == 96 ? step : -step);
      return v;
    }
    default:
      break;
  }
  v.kind = Voice2::Kind::control_change;
  v.note = controller & 0x7F;
  v.data = scale_up(value, 7, 32);
  return v;
}

std::optional<UmpMessage> Up::translate(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::uint8_t status = bytes[0];
  const std::uint8_t d1 = bytes.size() > 1 ? bytes[1] & 0x7F : 0;
  const std::uint8_t d2 = bytes.size() > 2 ? bytes[2] & 0x7F : 0;
  if (status == 0xF0 || status == 0xF7 || status < 0x80) return std::nullopt;
  if (status >= 0xF0) return System{group_, status, d1, d2};
  const std::uint8_t channel = status & 0x0F;
  Voice2 v;
  v.group = group_;
  v.channel = channel;
  switch (status >> 4) {
    case 0x8:
      v.kind = Voice2::Kind::note_off;
      v.note = d1;
      v.data = scale_up(d2, 7, 16) << 16;
      return v;
    case 0x9:
      v.note = d1;
      if (d2 == 0) {
        v.kind = Voice2::Kind::note_off;
        v.data = 0x8000u << 16;
      } else {
        v.kind = Voice2::Kind::note_on;
        v.data = scale_up(d2, 7, 16) << 16;
      }
      return v;
    case 0xA:
      v.kind = Voice2::Kind::poly_pressure;
      v.note = d1;
      v.data = scale_up(d2, 7, 32);
      return v;
    case 0xB:
      if (auto c = cc(channel, d1, d2)) return *c;
      return std::nullopt;
    case 0xC: {
      ChannelState& st = channels_[channel];
      v.kind = Voice2::Kind::program_change;
      v.program = d1;
      if (st.bank_msb) {
        v.bank_valid = true;
        v.bank_msb = *st.bank_msb;
        v.bank_lsb = st.bank_lsb.value_or(0);
      } else if (st.bank_lsb) {
        v.bank_valid = true;
        v.bank_lsb = *st.bank_lsb;
      }
      st.bank_msb.reset();
      st.bank_lsb.reset();
      v.data = std::uint32_t{v.program} << 24 | (v.bank_valid ? (std::uint32_t{v.bank_msb} << 8 | v.bank_lsb) : 0u);
      return v;
    }
    case 0xD:
      v.kind = Voice2::Kind::channel_pressure;
      v.data = scale_up(d1, 7, 32);
      return v;
    default:
      v.kind = Voice2::Kind::pitch_bend;
      v.data = scale_up(std::uint32_t{d1} | std::uint32_t{d2} << 7, 14, 32);
      return v;
  }
}

void down(const UmpMessage& message, std::vector<std::uint8_t>& out) {
  if (std::holds_alternative<Utility>(message)) return;
  if (const auto* s = std::get_if<System>(&message)) {
    out.push_back(s->status);
    if (s->status == 0xF1 || s->status == 0xF3) out.push_back(s->data1);
    if (s->status == 0xF2) out.insert(out.end(), {s->data1, s->data2});
    return;
  }
  if (const auto* v1 = std::get_if<Voice1>(&message)) {
    out.push_back(v1->status);
    out.push_back(v1->data1);
    if (!(v1->status >= 0xC0 && v1->status < 0xE0)) out.push_back(v1->data2);
    return;
  }
  const Voice2& v = std::get<Voice2>(message);
  const std::uint8_t ch = v.channel & 0x0F;
  auto cc = [&](std::uint8_t controller, std::uint8_t value) {
    out.insert(out.end(), {static_cast<std::uint8_t>(0xB0 | ch), controller, static_cast<std::uint8_t>(value & 0x7F)});
  };
  using K = Voice2::Kind;
  switch (v.kind) {
    case K::note_off:
      out.insert(out.end(), {static_cast<std::uint8_t>(0x80 | ch), v.note, static_cast<std::uint8_t>(v.velocity() >> 9)});
      return;
    case K::note_on:
      out.insert(out.end(), {static_cast<std::uint8_t>(0x90 | ch), v.note,
                             static_cast<std::uint8_t>(std::max(v.velocity() >> 9, 1))});
      return;
    case K::poly_pressure:
      out.insert(out.end(), {static_cast<std::uint8_t>(0xA0 | ch), v.note, static_cast<std::uint8_t>(v.data >> 25)});
      return;
    case K::control_change:
      cc(v.note, static_cast<std::uint8_t>(v.data >> 25));
      return;
    case K::registered:
    case K::assignable: {
      const bool rpn = v.kind == K::registered;
      cc(rpn ? 101 : 99, v.note);
      cc(rpn ? 100 : 98, v.index);
      cc(6, static_cast<std::uint8_t>(v.data >> 25));
      cc(38, static_cast<std::uint8_t>((v.data >> 18) & 0x7F));
      return;
    }
    case K::relative_registered:
    case K::relative_assignable: {
      const auto change = static_cast<std::int32_t>(v.data);
      if (change == 0) return;
      const bool rpn = v.kind == K::relative_registered;
      cc(rpn ? 101 : 99, v.note);
      cc(rpn ? 100 : 98, v.index);
      const std::int64_t size = std::min<std::int64_t>(std::abs(static_cast<std::int64_t>(change)), 127);
      cc(change > 0 ? 96 : 97, static_cast<std::uint8_t>(size));
      return;
    }
    case K::program_change:
      if (v.bank_valid) {
        cc(0, v.bank_msb);
        cc(32, v.bank_lsb);
      }
      out.insert(out.end(), {static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(v.program & 0x7F)});
      return;
    case K::channel_pressure:
      out.insert(out.end(), {static_cast<std::uint8_t>(0xD0 | ch), static_cast<std::uint8_t>(v.data >> 25)});
      return;
    case K::pitch_bend:
      out.insert(out.end(), {static_cast<std::uint8_t>(0xE0 | ch), static_cast<std::uint8_t>((v.data >> 18) & 0x7F),
                             static_cast<std::uint8_t>(v.data >> 25)});
      return;
    default:
      return;
  }
}

}  // namespace zelmor::ump
