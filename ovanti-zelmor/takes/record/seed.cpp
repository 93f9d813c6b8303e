/*
 * Files incoming MIDI messages per device under a key naming the state they set, so a newer
 * message replaces the older one and a note off removes what its note had. unit() numbers messages
 * from a counter shared by the devices, then routes them by form: raw bytes pass the device's
 * splitter into midi1(), while packets are decoded first and MIDI 1 voice packets join the same
 * path. Data entry goes on to data(), which files it with a copy of its selection. seed() reads
 * both maps and uses the numbers to put the messages of different devices into one order.
 */
#include "ovanti-zelmor/takes/record/seed.hpp"

#include <algorithm>

#include "ovanti-zelmor/midi/ump/ump.hpp"

namespace zelmor::takes {
namespace {

using ovanti_osc::types::Bytes;
using OscKind = ovanti_osc::types::Kind;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;

// Controllers of parameter selection and data entry.
constexpr std::uint8_t kDataMsb = 6, kDataLsb = 38, kIncrement = 96, kDecrement = 97;
// These four are kept as plain controllers under kind 0, where data() looks them up.
constexpr std::uint8_t kNrpnLsb = 98, kNrpnMsb = 99, kRpnLsb = 100, kRpnMsb = 101;

}  // namespace

void Seeds::Device::set(const Key& key, std::uint64_t sequence, bool ump, std::span<const std::uint8_t> bytes) {
  latest.insert_or_assign(key, Kept{sequence, ump, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

// The kind range lets one call clear a note and what hangs on it: 1 to 2 for MIDI 1 notes and
// their pressure, 11 to 15 for MIDI 2. The extra field is not compared, so per-note controllers go
// whatever their index.
void Seeds::Device::forget_note(std::uint8_t first_kind, std::uint8_t last_kind, std::uint8_t group,
                                std::uint8_t channel, std::uint8_t note) {
  std::erase_if(latest, [&](const auto& entry) {
    const auto& [kind, g, c, index, extra] = entry.first;
    return kind >= first_kind && kind <= last_kind && g == group && c == channel && index == note;
  });
}

// The key comes from the message bytes but keep is what gets stored, so a MIDI 1 voice packet is
// handed out again as a packet.
void Seeds::Device::midi1(std::span<const std::uint8_t> m, std::uint8_t group, std::uint64_t sequence, bool ump,
                          std::span<const std::uint8_t> keep) {
  // A leading data byte or a system message (0xF0 and up) sets no channel state.
  if (m.empty() || m[0] < 0x80 || m[0] >= 0xF0) return;
  const std::uint8_t channel = m[0] & 0x0F;
  const std::uint8_t second = m.size() > 1 ? m[1] : 0;
  auto key = [&](std::uint8_t kind, std::uint16_t index) { return Key{kind, group, channel, index, 0}; };
  switch (m[0] >> 4) {
    case 0x8: forget_note(1, 2, group, channel, second); break;
    case 0x9:
      // A MIDI 1 note on with velocity 0 is a note off: 90 3C 00 forgets note 60.
      if (m.size() < 3 || m[2] == 0) {
        forget_note(1, 2, group, channel, second);
      } else {
        set(key(1, second), sequence, ump, keep);
      }
      break;
    case 0xA: set(key(2, second), sequence, ump, keep); break;
    case 0xB:
      // A relative step does not tell the value it arrives at, so it cannot stand for the state.
      if (second == kIncrement || second == kDecrement) break;
      if (second == kDataMsb || second == kDataLsb) {
        // Extra 0 and 1 give the two halves of a value separate keys, so the fine byte does not
        // overwrite the coarse one.
        data(group, channel, second == kDataMsb ? 0 : 1, sequence, ump, keep);
      } else {
        set(key(0, second), sequence, ump, keep);
      }
      break;
    case 0xC: set(key(3, 0), sequence, ump, keep); break;
    case 0xD: set(key(4, 0), sequence, ump, keep); break;
    case 0xE: set(key(5, 0), sequence, ump, keep); break;
    default: break;
  }
}

void Seeds::Device::data(std::uint8_t group, std::uint8_t channel, std::uint8_t extra, std::uint64_t sequence,
                         bool ump, std::span<const std::uint8_t> keep) {
  auto controller = [&](std::uint8_t number) -> const Kept* {
    auto it = latest.find(Key{0, group, channel, number, 0});
    return it == latest.end() ? nullptr : &it->second;
  };
  struct Chosen {
    const Kept* msb;
    const Kept* lsb;
    bool rpn;
    std::uint64_t age;
  };
  auto selection = [&](std::uint8_t msb_number, std::uint8_t lsb_number, bool rpn) -> std::optional<Chosen> {
    const Kept* msb = controller(msb_number);
    if (!msb) return std::nullopt;
    const Kept* lsb = controller(lsb_number);
    // The later of the two messages dates the pair, so a change to either half makes it the newer
    // selection.
    return Chosen{msb, lsb, rpn, std::max(msb->sequence, lsb ? lsb->sequence : 0)};
  };
  const auto nrpn = selection(kNrpnMsb, kNrpnLsb, false);
  const auto rpn = selection(kRpnMsb, kRpnLsb, true);
  std::optional<Chosen> chosen;
  if (nrpn && rpn) {
    // RPN and NRPN share the data entry controllers, so the one selected last gets the value.
    chosen = nrpn->age > rpn->age ? nrpn : rpn;
  } else {
    chosen = nrpn ? nrpn : rpn;
  }
  if (!chosen) return;
  // The value is the last byte in both forms: B0 63 01 and the packet 20 B0 63 01 both give 1.
  const std::uint8_t msb = chosen->msb->bytes.empty() ? 0 : chosen->msb->bytes.back();
  const std::uint8_t lsb = chosen->lsb && !chosen->lsb->bytes.empty() ? chosen->lsb->bytes.back() : 0;
  // 127/127 is MIDI's null parameter, so data entry after it belongs to no parameter.
  if (msb == 127 && lsb == 127) return;
  // Two 7-bit halves reach 16383 at most, so adding 16384 keeps RPNs apart: NRPN 1/8 is 136, RPN
  // 0/1 is 16385.
  const auto index = static_cast<std::uint16_t>(msb * 128 + lsb + (chosen->rpn ? 16384 : 0));
  const Key key{6, group, channel, index, extra};
  // Copied, because the next selection overwrites these controllers in latest while this value
  // still needs its own.
  std::vector<Selection> selecting{{chosen->msb->ump, chosen->msb->bytes}};
  if (chosen->lsb) selecting.push_back({chosen->lsb->ump, chosen->lsb->bytes});
  set(key, sequence, ump, keep);
  selections.insert_or_assign(key, std::move(selecting));
}

bool Seeds::unit(std::string_view name, bool ump, const Message& message, const Origin& origin) {
  if (message.args.empty() || message.args.front().kind() != OscKind::Blob) return false;
  const std::uint64_t s = ++sequence_;
  auto found = devices_.find(name);
  if (found == devices_.end()) found = devices_.emplace(std::string(name), Device{}).first;
  Device& device = found->second;
  // The newest blob's origin goes out with everything seed() sends for the device, older state
  // included.
  device.origin = origin;
  const Bytes& blob = std::get<Bytes>(message.args.front());
  if (ump) {
    if (device.has_midi1) return false;
    std::vector<std::uint32_t> words;
    // Words are big-endian: 20 90 3C 64 becomes 0x20903C64. One to three leftover bytes are
    // dropped.
    for (std::size_t i = 0; i + 4 <= blob.size(); i += 4)
      words.push_back(std::uint32_t{blob[i]} << 24 | std::uint32_t{blob[i + 1]} << 16 |
                      std::uint32_t{blob[i + 2]} << 8 | blob[i + 3]);
    // The top four bits of the first word give the packet's length in words. A misfit changes no
    // state but still returns true.
    if (words.empty() || words.size() != ump::words_of(static_cast<std::uint8_t>(words[0] >> 28))) return true;
    const auto packet = ump::decode(words);
    if (!packet) return true;
    if (const auto* m1 = std::get_if<ump::Voice1>(&*packet)) {
      const std::uint8_t bytes[] = {m1->status, m1->data1, m1->data2};
      device.midi1(bytes, m1->group, s, true, blob);
    } else if (const auto* m2 = std::get_if<ump::Voice2>(&*packet)) {
      using K = ump::Voice2::Kind;
      auto key = [&](std::uint8_t kind, std::uint16_t index, std::uint8_t extra = 0) {
        return Key{kind, m2->group, m2->channel, index, extra};
      };
      // The packet carries its parameter number itself, so no earlier selection is looked up: 1
      // and 8 give 136.
      const auto parameter = static_cast<std::uint16_t>(m2->note * 128 + m2->index);
      switch (m2->kind) {
        case K::note_off: device.forget_note(11, 15, m2->group, m2->channel, m2->note); break;
        case K::per_note_management:
        case K::relative_registered:
        case K::relative_assignable: break;
        case K::control_change: device.set(key(10, m2->note), s, true, blob); break;
        // Velocity 0 is a real note on in MIDI 2, hence no test for it as in midi1().
        case K::note_on: device.set(key(11, m2->note), s, true, blob); break;
        case K::poly_pressure: device.set(key(12, m2->note), s, true, blob); break;
        case K::registered_per_note: device.set(key(13, m2->note, m2->index), s, true, blob); break;
        case K::assignable_per_note: device.set(key(14, m2->note, m2->index), s, true, blob); break;
        case K::per_note_pitch_bend: device.set(key(15, m2->note), s, true, blob); break;
        case K::registered: device.set(key(16, parameter), s, true, blob); break;
        case K::assignable: device.set(key(17, parameter), s, true, blob); break;
        case K::program_change: device.set(key(18, 0), s, true, blob); break;
        case K::channel_pressure: device.set(key(19, 0), s, true, blob); break;
        case K::pitch_bend: device.set(key(20, 0), s, true, blob); break;
      }
    }
    return true;
  }
  device.has_midi1 = true;
  std::uint64_t i = 0;
  // Messages of one blob take consecutive numbers to keep their order: with s = 10, three messages
  // get 10, 11 and 12, and sequence_ ends at 12.
  device.splitter.feed(blob, [&](const ovanti_midi::wire::Unit& unit) {
    if (unit.message.empty()) return;
    device.midi1(unit.message, 0, s + i, false, unit.message);
    ++i;
  });
  if (i > 0) sequence_ = s + i - 1;
  return true;
}

std::vector<std::pair<Origin, Message>> Seeds::seed() const {
  struct Item {
    const std::string* device;
    const Device* owner;
    std::uint64_t sequence;
    int group;
    bool ump;
    const std::vector<std::uint8_t>* bytes;
  };
  std::vector<Item> items;
  for (const auto& [name, device] : devices_) {
    for (const auto& [key, kept] : device.latest) {
      if (std::get<0>(key) == 6) {
        // Selections go in ahead of their value and under its sequence; the sort must be stable to
        // keep them so.
        if (auto sel = device.selections.find(key); sel != device.selections.end())
          for (const Selection& s : sel->second) items.push_back({&name, &device, kept.sequence, 0, s.ump, &s.bytes});
        items.push_back({&name, &device, kept.sequence, 0, kept.ump, &kept.bytes});
      } else {
        items.push_back({&name, &device, kept.sequence, 1, kept.ump, &kept.bytes});
      }
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    // Parameters come first because their selections change controllers 98 to 101. The latest of
    // those controllers are in group 1 too, so the selection really in force is sent afterwards
    // and holds.
    return std::pair(a.group, a.sequence) < std::pair(b.group, b.sequence);
  });
  std::vector<std::pair<Origin, Message>> out;
  out.reserve(items.size());
  for (const Item& item : items) {
    std::string address = "/zelmor/local/midi/" + *item.device + (item.ump ? "/ump" : "/raw");
    out.emplace_back(item.owner->origin, Message(std::move(address), {Value(Bytes(*item.bytes))}));
  }
  return out;
}

}  // namespace zelmor::takes
