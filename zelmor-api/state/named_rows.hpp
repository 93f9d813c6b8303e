// Whether rows can be patched one by one under their names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zelmor_api::state {

// Whether each row's name can stand for it in a path: none holds a '/' and
// no two are the same.
template <class T>
bool names_fit(const std::vector<T>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].name.find('/') != std::string::npos) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (rows[j].name == rows[i].name) return false;
  }
  return true;
}

}  // namespace zelmor_api::state
