/*
 * Turns MIDI input into messages addressed by device, channel and control, and repeats the lasting
 * state at an interval. Each channel keeps two records of that state: Engine for MidiMessage input
 * and Hi for ump::Voice2 input. Control changes pass through Interp first, which takes parameter
 * numbers and relative encoders out of the plain stream and writes parameter values into Engine.
 * After either record has sent an address, Devices makes the other forget it, so that a refresh
 * does not bring back an older value. A slot must be obtained from port or recorded before
 * messages are applied to it.
 */
#include "ovanti-zelmor/midi/devices/devices.hpp"

#include <algorithm>
#include <bit>
#include <charconv>

#include <fmt/format.h>

#include "ovanti-midi/names.hpp"

namespace zelmor::midi {
namespace {

using ump::bipolar;
using ump::scale_up;
using ump::unit16;
using ump::unit32;
namespace mm = ovanti_midi::message;

Message value_at(const std::string& prefix, std::string_view name, float v) {
  std::string a;
  a.reserve(prefix.size() + name.size());
  a.append(prefix).append(name);
  return Message(std::move(a), {ovanti_osc::types::Value(v)});
}

// The argument is an integer where value_at sends a float: used for relative steps, program
// numbers and the per-note detach and reset marks.
Message step_at(const std::string& prefix, std::string_view name, std::int32_t v) {
  std::string a;
  a.reserve(prefix.size() + name.size());
  a.append(prefix).append(name);
  return Message(std::move(a), {ovanti_osc::types::Value(v)});
}

// The 7-bit value is widened to 32 bits first, so that it passes through the same unit32 that Hi
// uses for its 32-bit data.
float unit7(std::uint8_t v) { return unit32(scale_up(v, 7, 32)); }
// Velocity is widened to 16 bits only, the width Hi takes velocities in.
float velocity7(std::uint8_t v) { return unit16(static_cast<std::uint16_t>(scale_up(v, 7, 16))); }

// The number in "note/<n>…" or "cc/<n>", when it is an 8-bit number.
std::optional<std::uint8_t> number_after(std::string_view suffix, std::string_view head, std::string_view tail) {
  // The length must exceed head and tail together, so at least one character is left for the
  // number and the two cannot overlap: "note//pressure" is refused.
  if (!suffix.starts_with(head) || !suffix.ends_with(tail) || suffix.size() <= head.size() + tail.size())
    return std::nullopt;
  const std::string_view digits = suffix.substr(head.size(), suffix.size() - head.size() - tail.size());
  unsigned v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The digits must be used up to the last character. With an empty tail, "note/60/pressure"
  // leaves "60/pressure", which stops at the slash and is refused. The range is checked before the
  // cast, which would otherwise turn 256 into 0.
  if (ec != std::errc() || end != digits.data() + digits.size() || v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

// Removes a note's own name and all names beneath it. The slash keeps "note/6" from taking
// "note/60" along. The map must be ordered by name, as the names beneath are found as one run from
// lower_bound.
void erase_note_names(auto& map, const std::string& base) {
  map.erase(base);
  const std::string under = base + "/";
  for (auto it = map.lower_bound(under); it != map.end() && it->first.starts_with(under);) it = map.erase(it);
}

}  // namespace

// A configured name decides alone, and the port is not looked at even when the name differs.
// Without a name, an empty port or "*" takes any device, and any other port has to occur,
// normalised, within the device name.
bool applies_to_device(const config::DeviceOptions& options, std::string_view device) {
  if (options.name) return addr::normalise(*options.name) == addr::normalise(device);
  if (options.port.empty() || options.port == "*") return true;
  return device.find(addr::normalise(options.port)) != std::string_view::npos;
}

// ---- Engine ----------------------------------------------------------------

void Engine::set(std::string_view name, float value, Out& out) {
  auto it = values_.find(name);
  if (it != values_.end()) {
    // Compared by bits, so a NaN equals itself and is not sent over and over, while 0.0 and -0.0
    // count as different.
    if (std::bit_cast<std::uint32_t>(it->second) == std::bit_cast<std::uint32_t>(value)) return;
    it->second = value;
  } else {
    values_.emplace(std::string(name), value);
  }
  out.push_back(value_at(prefix_, name, value));
}

// Note on and note off are sent each time they come, since a repeat is a new event. The other
// kinds are sent only when the value differs from the last one, and the first is sent even if it
// is zero.
void Engine::apply(const MidiMessage& message, Out& out) {
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, mm::NoteOn>) {
          notes_[m.note] = m.velocity;
          out.push_back(value_at(prefix_, fmt::format("note/{}", m.note), velocity7(m.velocity)));
        } else if constexpr (std::is_same_v<T, mm::NoteOff>) {
          notes_.erase(m.note);
          // Pressure is brought to zero only if it was left above it. The entry goes either way,
          // so the first pressure of the next note is sent whatever its value.
          auto p = poly_.find(m.note);
          const bool pressed = p != poly_.end() && p->second != 0;
          if (p != poly_.end()) poly_.erase(p);
          out.push_back(value_at(prefix_, fmt::format("note/{}", m.note), 0.0f));
          if (pressed) out.push_back(value_at(prefix_, fmt::format("note/{}/pressure", m.note), 0.0f));
        } else if constexpr (std::is_same_v<T, mm::ControlChange>) {
          auto [it, added] = ccs_.try_emplace(m.controller, m.value);
          if (!added) {
            if (it->second == m.value) return;
            it->second = m.value;
          }
          out.push_back(value_at(prefix_, fmt::format("cc/{}", m.controller), unit7(m.value)));
        } else if constexpr (std::is_same_v<T, mm::ProgramChange>) {
          if (program_ == m.program) return;
          program_ = m.program;
          out.push_back(step_at(prefix_, "program", m.program));
        } else if constexpr (std::is_same_v<T, mm::PitchBend>) {
          if (bend_ == m.value) return;
          bend_ = m.value;
          out.push_back(value_at(prefix_, "bend", bipolar(scale_up(m.value, 14, 32))));
        } else if constexpr (std::is_same_v<T, mm::ChannelPressure>) {
          if (pressure_ == m.pressure) return;
          pressure_ = m.pressure;
          out.push_back(value_at(prefix_, "pressure", unit7(m.pressure)));
        } else {
          // Pressure is recorded even for a note that is not sounding; refresh repeats it only
          // while the note is held.
          auto [it, added] = poly_.try_emplace(m.note, m.pressure);
          if (!added) {
            if (it->second == m.pressure) return;
            it->second = m.pressure;
          }
          out.push_back(value_at(prefix_, fmt::format("note/{}/pressure", m.note), unit7(m.pressure)));
        }
      },
      message.kind);
}

// Called for each address Hi has just sent, so that refresh stops repeating the older value kept
// here. For a controller it also means that the next 7-bit value is sent even if it equals the one
// before.
void Engine::forget(std::string_view suffix) {
  if (auto n = number_after(suffix, "note/", "/pressure")) {
    poly_.erase(*n);
  } else if (auto n = number_after(suffix, "note/", "")) {
    notes_.erase(*n);
  } else if (auto c = number_after(suffix, "cc/", "")) {
    ccs_.erase(*c);
  } else if (suffix == "program" || suffix == "bend" || suffix == "pressure") {
    // Never refreshed, and a MIDI 1.0 repeat after a MIDI 2.0 value still counts as one.
  } else if (auto it = values_.find(suffix); it != values_.end()) {
    values_.erase(it);
  }
}

// Program, bend and channel pressure are not repeated. Nothing is changed here, and values go out
// whether or not they differ from what was last sent.
void Engine::refresh(Out& out) const {
  for (const auto& [c, v] : ccs_) out.push_back(value_at(prefix_, fmt::format("cc/{}", c), unit7(v)));
  for (const auto& [n, v] : notes_) {
    out.push_back(value_at(prefix_, fmt::format("note/{}", n), velocity7(v)));
    if (auto p = poly_.find(n); p != poly_.end())
      out.push_back(value_at(prefix_, fmt::format("note/{}/pressure", n), unit7(p->second)));
  }
  for (const auto& [name, v] : values_) out.push_back(value_at(prefix_, name, v));
}

// ---- Hi ----------------------------------------------------------------------

void Hi::state(const std::string& name, bool keep, float value, Out& out) {
  // Two maps with two uses: last_ holds the bits last sent and filters repeats, while held_ holds
  // what refresh sends again. A value with keep false is therefore sent when it changes but is not
  // added to the refresh.
  const auto bits = std::bit_cast<std::uint32_t>(value);
  auto it = last_.find(name);
  if (it != last_.end() && it->second == bits) return;
  if (it != last_.end()) it->second = bits;
  else last_.emplace(name, bits);
  if (keep) held_[name] = value;
  out.push_back(value_at(prefix_, name, value));
}

// Both maps let go of the name, so an equal value arriving later counts as new. Only the exact
// name goes: forgetting "note/60" leaves "note/60/pressure" in place.
void Hi::forget(std::string_view suffix) {
  if (auto it = held_.find(suffix); it != held_.end()) held_.erase(it);
  if (auto it = last_.find(suffix); it != last_.end()) last_.erase(it);
}

void Hi::refresh(Out& out) const {
  for (const auto& [name, v] : held_) out.push_back(value_at(prefix_, name, v));
}

void Hi::apply(const ump::Voice2& m, Out& out) {
  using K = ump::Voice2::Kind;
  const std::uint8_t n = m.note;
  // Read before the switch changes notes_. Per-note values that arrive while their note is not
  // held are sent but not added to the refresh.
  const bool held = notes_.contains(n);
  switch (m.kind) {
    case K::note_on: {
      const std::string name = fmt::format("note/{}", n);
      // On a note's address 0.0 means released, so a note on with velocity 0 is raised to the
      // smallest step above it.
      const float v = unit16(std::max<std::uint16_t>(m.velocity(), 1));
      // Both maps are written directly instead of through state, which would swallow a second
      // strike at the same velocity.
      last_[name] = std::bit_cast<std::uint32_t>(v);
      held_[name] = v;
      notes_.insert(n);
      out.push_back(value_at(prefix_, name, v));
      if (m.index != 0) {
        const std::string attr = fmt::format("note/{}/attr/{}", n, m.index);
        // Forgotten first for the same reason: the attribute belongs to this strike and is sent
        // even if equal to the last.
        last_.erase(attr);
        state(attr, true, unit16(m.attribute()), out);
      }
      return;
    }
    case K::note_off: {
      notes_.erase(n);
      const std::string name = fmt::format("note/{}", n);
      out.push_back(value_at(prefix_, name, 0.0f));
      erase_note_names(held_, name);
      // The last pressure sent is read here, so last_ may be cleared of the note's names only
      // after this check.
      if (auto p = last_.find(name + "/pressure"); p != last_.end() && std::bit_cast<float>(p->second) != 0.0f)
        out.push_back(value_at(prefix_, name + "/pressure", 0.0f));
      erase_note_names(last_, name);
      // The release velocity is sent once and stored in neither map, so it is not repeated by a
      // refresh.
      out.push_back(value_at(prefix_, name + "/release", unit16(m.velocity())));
      if (m.index != 0)
        out.push_back(value_at(prefix_, fmt::format("note/{}/release/attr/{}", n, m.index), unit16(m.attribute())));
      return;
    }
    case K::poly_pressure:
      state(fmt::format("note/{}/pressure", n), held, unit32(m.data), out);
      return;
    case K::registered_per_note:
      state(fmt::format("note/{}/rc/{}", n, m.index), held, unit32(m.data), out);
      return;
    case K::assignable_per_note:
      state(fmt::format("note/{}/ac/{}", n, m.index), held, unit32(m.data), out);
      return;
    case K::per_note_management:
      if (m.detach) out.push_back(step_at(prefix_, fmt::format("note/{}/detach", n), 1));
      // A reset clears the note's controllers and bend from both maps but leaves its pressure. No
      // zeros are sent for them; the reset mark is what tells the listener. The next value of each
      // is sent even if it equals the one before the reset.
      if (m.reset) {
        for (const std::string& head : {fmt::format("note/{}/rc/", n), fmt::format("note/{}/ac/", n),
                                       fmt::format("note/{}/bend", n)}) {
          auto drop = [&](auto& map) {
            for (auto it = map.lower_bound(head); it != map.end() && it->first.starts_with(head);) it = map.erase(it);
          };
          drop(held_);
          drop(last_);
        }
        out.push_back(step_at(prefix_, fmt::format("note/{}/reset", n), 1));
      }
      return;
    case K::control_change:
      state(fmt::format("cc/{}", m.note), true, unit32(m.data), out);
      return;
    case K::registered:
      // Bank and index are joined into one number as Interp joins its two halves, so bank 1 index
      // 5 is "rpn/133" from either kind of input and each record can forget the other's value.
      state(fmt::format("rpn/{}", m.note * 128 + m.index), true, unit32(m.data), out);
      return;
    case K::assignable:
      state(fmt::format("nrpn/{}", m.note * 128 + m.index), true, unit32(m.data), out);
      return;
    case K::relative_registered:
      // The data is read as signed, so 0xFFFFFFFF is a step of -1. The absolute value held for the
      // parameter is not moved by it.
      out.push_back(step_at(prefix_, fmt::format("rpn/{}/step", m.note * 128 + m.index), static_cast<std::int32_t>(m.data)));
      return;
    case K::relative_assignable:
      out.push_back(step_at(prefix_, fmt::format("nrpn/{}/step", m.note * 128 + m.index), static_cast<std::int32_t>(m.data)));
      return;
    case K::program_change: {
      // The bank bytes count as zero when the message marks them invalid, so leftovers in them do
      // not make the same program look new. With a valid bank, the same program in another bank is
      // a change, and the bank follows as a second argument: 1 and 2 give 130.
      auto identity = std::tuple(m.program, m.bank_valid, m.bank_valid ? m.bank_msb : std::uint8_t{0},
                                 m.bank_valid ? m.bank_lsb : std::uint8_t{0});
      if (program_ == identity) return;
      program_ = identity;
      Message p(prefix_ + "program", {ovanti_osc::types::Value(static_cast<std::int32_t>(m.program))});
      if (m.bank_valid) p.args.emplace_back(static_cast<std::int32_t>(m.bank_msb * 128 + m.bank_lsb));
      out.push_back(std::move(p));
      return;
    }
    case K::channel_pressure:
      state("pressure", false, unit32(m.data), out);
      return;
    case K::pitch_bend:
      state("bend", false, bipolar(m.data), out);
      return;
    case K::per_note_pitch_bend:
      state(fmt::format("note/{}/bend", n), held, bipolar(m.data), out);
      return;
  }
}

// ---- Interp ------------------------------------------------------------------

bool Interp::take(const config::DeviceOptions& options, std::uint8_t controller, std::uint8_t value, Engine& engine,
                  const std::string& prefix, Out& out) {
  // True tells the caller that the controller was used up here and must not be sent as a plain
  // "cc" value as well.
  if (options.nrpn) {
    auto select = [&](Kind kind, std::uint8_t* pair, bool msb) {
      // The halves arrive one at a time and the number is remade after each from the stored other
      // half: 99 with value 1, then 98 with value 5, selects 1 * 128 + 5 = 133.
      pair[msb ? 0 : 1] = value;
      parameter_ = static_cast<std::uint16_t>(pair[0] * 128 + pair[1]);
      kind_ = kind;
      // Both halves at 127 is the MIDI null parameter: it deselects, and data entry after it is no
      // longer taken as a parameter value.
      if (kind == Kind::rpn && parameter_ == 16383) kind_ = Kind::none;
    };
    switch (controller) {
      case 99:
      case 98:
        select(Kind::nrpn, nrpn_, controller == 99);
        return true;
      case 101:
      case 100:
        select(Kind::rpn, rpn_, controller == 101);
        return true;
      default:
        break;
    }
    if (kind_ != Kind::none && (controller == 6 || controller == 38 || controller == 96 || controller == 97)) {
      const bool seven = options.nrpn_bits == 7;
      const std::uint16_t max = seven ? 127 : 16383;
      // A parameter not met before starts at 0, so a first increment brings it to 1.
      std::uint16_t& current = current_[{kind_, parameter_}];
      const char* family = kind_ == Kind::nrpn ? "nrpn" : "rpn";
      std::uint16_t next = current;
      if (controller == 6) {
        // In 14 bits the coarse byte clears the fine one, and controller 38 then fills it in: 64
        // gives 8192, then 10 gives 8202. Both values are sent. In 7-bit mode the fine byte is
        // swallowed.
        next = seven ? value : static_cast<std::uint16_t>(value * 128);
      } else if (controller == 38) {
        if (seven) return true;
        next = static_cast<std::uint16_t>((current & ~0x7F) + value);
      } else {
        const bool up = controller == 96;
        // The step is sent even when the value is already at its end and cannot move; Engine::set
        // then sees no change and stays silent. The data byte of 96 and 97 is not used: each
        // message counts as one.
        out.push_back(step_at(prefix, fmt::format("{}/{}/step", family, parameter_), up ? 1 : -1));
        next = up ? static_cast<std::uint16_t>(std::min<int>(max, current + 1))
                  : static_cast<std::uint16_t>(current == 0 ? 0 : current - 1);
      }
      next = std::min(next, max);
      current = next;
      engine.set(fmt::format("{}/{}", family, parameter_),
                 unit32(scale_up(next, seven ? 7 : 14, 32)), out);
      return true;
    }
  }
  if (options.relative &&
      std::find(options.relative->cc.begin(), options.relative->cc.end(), controller) != options.relative->cc.end()) {
    // The modes read the same byte differently. 127 is -1 in twos; 65 is +1 in offset, -1 in sign
    // and +1 in sign_inverted.
    const int v = value & 0x7F;
    int step = 0;
    switch (options.relative->mode) {
      case config::RelativeMode::twos:
        step = v < 64 ? v : v - 128;
        break;
      case config::RelativeMode::offset:
        step = v - 64;
        break;
      case config::RelativeMode::sign:
        step = v < 64 ? v : -(v - 64);
        break;
      case config::RelativeMode::sign_inverted:
        step = v < 64 ? -v : v - 64;
        break;
    }
    // A step of zero sends nothing, yet the controller is still used up, so it does not appear as
    // an absolute value.
    if (step != 0) out.push_back(step_at(prefix, fmt::format("cc/{}/step", controller), step));
    return true;
  }
  return false;
}

// ---- Devices -----------------------------------------------------------------

Devices::Devices(std::vector<config::DeviceOptions> options, std::uint64_t interval_us)
    : options_(std::move(options)), interval_(std::max<std::uint64_t>(interval_us, 1)), next_(interval_) {}

// The same name and ordinal find the same slot again, with its name and state. Slots are only
// appended in these methods, which keeps the returned index valid. The ordinal tells apart ports
// that share a name.
std::size_t Devices::port(std::string_view name, std::size_t ordinal) {
  std::string key = fmt::format("{}#{}", name, ordinal);
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].key == key) return i;
  Port p;
  for (const config::DeviceOptions& o : options_) {
    // The first entry that matches wins, so a "*" entry hides those after it. With no match the
    // port keeps default options.
    if (o.port == "*" || ovanti_midi::name_matches(name, o.port)) {
      p.options = o;
      break;
    }
  }
  p.name = p.options.name ? names_.pin(key, *p.options.name) : names_.name(key, name);
  p.key = std::move(key);
  if (p.options.ump) p.up.emplace();
  slots_.push_back(std::move(p));
  return slots_.size() - 1;
}

std::size_t Devices::recorded(std::string_view device, const std::optional<std::string>& port) {
  // Live keys end in a number, so "#take" keeps a recording apart from a live port of the same
  // name, with its own slot and state.
  std::string key = fmt::format("{}#take", device);
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].key == key) return i;
  Port p;
  for (const config::DeviceOptions& o : options_) {
    // With the recorded port known, options are chosen as for a live one; otherwise the device
    // name has to do.
    const bool applies = port ? (o.port == "*" || ovanti_midi::name_matches(*port, o.port)) : applies_to_device(o, device);
    if (applies) {
      p.options = o;
      break;
    }
  }
  p.name = names_.pin(key, device);
  p.key = std::move(key);
  // Set directly instead of through set_open, so no message goes out here; the next refresh in
  // poll announces it.
  p.open = true;
  if (p.options.ump) p.up.emplace();
  slots_.push_back(std::move(p));
  return slots_.size() - 1;
}

// The list is the whole set of open slots: any slot missing from it is closed. Only slots whose
// state changes send a message.
void Devices::set_open(std::span<const std::size_t> open, Out& out) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const bool now = std::find(open.begin(), open.end(), i) != open.end();
    if (slots_[i].open == now) continue;
    slots_[i].open = now;
    out.push_back(active(i));
  }
}

void Devices::forget(std::size_t slot) {
  if (slot >= slots_.size()) return;
  // Drops the notes and values of every channel without sending any releases, so refresh stops
  // repeating them. The slot, its name and its open state remain.
  slots_[slot].channels.clear();
  if (slots_[slot].up) slots_[slot].up.emplace();
}

Message Devices::active(std::size_t slot) const {
  const Port& p = slots_.at(slot);
  return Message(fmt::format("/zelmor/local/midi/{}/active", p.name), {ovanti_osc::types::Value(p.open ? 1.0f : 0.0f)});
}

// Channels are made on their first message, so refresh covers only those that were used. Keys
// count from 0 and addresses from 1. The Chan sits behind a pointer, so it stays where it is when
// the map changes.
Chan& Devices::chan(Port& port, std::uint8_t key) {
  auto it = port.channels.find(key);
  if (it == port.channels.end())
    it = port.channels
             .emplace(key, std::make_unique<Chan>(fmt::format("/zelmor/local/midi/{}/{}/", port.name, key + 1)))
             .first;
  return *it->second;
}

void Devices::apply_at(std::size_t slot, std::uint8_t key, const MidiMessage& message, Out& out) {
  if (slot >= slots_.size()) return;
  Port& port = slots_[slot];
  Chan& c = chan(port, key);
  // The caller's list may already hold messages, so only those added from this index on are
  // checked below.
  const std::size_t before = out.size();
  const auto* cc = std::get_if<mm::ControlChange>(&message.kind);
  // Only control changes are offered to Interp; whatever it does not take goes to the engine as it
  // is.
  if (!cc || !c.interp.take(port.options, cc->controller, cc->value, c.engine, c.prefix, out))
    c.engine.apply(message, out);
  // Each address just sent is now newest on this side, so Hi must drop its own value for it or the
  // next refresh would send both.
  for (std::size_t i = before; i < out.size(); ++i) {
    const std::string& a = out[i].address;
    if (a.starts_with(c.prefix)) c.hi.forget(std::string_view(a).substr(c.prefix.size()));
  }
}

void Devices::apply2(std::size_t slot, const ump::Voice2& message, Out& out) {
  if (slot >= slots_.size()) return;
  // Sixteen channels to a group: group 1, channel 2 is key 18 and appears as 19 in the address.
  // Group 0 shares its keys with plain channel numbers.
  Chan& c = chan(slots_[slot], static_cast<std::uint8_t>(message.group * 16 + message.channel));
  const std::size_t before = out.size();
  c.hi.apply(message, out);
  for (std::size_t i = before; i < out.size(); ++i) {
    const std::string& a = out[i].address;
    if (a.starts_with(c.prefix)) c.engine.forget(std::string_view(a).substr(c.prefix.size()));
  }
}

void Devices::poll(std::uint64_t now_us, Out& out) {
  if (now_us < next_) return;
  // Counted from now and not from the missed time, so a late call causes one refresh and not a
  // burst to catch up.
  next_ = now_us + interval_;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    // Sent for closed slots too, and their channels are refreshed as well until forget clears
    // them.
    out.push_back(active(i));
    for (const auto& [key, c] : slots_[i].channels) {
      c->engine.refresh(out);
      c->hi.refresh(out);
    }
  }
}

std::string raw_address(std::string_view device) {
  return fmt::format("/zelmor/local/midi/{}/raw", device);
}

std::string ump_address(std::string_view device) {
  return fmt::format("/zelmor/local/midi/{}/ump", device);
}

Message ump_message(std::string address, const ump::Ump& packet) {
  ovanti_osc::types::Bytes bytes;
  // The longest UMP is four 32-bit words, so 16 bytes hold any packet.
  bytes.reserve(16);
  packet.append_bytes(bytes);
  return Message(std::move(address), {ovanti_osc::types::Value(std::move(bytes))});
}

}  // namespace zelmor::midi
