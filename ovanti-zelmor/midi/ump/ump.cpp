#include "ovanti-zelmor/midi/ump/ump.hpp"

#include <algorithm>

namespace zelmor::ump {

std::uint8_t words_of(std::uint8_t type) {
  static constexpr std::array<std::uint8_t, 16> words = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
  return words[type & 0x0F];
}

void Ump::append_bytes(std::vector<std::uint8_t>& out) const {
  for (std::uint8_t i = 0; i < count && i < 4; ++i) {
    const std::uint32_t w = words[i];
    out.push_back(static_cast<std::uint8_t>(w >> 24));
    out.push_back(static_cast<std::uint8_t>(w >> 16));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w));
  }
}

void Ump::append_words(std::vector<std::uint32_t>& out) const {
  out.insert(out.end(), words.begin(), words.begin() + std::min<std::uint8_t>(count, 4));
}

std::uint32_t word_at(std::span<const std::uint8_t> bytes, std::size_t i) {
  const std::uint8_t* p = bytes.data() + 4 * i;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::optional<Ump> Gather::take(std::uint32_t word) {
  if (have_ == 0) {
    partial_ = Ump{};
    partial_.count = words_of(static_cast<std::uint8_t>(word >> 28));
  }
  partial_.words[have_++] = word;
  if (have_ < partial_.count) return std::nullopt;
  have_ = 0;
  return partial_;
}

namespace {

using K = Voice2::Kind;

std::optional<K> kind_of(std::uint8_t opcode) {
  switch (opcode) {
    case 0x8: return K::note_off;
    case 0x9: return K::note_on;
    case 0xA: return K::poly_pressure;
    case 0x0: return K::registered_per_note;
    case 0x1: return K::assignable_per_note;
    case 0xF: return K::per_note_management;
    case 0xB: return K::control_change;
    case 0x2: return K::registered;
    case 0x3: return K::assignable;
    case 0x4: return K::relative_registered;
    case 0x5: return K::relative_assignable;
    case 0xC: return K::program_change;
    case 0xD: return K::channel_pressure;
    case 0xE: return K::pitch_bend;
    case 0x6: return K::per_note_pitch_bend;
    default: return std::nullopt;
  }
}

std::uint8_t opcode_of(K kind) {
  switch (kind) {
    case K::note_off: return 0x8;
    case K::note_on: return 0x9;
    case K::poly_pressure: return 0xA;
    case K::registered_per_note: return 0x0;
    case K::assignable_per_note: return 0x1;
    case K::per_note_management: return 0xF;
    case K::control_change: return 0xB;
    case K::registered: return 0x2;
    case K::assignable: return 0x3;
    case K::relative_registered: return 0x4;
    case K::relative_assignable: return 0x5;
    case K::program_change: return 0xC;
    case K::channel_pressure: return 0xD;
    case K::pitch_bend: return 0xE;
    case K::per_note_pitch_bend: return 0x6;
  }
  return 0;
}

std::uint32_t word0(std::uint8_t type, std::uint8_t group, std::uint8_t status, std::uint8_t b3, std::uint8_t b4) {
  return std::uint32_t{type} << 28 | std::uint32_t{static_cast<std::uint8_t>(group & 0x0F)} << 24 |
         std::uint32_t{status} << 16 | std::uint32_t{b3} << 8 | b4;
}

}  // namespace

std::optional<UmpMessage> decode(std::span<const std::uint32_t> words) {
  if (words.empty()) return std::nullopt;
  const std::uint32_t w0 = words[0];
  const std::uint8_t type = w0 >> 28;
  const std::uint8_t group = (w0 >> 24) & 0x0F;
  const std::uint8_t status = (w0 >> 16) & 0xFF;
  const std::uint8_t b3 = (w0 >> 8) & 0xFF;
  const std::uint8_t b4 = w0 & 0xFF;
  switch (type) {
    case 0x0: {
      const std::uint8_t nibble = (w0 >> 20) & 0x0F;
      if (nibble > 4) return std::nullopt;
      return Utility{static_cast<Utility::Kind>(nibble), static_cast<std::uint16_t>(w0 & 0xFFFF), w0 & 0xFFFFF};
    }
    case 0x1:
      switch (status) {
        case 0xF1:
        case 0xF3:
          return System{group, status, static_cast<std::uint8_t>(b3 & 0x7F), 0};
        case 0xF2:
          return System{group, status, static_cast<std::uint8_t>(b3 & 0x7F), static_cast<std::uint8_t>(b4 & 0x7F)};
        case 0xF4:
        case 0xF5:
        case 0xF6:
          return System{group, status, 0, 0};
        default:
          if (status >= 0xF8) return System{group, status, 0, 0};
          return std::nullopt;
      }
    case 0x2: {
      if (status < 0x80 || status >= 0xF0) return std::nullopt;
      const bool two = status >= 0xC0 && status < 0xE0;
      return Voice1{group, status, static_cast<std::uint8_t>(b3 & 0x7F), two ? std::uint8_t{0} : static_cast<std::uint8_t>(b4 & 0x7F)};
    }
    case 0x4: {
      if (words.size() < 2) return std::nullopt;
      const auto kind = kind_of(status >> 4);
      if (!kind) return std::nullopt;
      Voice2 v;
      v.group = group;
      v.channel = status & 0x0F;
      v.kind = *kind;
      v.data = words[1];
      v.note = b3 & 0x7F;
      switch (*kind) {
        case K::registered:
        case K::assignable:
        case K::relative_registered:
        case K::relative_assignable:
          v.index = b4 & 0x7F;
          break;
        case K::per_note_management:
          v.detach = (b4 & 0x02) != 0;
          v.reset = (b4 & 0x01) != 0;
          v.data = 0;
          break;
        case K::program_change:
          v.bank_valid = (b4 & 0x01) != 0;
          v.program = (v.data >> 24) & 0x7F;
          v.bank_msb = (v.data >> 8) & 0x7F;
          v.bank_lsb = v.data & 0x7F;
          v.note = 0;
          break;
        case K::control_change:
        case K::poly_pressure:
        case K::per_note_pitch_bend:
          v.index = 0;
          break;
        case K::channel_pressure:
        case K::pitch_bend:
          v.note = 0;
          break;
        default:
          v.index = b4;
          break;
      }
      return v;
    }
    default:
      return std::nullopt;
  }
}

std::optional<UmpMessage> decode(const Ump& packet) {
  return decode(std::span<const std::uint32_t>(packet.words.data(), packet.count));
}

Ump encode(const UmpMessage& message) {
  Ump out;
  if (const auto* u = std::get_if<Utility>(&message)) {
    const std::uint32_t value = u->kind == Utility::Kind::delta_clock ? (u->value20 & 0xFFFFF) : u->value16;
    out.words[0] = u->kind == Utility::Kind::noop ? 0u : (std::uint32_t{static_cast<std::uint8_t>(u->kind)} << 20 | value);
  } else if (const auto* s = std::get_if<System>(&message)) {
    out.words[0] = word0(0x1, s->group, s->status, s->data1, s->data2);
  } else if (const auto* v1 = std::get_if<Voice1>(&message)) {
    out.words[0] = word0(0x2, v1->group, v1->status, v1->data1, v1->data2);
  } else {
    const Voice2& v = std::get<Voice2>(message);
    const std::uint8_t status = static_cast<std::uint8_t>(opcode_of(v.kind) << 4 | (v.channel & 0x0F));
    std::uint8_t b3 = v.note;
    std::uint8_t b4 = v.index;
    std::uint32_t w1 = v.data;
    switch (v.kind) {
      case K::per_note_management:
        b4 = static_cast<std::uint8_t>((v.detach ? 2 : 0) | (v.reset ? 1 : 0));
        w1 = 0;
        break;
      case K::program_change:
        b3 = 0;
        b4 = v.bank_valid ? 1 : 0;
        w1 = std::uint32_t{static_cast<std::uint8_t>(v.program & 0x7F)} << 24;
        if (v.bank_valid) w1 |= std::uint32_t{static_cast<std::uint8_t>(v.bank_msb & 0x7F)} << 8 | (v.bank_lsb & 0x7F);
        break;
      case K::poly_pressure:
      case K::control_change:
      case K::per_note_pitch_bend:
        b4 = 0;
        break;
      case K::channel_pressure:
      case K::pitch_bend:
        b3 = 0;
        b4 = 0;
        break;
      default:
        break;
    }
    out.words[0] = word0(0x4, v.group, status, b3, b4);
    out.words[1] = w1;
    out.count = 2;
  }
  return out;
}

}  // namespace zelmor::ump
