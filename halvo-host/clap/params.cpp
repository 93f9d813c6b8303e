#include "halvo-host/clap/params.hpp"

#include <cstring>

#include "halvo-host/clap/events.hpp"
#include "halvo-host/clap/output.hpp"
#include "ovanti-base/utf8.hpp"

namespace halvo_host::clap::params {

namespace {

const clap_plugin_params_t* ext(const ClapPlugin& plugin) {
  return plugin.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
}

std::string text_of(const char* s, std::size_t capacity) {
  return ovanti_base::utf8::lossy(std::string_view(s, strnlen(s, capacity)));
}

}  // namespace

std::vector<halvo_host::host::ParamInfo> list(const ClapPlugin& plugin) {
  std::vector<halvo_host::host::ParamInfo> out;
  const auto* p = ext(plugin);
  if (p == nullptr || p->count == nullptr || p->get_info == nullptr) return out;
  const std::uint32_t n = p->count(plugin.raw());
  for (std::uint32_t i = 0; i < n; ++i) {
    clap_param_info_t info{};
    if (!p->get_info(plugin.raw(), i, &info)) continue;
    halvo_host::host::ParamInfo pi;
    pi.id = info.id;
    pi.name = text_of(info.name, sizeof info.name);
    pi.module = text_of(info.module, sizeof info.module);
    pi.min = info.min_value;
    pi.max = info.max_value;
    pi.default_value = info.default_value;
    pi.stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
    pi.read_only = (info.flags & CLAP_PARAM_IS_READONLY) != 0;
    pi.hidden = (info.flags & CLAP_PARAM_IS_HIDDEN) != 0;
    pi.bypass = (info.flags & CLAP_PARAM_IS_BYPASS) != 0;
    pi.automatable = (info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0;
    pi.modulatable = (info.flags & CLAP_PARAM_IS_MODULATABLE) != 0;
    out.push_back(std::move(pi));
  }
  return out;
}

std::optional<double> value(const ClapPlugin& plugin, std::uint32_t id) {
  const auto* p = ext(plugin);
  if (p == nullptr || p->get_value == nullptr || id == CLAP_INVALID_ID) return std::nullopt;
  double v = 0;
  if (!p->get_value(plugin.raw(), id, &v)) return std::nullopt;
  return v;
}

std::optional<std::string> value_to_text(const ClapPlugin& plugin, std::uint32_t id, double value) {
  const auto* p = ext(plugin);
  if (p == nullptr || p->value_to_text == nullptr) return std::nullopt;
  char buffer[256] = {};
  if (!p->value_to_text(plugin.raw(), id, value, buffer, sizeof buffer)) return std::nullopt;
  buffer[sizeof buffer - 1] = '\0';  // a plug-in that fills it whole is cut, not read past
  return text_of(buffer, sizeof buffer);
}

std::optional<double> text_to_value(const ClapPlugin& plugin, std::uint32_t id, std::string_view text) {
  const auto* p = ext(plugin);
  if (p == nullptr || p->text_to_value == nullptr || text.find('\0') != std::string_view::npos)
    return std::nullopt;
  const std::string z(text);
  double v = 0;
  if (!p->text_to_value(plugin.raw(), id, z.c_str(), &v)) return std::nullopt;
  return v;
}

bool flush_inactive(ClapPlugin& plugin, std::optional<halvo_host::host::ParamChange> change,
                    notice::Pending& pending) {
  const auto* p = ext(plugin);
  if (p == nullptr || plugin.active.load(std::memory_order_acquire)) return false;
  if (p->flush == nullptr) return true;
  events::InputEvents in(sizeof(clap_event_param_value_t), 1);
  if (change && change->id != CLAP_INVALID_ID) {
    in.push(clap_event_param_value_t{clap_event_header_t{sizeof(clap_event_param_value_t), 0,
                                                         CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0},
                                     change->id, nullptr, -1, -1, -1, -1, change->value});
  }
  output::PendingWriter out(&pending);
  p->flush(plugin.raw(), in.list(), out.events());
  return true;
}

}  // namespace halvo_host::clap::params
