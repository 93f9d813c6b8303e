// The first of several candidate paths that exists: how a library the hub
// loads at run time is looked for, with every place looked at kept for the
// words that say it is missing.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovanti_base {

struct FirstFound {
  std::optional<std::string> found;
  // Every candidate tried, in order; empty once one is found.
  std::vector<std::string> looked;
};

// The first candidate whose metadata reads (links followed) wins; nothing
// else about the file is tested.
inline FirstFound first_found(std::vector<std::string> candidates) {
  FirstFound search;
  for (std::string& path : candidates) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      search.found = std::move(path);
      search.looked.clear();
      return search;
    }
    search.looked.push_back(std::move(path));
  }
  return search;
}

}  // namespace ovanti_base
