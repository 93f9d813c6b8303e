#include "ovanti-zelmor/takes/record/derive.hpp"

#include <algorithm>

#include "ovanti-zelmor/midi/devices/input.hpp"
#include "ovanti-zelmor/osc/addr/addr.hpp"
#include "ovanti-zelmor/setup/layers/library.hpp"
#include "ovanti-zelmor/takes/record/recorder.hpp"

namespace zelmor::takes {
namespace derive {
namespace {

using ovanti_osc::types::Value;

void poll_until(Midi& midi, const Met& met, std::uint64_t before, std::vector<Event>& list) {
  std::vector<Message> polled;
  for (std::uint64_t due = midi.due(); due < before;) {
    polled.clear();
    midi.poll(due, polled);
    for (Message& m : polled) push(list, met, due, std::move(m));
    const std::uint64_t next = midi.due();
    if (next <= due) break;  // the due time no longer moves on
    due = next;
  }
}

// The live input's feeding, on recorded bytes and take time.
class Rederived final : public Midi {
 public:
  explicit Rederived(const config::MidiConfig& config)
      : r_(config.device, std::max<std::uint64_t>(config.refresh_ms, 1) * 1000) {}
  std::uint32_t recorded(std::string_view device, const std::optional<std::string>& port) override {
    return static_cast<std::uint32_t>(r_.devices.recorded(device, port));
  }
  void feed(std::uint32_t slot, std::span<const std::uint8_t> bytes, std::vector<Message>& out) override {
    r_.streams.feed(slot, bytes, r_.devices, out);
  }
  void ump(std::uint32_t slot, std::span<const std::uint8_t> words, std::vector<Message>& out) override {
    for (Message& m : r_.ump(slot, words)) out.push_back(std::move(m));
  }
  std::uint64_t due() const override { return r_.devices.next(); }
  void poll(std::uint64_t t_us, std::vector<Message>& out) override { r_.devices.poll(t_us, out); }

 private:
  midi::Rederive r_;
};

}  // namespace

std::unique_ptr<Midi> midi_layer(const config::MidiConfig& midi) {
  return std::make_unique<Rederived>(midi);
}

void push(std::vector<Event>& list, const Met& met, std::uint64_t t_us, Message message) {
  constexpr std::string_view prefix = "/zelmor/local/midi/";
  std::string_view a = message.address;
  if (!a.starts_with(prefix)) return;
  std::string_view rest = a.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return;
  auto device = met.find(rest.substr(0, slash));
  if (device == met.end()) return;
  list.push_back(Event{std::move(message), t_us, device->second.second});
}

std::vector<Event> events(const Take& take, Midi* midi) {
  std::vector<Event> list;
  list.reserve(take.events.size() * 2);
  Met met;
  bool midi_started = false;
  std::vector<Message> derived;
  for (const Event& e : take.events) {
    const std::string& a = e.message.address;
    std::optional<MidiUnit> unit = midi_unit(a);
    if (!unit || unit->device.empty()) {
      if (!a.starts_with("/zelmor/") || addr::is_canonical(a) || a.starts_with("/zelmor/action/") ||
          a.starts_with("/zelmor/hub/")) {
        list.push_back(e);
      } else if (auto twin = addr::twin(a)) {
        Event moved = e;
        moved.message.address = std::move(*twin);
        list.push_back(std::move(moved));
      }
      continue;
    }
    if (e.message.args.empty() || e.message.args.front().kind() != ovanti_osc::types::Kind::Blob) continue;
    if (midi == nullptr) continue;
    midi_started = true;
    poll_until(*midi, met, e.t_us, list);
    auto device = met.find(unit->device);
    if (device == met.end()) {
      std::optional<std::string> port;
      if (auto p = take.ports.find(e.origin); p != take.ports.end()) port = p->second;
      device = met.emplace(unit->device, std::pair(midi->recorded(unit->device, port), e.origin)).first;
    }
    const auto& blob = std::get<ovanti_osc::types::Bytes>(e.message.args.front());
    derived.clear();
    if (unit->ump)
      midi->ump(device->second.first, blob, derived);
    else
      midi->feed(device->second.first, blob, derived);
    for (Message& m : derived) list.push_back(Event{std::move(m), e.t_us, e.origin});
  }
  if (midi_started) poll_until(*midi, met, take.meta.duration_us + 1, list);
  std::stable_sort(list.begin(), list.end(), [](const Event& x, const Event& y) { return x.t_us < y.t_us; });
  return list;
}

}  // namespace derive

std::optional<Layered> Layered::of(const Meta& meta) {
  using zelmor_api::layers::Layer;
  const bool switched = std::any_of(meta.switches.begin(), meta.switches.end(), [](const auto& s) {
    return s.layer == Layer::routing || s.layer == Layer::vibe;
  });
  if (!switched) return std::nullopt;
  Layered l;
  l.meta = meta;
  const std::string routing = meta.layers ? meta.layers->routing : std::string();
  std::string vibe = meta.layers ? meta.layers->vibe : std::string();
  if (vibe.empty()) vibe = meta.vibe;
  l.current = {{Layer::routing, routing}, {Layer::vibe, vibe}};
  return l;
}

std::vector<derive::Message> Layered::due(std::uint64_t t_us) {
  std::vector<derive::Message> out;
  for (auto& [layer, sent] : current) {
    std::string now = meta.layer_at(layer, t_us);
    if (now.empty() || now == sent) continue;
    // A take from elsewhere names what it likes: only a plain name becomes an address.
    if (!layers::plain(now)) continue;
    const std::string address = "/zelmor/action/" + std::string(zelmor_api::layers::word(layer)) + "/" + now;
    out.emplace_back(address, std::vector<ovanti_osc::types::Value>{ovanti_osc::types::Value(1.0f)});
    out.emplace_back(address, std::vector<ovanti_osc::types::Value>{ovanti_osc::types::Value(0.0f)});
    sent = std::move(now);
  }
  return out;
}

namespace {

// A layer the take names, when this machine's folder of that layer has it.
bool kept_here(const std::string& name, const std::optional<std::filesystem::path>& folder, const char* file,
               const char* kind) {
  return folder && !name.empty() && layers::plain(name) &&
         layers::Library::folder_with_file(*folder, file, kind).exists(name);
}

}  // namespace

std::optional<std::string> start_in(const Meta& meta, config::LayersConfig& layers,
                                    const std::optional<std::filesystem::path>& routing_folder) {
  const std::string routing = meta.layers ? meta.layers->routing : std::string();
  if (!kept_here(routing, routing_folder, "routing.toml", "routing")) return std::nullopt;
  layers.routing = routing;
  return routing;
}

std::optional<std::string> vibe_in(const Meta& meta, config::LayersConfig& layers,
                                   const std::optional<std::filesystem::path>& vibes_folder) {
  const std::string vibe = meta.layers && !meta.layers->vibe.empty() ? meta.layers->vibe : meta.vibe;
  if (!kept_here(vibe, vibes_folder, "vibe.toml", "vibe")) return std::nullopt;
  layers.vibe = vibe;
  return vibe;
}

}  // namespace zelmor::takes
