#include "ovanti-zelmor/midi/midi_out/encode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zelmor::midi_out {

namespace {

using ovanti_osc::types::Bytes;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;
using ump::Voice2;

// A decimal number with nothing else around it; none when it does not fit.
template <typename T>
std::optional<T> number_of(std::string_view text) {
  T n{};
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc{} || p != end) return std::nullopt;
  return n;
}

// Song position, clock, start, continue and stop: what only an output whose
// clock is `thru` forwards.
bool is_clock(std::uint8_t status) {
  return status == 0xF2 || status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC;
}

// Running status after one more byte on the wire.
std::uint8_t running_after(std::uint8_t running, std::uint8_t b) {
  if (b >= 0x80 && b < 0xF0) return b;
  if (b >= 0xF0 && b < 0xF8) return 0;
  return running;
}

const Bytes* blob_of(const Message& m) {
  return m.args.empty() ? nullptr : std::get_if<Bytes>(&m.args.front());
}

std::optional<float> value_of(const Value& v) {
  if (const auto* i = std::get_if<std::int32_t>(&v)) return static_cast<float>(*i);
  if (const auto* f = std::get_if<float>(&v)) return *f;
  if (const auto* h = std::get_if<std::int64_t>(&v)) return static_cast<float>(*h);
  if (const auto* d = std::get_if<double>(&v)) return static_cast<float>(*d);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0f : 0.0f;
  return std::nullopt;
}

// The packets of a ump-form message: the big-endian words of its one blob,
// else its int32 arguments, gathered by their message types' sizes.
template <typename F>
void for_each_packet(const Message& m, F&& f) {
  ump::Gather gather;
  auto take = [&](std::uint32_t word) {
    if (auto packet = gather.take(word)) f(*packet);
  };
  if (const Bytes* blob = blob_of(m); blob && m.args.size() == 1) {
    for (std::size_t i = 0; 4 * i + 4 <= blob->size(); ++i) take(ump::word_at(*blob, i));
    return;
  }
  for (const Value& v : m.args)
    if (const auto* w = std::get_if<std::int32_t>(&v)) take(static_cast<std::uint32_t>(*w));
}

// The decoded packets of a ump-form message that the output forwards: what
// the hub carries, and the clock's system messages only when the clock passes.
template <typename F>
void for_each_forwarded(const Message& m, bool clock, F&& f) {
  for_each_packet(m, [&](const ump::Ump& packet) {
    const auto decoded = ump::decode(packet);
    if (!decoded) return;
    const auto* s = std::get_if<ump::System>(&*decoded);
    if (!s || clock || !is_clock(s->status)) f(*decoded);
  });
}

}  // namespace

struct Form {
  enum class What : std::uint8_t {
    controller,
    note,
    note_pressure,
    parameter,
    parameter_step,
    note_bend,
    note_controller,
    note_reset,
    note_detach,
    bend,
    pressure,
    program
  };
  What what = What::controller;
  std::uint8_t channel = 0;  // the index, 0 to 255
  std::uint16_t number = 0;  // controller, note or parameter
  std::uint8_t index = 0;    // per-note controller index
  bool registered = false;   // RPN rather than NRPN; rc rather than ac
  float value = 0;
  std::int32_t step = 0;
  std::uint8_t program = 0;
  std::optional<std::uint16_t> bank;  // 14 bits

  Key key() const {
    switch (what) {
      case What::controller:
        return {Key::Kind::controller, number};
      case What::note:
        return {Key::Kind::note, number};
      case What::note_pressure:
        return {Key::Kind::note_pressure, number};
      case What::parameter:
      case What::parameter_step:
        return {registered ? Key::Kind::rpn : Key::Kind::nrpn, number};
      case What::note_bend:
        return {Key::Kind::per_note_bend, number};
      case What::note_controller:
        return {registered ? Key::Kind::registered_per_note : Key::Kind::assignable_per_note, number, index};
      case What::bend:
        return {Key::Kind::pitch_bend};
      case What::pressure:
        return {Key::Kind::channel_pressure};
      case What::program:
        return {Key::Kind::program};
      default:
        return {};
    }
  }
  std::uint8_t note() const { return static_cast<std::uint8_t>(number); }
  // A program change as one value: program, bank and whether it has one.
  std::uint32_t program_identity() const {
    return program | std::uint32_t{bank.value_or(0)} << 8 | (bank ? 1u << 31 : 0u);
  }
};

namespace {

std::optional<Form> form_of(const Parsed& parsed, const Message& m) {
  if (m.args.empty()) return std::nullopt;
  Form f;
  f.channel = parsed.channel;
  const Split s = split(parsed.remainder);
  const bool bare = s.first == parsed.remainder;  // no second segment at all
  using W = Form::What;
  if (s.first == "nrpn" || s.first == "rpn") {
    if (!s.number || *s.number >= 16384) return std::nullopt;
    f.registered = s.first == "rpn";
    f.number = *s.number;
    if (s.rest == "step") {
      const auto* step = std::get_if<std::int32_t>(&m.args.front());
      if (!step) return std::nullopt;
      f.what = W::parameter_step;
      f.step = *step;
      return f;
    }
    if (s.rest) return std::nullopt;
    f.what = W::parameter;
  } else if (s.first == "cc") {
    if (!s.number || *s.number >= 128 || s.rest) return std::nullopt;
    f.what = W::controller;
    f.number = *s.number;
  } else if (s.first == "note") {
    if (!s.number || *s.number >= 128) return std::nullopt;
    f.number = *s.number;
    if (!s.rest)
      f.what = W::note;
    else if (*s.rest == "pressure")
      f.what = W::note_pressure;
    else if (*s.rest == "bend")
      f.what = W::note_bend;
    else if (*s.rest == "reset")
      f.what = W::note_reset;
    else if (*s.rest == "detach")
      f.what = W::note_detach;
    else if (s.rest->starts_with("rc/") || s.rest->starts_with("ac/")) {
      const auto index = number_of<std::uint8_t>(s.rest->substr(3));
      if (!index) return std::nullopt;
      f.what = W::note_controller;
      f.registered = s.rest->starts_with("rc/");
      f.index = *index;
    } else {
      return std::nullopt;
    }
  } else if (bare && s.first == "bend") {
    f.what = W::bend;
  } else if (bare && s.first == "pressure") {
    f.what = W::pressure;
  } else if (bare && s.first == "program") {
    f.what = W::program;
  } else {
    return std::nullopt;
  }
  const auto value = value_of(m.args.front());
  if (!value) return std::nullopt;
  f.value = *value;
  if (f.what == W::program) {
    const float p = std::isnan(f.value) ? 0.0f : std::round(f.value);
    f.program = static_cast<std::uint8_t>(std::clamp(p, 0.0f, 127.0f));
    if (m.args.size() > 1)
      if (const auto* bank = std::get_if<std::int32_t>(&m.args[1]))
        f.bank = static_cast<std::uint16_t>(static_cast<std::uint32_t>(*bank) & 0x3FFF);
  }
  return f;
}

// The 7-bit MIDI 1.0 value of a 0..1 value, and the 14-bit one of a -1..1
// value: the top bits of the widened forms, so that a value that came from
// a 7- or 14-bit source comes out as it went in.
std::uint8_t seven(float value) {
  return static_cast<std::uint8_t>(ump::wide_of(7, 32, value) >> 25);
}

}  // namespace

Parsed parse(std::string_view address) {
  constexpr std::string_view root = "/zelmor/";
  if (!address.starts_with(root)) return {};
  const std::string_view rest = address.substr(root.size());
  std::size_t at = 0;  // where the "midi" segment begins
  if (const std::size_t hub_end = rest.find('/', 5); rest.starts_with("mesh/") && hub_end != rest.npos) {
    at = hub_end + 1;
  } else {
    const std::size_t first_end = rest.find('/');
    if (first_end == rest.npos) return {};
    at = first_end + 1;
  }
  if (rest.substr(at, 5) != "midi/") return {};
  const std::size_t device = at + 5;
  const std::size_t device_end = rest.find('/', device);
  if (device_end == rest.npos || device_end == device) return {};
  const std::string_view after = rest.substr(device_end + 1);
  Parsed p;
  p.source = rest.substr(0, device_end);
  if (after == "raw") {
    p.kind = Parsed::Kind::raw;
    return p;
  }
  if (after == "ump") {
    p.kind = Parsed::Kind::ump;
    return p;
  }
  const std::size_t slash = after.find('/');
  if (slash == after.npos || slash + 1 == after.size()) return {};
  std::string_view digits = after.substr(0, slash);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const auto n = number_of<std::uint32_t>(digits);
  if (!n || *n < 1 || *n > 256) return {};
  p.kind = Parsed::Kind::channel;
  p.channel = static_cast<std::uint8_t>(*n - 1);
  p.remainder = after.substr(slash + 1);
  return p;
}

Split split(std::string_view remainder) {
  Split s;
  const std::size_t first_end = remainder.find('/');
  s.first = remainder.substr(0, first_end);
  if (first_end == remainder.npos) return s;
  const std::size_t second_end = remainder.find('/', first_end + 1);
  s.number = number_of<std::uint16_t>(remainder.substr(
      first_end + 1, second_end == remainder.npos ? remainder.npos : second_end - first_end - 1));
  if (second_end != remainder.npos) s.rest = remainder.substr(second_end + 1);
  return s;
}

bool Sources::admit(const Parsed& parsed) {
  const auto record = [](std::set<std::string, std::less<>>& set, std::string_view source) {
    if (!set.contains(source)) set.emplace(source);
  };
  switch (parsed.kind) {
    case Parsed::Kind::raw:
      record(raw_, parsed.source);
      return true;
    case Parsed::Kind::ump:
      if (raw_.contains(parsed.source)) return false;
      record(ump_, parsed.source);
      return true;
    case Parsed::Kind::channel:
      return !raw_.contains(parsed.source) && !ump_.contains(parsed.source);
    case Parsed::Kind::none:
      break;
  }
  return false;
}

bool Sent::changed(std::uint8_t channel, Key key, std::uint32_t value) {
  auto [it, fresh] = values_.try_emplace({channel, key}, value);
  if (fresh) return true;
  const bool differs = it->second != value;
  it->second = value;
  return differs;
}

bool Sent::holds(std::uint8_t channel, std::uint8_t note) const {
  auto it = values_.find({channel, Key{Key::Kind::note, note, 0}});
  return it != values_.end() && it->second != 0;
}

void Sent::forget(std::uint8_t channel, Key::Kind kind, std::uint8_t note) {
  values_.erase(values_.lower_bound({channel, Key{kind, note, 0}}),
                values_.upper_bound({channel, Key{kind, note, 0xFF}}));
}

void Sent::release(std::uint8_t channel, std::uint8_t note) {
  forget(channel, Key::Kind::note_pressure, note);
  reset(channel, note);
}

void Sent::reset(std::uint8_t channel, std::uint8_t note) {
  forget(channel, Key::Kind::registered_per_note, note);
  forget(channel, Key::Kind::assignable_per_note, note);
  forget(channel, Key::Kind::per_note_bend, note);
}

// ---- MIDI 1.0 ----------------------------------------------------------------

bool Encoder::message(const Message& message, std::vector<std::uint8_t>& out) {
  const Parsed parsed = parse(message.address);
  if (!sources_.admit(parsed)) return false;
  const std::size_t before = out.size();
  if (parsed.kind == Parsed::Kind::raw)
    raw(parsed.source, message, out);
  else if (parsed.kind == Parsed::Kind::ump)
    for_each_forwarded(message, clock_, [&](const auto& m) { ump::down(m, out); });
  else if (auto form = form_of(parsed, message))
    channel(*form, out);
  for (std::size_t i = before; i < out.size(); ++i) port_running_ = running_after(port_running_, out[i]);
  return out.size() > before;
}

void Encoder::raw(std::string_view source, const Message& message, std::vector<std::uint8_t>& out) {
  const Bytes* blob = blob_of(message);
  if (!blob || blob->empty()) return;
  auto it = running_.find(source);
  if (it == running_.end()) it = running_.emplace(std::string(source), std::uint8_t{0}).first;
  const std::uint8_t running = it->second;
  // The source's running status follows its stream, even where the output
  // leaves the bytes out.
  for (const std::uint8_t b : *blob) it->second = running_after(it->second, b);
  if (!clock_ && is_clock(blob->front())) return;
  if (std::ranges::any_of(*blob, [](std::uint8_t b) { return b == 0xF0 || b == 0xF7; })) return;
  if (blob->front() < 0x80) {
    // Data under the source's running status: the port's must be the same,
    // else the status goes first. Data no status stands for would be read
    // under another source's status, so it stays here.
    if (running == 0 && port_running_ != 0) return;
    if (running != 0 && running != port_running_) out.push_back(running);
  }
  out.insert(out.end(), blob->begin(), blob->end());
}

void Encoder::channel(const Form& f, std::vector<std::uint8_t>& out) {
  const std::uint8_t n = f.channel & 0x0F;
  const auto put = [&](std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    out.insert(out.end(), {static_cast<std::uint8_t>(status | n), d1, d2});
  };
  using W = Form::What;
  switch (f.what) {
    case W::controller: {
      const std::uint8_t v = seven(f.value);
      if (sent_.changed(f.channel, f.key(), v)) put(0xB0, f.note(), v);
      return;
    }
    case W::note:
      if (f.value > 0) {
        const auto velocity =
            static_cast<std::uint8_t>(std::max<std::uint32_t>(ump::wide_of(7, 16, f.value) >> 9, 1));
        if (sent_.changed(f.channel, f.key(), velocity)) put(0x90, f.note(), velocity);
      } else {
        if (sent_.changed(f.channel, f.key(), 0)) put(0x80, f.note(), 0x40);
        sent_.release(f.channel, f.note());
      }
      return;
    case W::note_pressure: {
      if (f.value == 0 && !sent_.holds(f.channel, f.note())) return;
      const std::uint8_t v = seven(f.value);
      if (sent_.changed(f.channel, f.key(), v)) put(0xA0, f.note(), v);
      return;
    }
    case W::parameter: {
      const std::uint32_t v = ump::wide_of(14, 32, f.value) >> 18;
      if (!sent_.changed(f.channel, f.key(), v)) return;
      put(0xB0, f.registered ? 101 : 99, static_cast<std::uint8_t>(f.number >> 7));
      put(0xB0, f.registered ? 100 : 98, static_cast<std::uint8_t>(f.number & 0x7F));
      put(0xB0, 6, static_cast<std::uint8_t>(v >> 7));
      put(0xB0, 38, static_cast<std::uint8_t>(v & 0x7F));
      return;
    }
    case W::bend: {
      const std::uint32_t v = ump::wide_of_bipolar(14, 32, f.value) >> 18;
      if (sent_.changed(f.channel, f.key(), v))
        put(0xE0, static_cast<std::uint8_t>(v & 0x7F), static_cast<std::uint8_t>(v >> 7));
      return;
    }
    case W::pressure: {
      const std::uint8_t v = seven(f.value);
      if (sent_.changed(f.channel, f.key(), v))
        out.insert(out.end(), {static_cast<std::uint8_t>(0xD0 | n), v});
      return;
    }
    case W::program:
      if (!sent_.changed(f.channel, f.key(), f.program_identity())) return;
      if (f.bank) {
        put(0xB0, 0, static_cast<std::uint8_t>(*f.bank >> 7));
        put(0xB0, 32, static_cast<std::uint8_t>(*f.bank & 0x7F));
      }
      out.insert(out.end(), {static_cast<std::uint8_t>(0xC0 | n), f.program});
      return;
    default:
      // Steps and the per-note forms have no MIDI 1.0 message.
      return;
  }
}

// ---- MIDI 2.0 ----------------------------------------------------------------

bool Encoder2::message(const Message& message, std::vector<std::uint32_t>& out) {
  const Parsed parsed = parse(message.address);
  if (!sources_.admit(parsed)) return false;
  // Only the message right after a step can be held back.
  const auto step = std::exchange(last_step_, std::nullopt);
  const std::size_t before = out.size();
  if (parsed.kind == Parsed::Kind::raw)
    raw(parsed.source, message, out);
  else if (parsed.kind == Parsed::Kind::ump)
    for_each_forwarded(message, clock_, [&](const auto& m) { ump::encode(m).append_words(out); });
  else if (auto form = form_of(parsed, message))
    channel(*form, step, out);
  return out.size() > before;
}

void Encoder2::raw(std::string_view source, const Message& message, std::vector<std::uint32_t>& out) {
  const Bytes* blob = blob_of(message);
  if (!blob) return;
  auto it = translators_.find(source);
  if (it == translators_.end()) it = translators_.try_emplace(std::string(source)).first;
  Translator& t = it->second;
  t.splitter.feed(*blob, [&](const ovanti_midi::wire::Unit& unit) {
    if (unit.message.empty() || (!clock_ && is_clock(unit.message.front()))) return;
    t.up.message(unit.message, [&](const ump::UmpMessage& m) { ump::encode(m).append_words(out); });
  });
}

void Encoder2::channel(const Form& f, const Step& step, std::vector<std::uint32_t>& out) {
  Voice2 v;
  v.group = f.channel >> 4;
  v.channel = f.channel & 0x0F;
  v.note = f.note();
  const auto send = [&](Voice2::Kind kind, std::uint32_t data) {
    v.kind = kind;
    v.data = data;
    ump::encode(v).append_words(out);
  };
  const auto changed = [&](std::uint32_t value) { return sent_.changed(f.channel, f.key(), value); };
  using W = Form::What;
  using K = Voice2::Kind;
  switch (f.what) {
    case W::controller: {
      const std::uint32_t data = ump::wide_of(7, 32, f.value);
      if (changed(data)) send(K::control_change, data);
      return;
    }
    case W::note:
      if (f.value > 0) {
        const std::uint32_t velocity = std::max<std::uint32_t>(ump::wide_of(7, 16, f.value), 1);
        if (changed(velocity + 0x10000)) send(K::note_on, velocity << 16);
      } else {
        if (changed(0)) send(K::note_off, 0x8000u << 16);
        sent_.release(f.channel, f.note());
      }
      return;
    case W::note_pressure: {
      if (f.value == 0 && !sent_.holds(f.channel, f.note())) return;
      const std::uint32_t data = ump::wide_of(7, 32, f.value);
      if (changed(data)) send(K::poly_pressure, data);
      return;
    }
    case W::parameter: {
      const std::uint32_t data = ump::wide_of(14, 32, f.value);
      const bool after_step = step && *step == std::pair{f.channel, f.key()};
      if (!changed(data) || after_step) return;
      v.note = static_cast<std::uint8_t>(f.number >> 7);
      v.index = static_cast<std::uint8_t>(f.number & 0x7F);
      send(f.registered ? K::registered : K::assignable, data);
      return;
    }
    case W::parameter_step:
      v.note = static_cast<std::uint8_t>(f.number >> 7);
      v.index = static_cast<std::uint8_t>(f.number & 0x7F);
      send(f.registered ? K::relative_registered : K::relative_assignable,
           static_cast<std::uint32_t>(f.step));
      last_step_ = std::pair{f.channel, f.key()};
      return;
    case W::note_bend: {
      const std::uint32_t data = ump::wide_of_bipolar(14, 32, f.value);
      if (changed(data)) send(K::per_note_pitch_bend, data);
      return;
    }
    case W::note_controller: {
      const std::uint32_t data = ump::from_unit(32, f.value);
      v.index = f.index;
      if (changed(data)) send(f.registered ? K::registered_per_note : K::assignable_per_note, data);
      return;
    }
    case W::note_reset:
      sent_.reset(f.channel, f.note());
      v.reset = true;
      send(K::per_note_management, 0);
      return;
    case W::note_detach:
      v.detach = true;
      send(K::per_note_management, 0);
      return;
    case W::bend: {
      const std::uint32_t data = ump::wide_of_bipolar(14, 32, f.value);
      if (changed(data)) send(K::pitch_bend, data);
      return;
    }
    case W::pressure: {
      const std::uint32_t data = ump::wide_of(7, 32, f.value);
      if (changed(data)) send(K::channel_pressure, data);
      return;
    }
    case W::program:
      if (!changed(f.program_identity())) return;
      v.program = f.program;
      v.bank_valid = f.bank.has_value();
      v.bank_msb = static_cast<std::uint8_t>(f.bank.value_or(0) >> 7);
      v.bank_lsb = static_cast<std::uint8_t>(f.bank.value_or(0) & 0x7F);
      send(K::program_change, 0);
      return;
  }
}

void to_packets(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  ovanti_midi::wire::Splitter splitter;
  ump::Up up;
  splitter.feed(bytes, [&](const ovanti_midi::wire::Unit& unit) {
    if (unit.message.empty()) return;
    up.message(unit.message, [&](const ump::UmpMessage& m) { ump::encode(m).append_words(out); });
  });
}

}  // namespace zelmor::midi_out
