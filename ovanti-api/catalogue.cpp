#include "ovanti-api/catalogue.hpp"
#include "ovanti-api/carried.hpp"

#include <algorithm>

namespace ovanti_api {

std::string methods_text(const ServiceMeta& service, std::span<const bool> carried) {
  constexpr std::size_t name_width = 22;
  std::string out;
  for (const MethodMeta& m : service.tools()) {
    out += m.name;
    if (m.name.size() < name_width) out.append(name_width - m.name.size(), ' ');
    out += ' ';
    const auto index = static_cast<std::size_t>(&m - service.methods.data());
    if (index < carried.size() && !carried[index]) {
      out += kNotCarried;
      out += ' ';
    }
    std::string_view summary = m.description.substr(0, m.description.find(". "));
    std::string line(summary);
    std::ranges::replace(line, '\n', ' ');
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace ovanti_api
