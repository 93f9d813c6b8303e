#include "halvo-host/host.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "halvo-host/clap/instance.hpp"
#include "halvo-host/replica.hpp"
#include "halvo-host/vst3/instance.hpp"
#include "ovanti-base/json.hpp"

namespace halvo_host::host {

std::string_view debug_text(PluginFormat f) {
  return f == PluginFormat::Vst3 ? "Vst3" : "Clap";
}

std::string HostError::message() const {
  switch (kind) {
    case Kind::Unsupported:
      return fmt::format("loading {} plugins is not implemented yet", debug_text(format));
    case Kind::Load:
      return "failed to load plugin: " + text;
    case Kind::Preset:
      return "preset error: " + text;
    case Kind::Other:
      break;
  }
  return text;
}

namespace {
nlohmann::ordered_json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

std::expected<std::optional<std::string>, std::string> read_optional(const nlohmann::json& v,
                                                                     std::string_view key) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) {
    return std::unexpected(fmt::format(
        "invalid type for field `{}` of struct PluginDescriptor: expected a string or null", key));
  }
  return v.get<std::string>();
}
}  // namespace

std::string to_json_text(const PluginDescriptor& d) {
  nlohmann::ordered_json j;
  j["id"] = d.id;
  j["name"] = optional_text(d.name);
  j["vendor"] = optional_text(d.vendor);
  j["version"] = optional_text(d.version);
  return j.dump();
}

void to_json(nlohmann::json& j, const PluginDescriptor& d) {
  j = nlohmann::json::parse(to_json_text(d));
}

std::expected<PluginDescriptor, std::string> descriptor_from_json(const nlohmann::json& j) {
  static constexpr std::string_view kKeys[] = {"id", "name", "vendor", "version"};
  const nlohmann::json* fields[4] = {};
  static const nlohmann::json kNull = nullptr;
  if (j.is_array()) {
    if (j.size() != 4) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct PluginDescriptor with 4 elements", j.size()));
    }
    for (int i = 0; i < 4; ++i) fields[i] = &j[i];
  } else if (j.is_object()) {
    for (int i = 0; i < 4; ++i) {
      auto it = j.find(kKeys[i]);
      fields[i] = it == j.end() ? &kNull : &*it;
    }
    if (j.find("id") == j.end())
      return std::unexpected(std::string("missing field `id` of struct PluginDescriptor"));
  } else {
    return std::unexpected(std::string("invalid type: expected struct PluginDescriptor"));
  }
  if (!fields[0]->is_string()) {
    return std::unexpected(
        std::string("invalid type for field `id` of struct PluginDescriptor: expected a string"));
  }
  PluginDescriptor d;
  d.id = fields[0]->get<std::string>();
  std::optional<std::string>* out[3] = {&d.name, &d.vendor, &d.version};
  for (int i = 1; i < 4; ++i) {
    auto v = read_optional(*fields[i], kKeys[i]);
    if (!v) return std::unexpected(v.error());
    *out[i - 1] = std::move(*v);
  }
  return d;
}

Normalizer Normalizer::linear(const std::vector<ParamInfo>& params) {
  std::vector<std::pair<std::uint32_t, Curve>> pairs;
  pairs.reserve(params.size());
  for (const auto& p : params) pairs.emplace_back(p.id, Linear{p.min, p.max});
  return from_pairs(std::move(pairs));
}

Normalizer Normalizer::from_pairs(std::vector<std::pair<std::uint32_t, Curve>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Normalizer n;
  for (auto& [id, curve] : pairs) {
    if (!n.ids.empty() && n.ids.back() == id) continue;
    n.ids.push_back(id);
    n.curves.push_back(std::move(curve));
  }
  return n;
}

namespace {
double clamp01(double x) {
  if (std::isnan(x)) return x;
  return std::clamp(x, 0.0, 1.0);
}

const Curve* find_curve(const Normalizer& n, std::uint32_t id) {
  auto it = std::lower_bound(n.ids.begin(), n.ids.end(), id);
  if (it == n.ids.end() || *it != id) return nullptr;
  return &n.curves[static_cast<std::size_t>(it - n.ids.begin())];
}
}  // namespace

double Normalizer::normalize(std::uint32_t id, double v) const {
  const Curve* c = find_curve(*this, id);
  if (c == nullptr) return clamp01(v);
  if (const auto* lin = std::get_if<Linear>(c)) {
    if (lin->min == lin->max) return 0;
    return clamp01((v - lin->min) / (lin->max - lin->min));
  }
  const auto& t = std::get<Table>(*c).points;
  const bool ascending = t[32] >= t[0];
  // f: how many leading points v lies beyond.
  std::size_t lo = 0, hi = 33;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    const bool beyond = ascending ? v > t[mid] : v < t[mid];
    if (beyond) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const std::size_t f = lo;
  if (f == 0) return 0;
  if (f == 33) return 1;
  double r = static_cast<double>(f - 1) / 32.0;
  if (t[f] != t[f - 1]) r += (v - t[f - 1]) / (t[f] - t[f - 1]) / 32.0;
  return clamp01(r);
}

double Normalizer::denormalize(std::uint32_t id, double x) const {
  const Curve* c = find_curve(*this, id);
  if (c == nullptr) return x;
  if (const auto* lin = std::get_if<Linear>(c)) return lin->min + x * (lin->max - lin->min);
  const auto& t = std::get<Table>(*c).points;
  const double y = 32.0 * x;
  // Whole part at most 31; a NaN or negative x reads the first segment.
  const std::size_t i = y > 0 ? static_cast<std::size_t>(std::min(y, 31.0)) : 0;
  return t[i] + (t[i + 1] - t[i]) * (y - static_cast<double>(i));
}

Status ParamChange::queue(ParamProducer* producer, ParamChange change) {
  if (producer == nullptr)
    return std::unexpected(HostError::load("the parameter ring was taken; push to it instead"));
  if (producer->push(change)) return std::unexpected(HostError::load("parameter ring full"));
  return {};
}

Status PluginInstance::send_param_change(ParamChange change) {
  ParamProducer* p = param_producer();
  if (p == nullptr) return std::unexpected(HostError::load("plugin not activated or param ring unavailable"));
  if (p->push(change)) return std::unexpected(HostError::load("param change ring full: full ring buffer"));
  return {};
}

Status PluginInstance::set_param_normalized(std::uint32_t id, double normalized) {
  const double x = std::isnan(normalized) ? 0.0 : std::clamp(normalized, 0.0, 1.0);
  return set_param(id, normalizer().denormalize(id, x));
}

Normalizer PluginInstance::normalizer() {
  return Normalizer::linear(params());
}

std::vector<PresetInfo> PluginInstance::presets() {
  return {};
}

Status PluginInstance::load_preset(std::string_view) {
  return std::unexpected(HostError::load("plugin does not support program selection"));
}

std::optional<VoiceInfo> PluginInstance::voice_info() {
  return std::nullopt;
}

Result<std::unique_ptr<PluginInstance>> Host::load(const PluginRef& plugin) {
  if (plugin.format == PluginFormat::Vst3) {
    auto made = vst3::instance::Vst3PluginInstance::load(plugin.path, plugin.descriptor.id);
    if (!made) return std::unexpected(std::move(made.error()));
    return std::unique_ptr<PluginInstance>(std::move(*made));
  }
  auto made = clap::instance::ClapPluginInstance::load(plugin.path, plugin.descriptor.id);
  if (!made) return std::unexpected(std::move(made.error()));
  return std::unique_ptr<PluginInstance>(std::move(*made));
}

}  // namespace halvo_host::host
