#include "ovanti-zelmor/setup/shaders/edit.hpp"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "ovanti-base/file.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::shaders::edit {

std::expected<std::string, std::string> copy_named(const Path& source, const Path& folder) {
  auto bytes = ovanti_base::read_all(source);
  if (!bytes)
    return std::unexpected(fmt::format("can't read {}: {}", source.string(), bytes.error().to_string()));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("can't make {}: {}", folder.string(), ec.message()));
  std::string stem = source.stem().string();
  if (stem.empty() || !ovanti_base::utf8::valid(stem)) stem = "file";
  std::string ending = source.extension().string();
  if (!ovanti_base::utf8::valid(ending)) ending.clear();
  for (std::uint64_t n = 1;; ++n) {
    const std::string name = n == 1 ? stem + ending : fmt::format("{}-{}{}", stem, n, ending);
    const Path candidate = folder / name;
    if (std::filesystem::exists(candidate, ec)) {
      if (auto there = ovanti_base::read_all(candidate); there && *there == *bytes) return name;
      continue;
    }
    // written beside and renamed in: a failed copy leaves no partial file
    if (auto ok = save::write_atomic(candidate, *bytes); !ok)
      return std::unexpected(fmt::format("can't copy {} to {}: {}", source.string(), candidate.string(),
                                         ok.error().to_string()));
    return name;
  }
}

std::expected<std::string, std::string> copy_into(const Path& source, const Path& root,
                                                  const std::string& sub) {
  auto name = copy_named(source, root / sub);
  if (!name) return std::unexpected(name.error());
  return sub + "/" + *name;
}

}  // namespace zelmor::shaders::edit
