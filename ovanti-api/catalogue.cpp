#include "ovanti-api/catalogue.hpp"

#include <algorithm>

namespace ovanti_api {

std::string methods_text(const ServiceMeta& service) {
  constexpr std::size_t name_width = 22;
  std::string out;
  for (const MethodMeta& m : service.tools()) {
    out += m.name;
    if (m.name.size() < name_width) out.append(name_width - m.name.size(), ' ');
    out += ' ';
    std::string_view summary = m.description.substr(0, m.description.find(". "));
    std::string line(summary);
    std::ranges::replace(line, '\n', ' ');
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace ovanti_api
