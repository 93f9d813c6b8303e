#include "halvo-host/catalog.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <system_error>

#include "ovanti-base/json.hpp"
#include "ovanti-base/json_read.hpp"
#include "ovanti-base/text.hpp"

#include "halvo-host/clap/probe.hpp"
#include "halvo-host/log.hpp"
#include "halvo-host/vst3/probe.hpp"
#include "ovanti-base/file.hpp"
#include "ovanti-base/utf8.hpp"

namespace halvo_host::catalog {

namespace fs = std::filesystem;
using host::PluginFormat;
using json = nlohmann::ordered_json;

CatalogPaths CatalogPaths::standard() {
  const auto where = config::config_path();
  const auto settings = where ? config::Config::load_from(*where) : config::Config{};
  CatalogPaths paths;
  paths.clap = config::search_paths_for(settings, PluginFormat::Clap);
  paths.vst3 = config::search_paths_for(settings, PluginFormat::Vst3);
  if (auto dir = config::data_dir()) paths.cache = *dir / "catalog-cache.json";
  return paths;
}

namespace {

bool has_extension(const fs::path& p, PluginFormat format) {
  const std::string ext = p.extension().string();
  const char* want = format == PluginFormat::Clap ? ".clap" : ".vst3";
  return ovanti_base::text::equal_ignoring_ascii_case(ext, want);
}

}  // namespace

void scan_dir(const fs::path& dir, PluginFormat format, int depth, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    if (has_extension(p, format)) {
      out.push_back(p);
      continue;
    }
    std::error_code type_ec;
    if (depth > 0 && it->is_directory(type_ec)) scan_dir(p, format, depth - 1, out);
  }
}

std::optional<std::uint64_t> file_mtime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// ---- the cache file ----

namespace {

json nullable(const std::optional<std::string>& s) {
  return s ? json(*s) : json(nullptr);
}

bool utf8(const std::optional<std::string>& s) {
  return !s || ovanti_base::utf8::valid(*s);
}

std::optional<std::optional<std::string>> optional_text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::nullopt;
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::optional<std::string> cache_text(const CatalogCache& cache) {
  json entries = json::object();
  for (const auto& [path, entry] : cache.entries) {
    const std::string key = path.string();
    if (!ovanti_base::utf8::valid(key) || !utf8(entry.error)) return std::nullopt;
    json descriptors = json::array();
    for (const auto& d : entry.descriptors) {
      if (!utf8(d.id) || !utf8(d.name) || !utf8(d.vendor) || !utf8(d.version)) return std::nullopt;
      descriptors.push_back(json{{"id", d.id},
                                 {"name", nullable(d.name)},
                                 {"vendor", nullable(d.vendor)},
                                 {"version", nullable(d.version)}});
    }
    json e = json{{"mtime", entry.mtime}, {"descriptors", std::move(descriptors)}};
    if (entry.error) e["error"] = *entry.error;
    entries[key] = std::move(e);
  }
  return json{{"entries", std::move(entries)}}.dump();
}

std::optional<CatalogCache> cache_of_text(std::string_view text) {
  const auto read = ovanti_base::read_json(text, ovanti_base::KeysTwice::refused);
  if (!read || !read->is_object()) return std::nullopt;
  const json& root = *read;
  auto entries = root.find("entries");
  if (entries == root.end() || !entries->is_object()) return std::nullopt;

  CatalogCache cache;
  for (const auto& [key, value] : entries->items()) {
    if (!value.is_object()) return std::nullopt;
    auto mtime = value.find("mtime");
    auto descriptors = value.find("descriptors");
    if (mtime == value.end() || !mtime->is_number_unsigned()) return std::nullopt;
    if (descriptors == value.end() || !descriptors->is_array()) return std::nullopt;
    CacheEntry entry;
    entry.mtime = mtime->get<std::uint64_t>();
    for (const auto& d : *descriptors) {
      if (!d.is_object()) return std::nullopt;
      auto id = d.find("id");
      auto name = optional_text(d, "name");
      auto vendor = optional_text(d, "vendor");
      auto version = optional_text(d, "version");
      if (id == d.end() || !id->is_string() || !name || !vendor || !version) return std::nullopt;
      entry.descriptors.push_back({id->get<std::string>(), *name, *vendor, *version});
    }
    if (auto it = value.find("error"); it != value.end()) {
      if (!it->is_string()) return std::nullopt;
      entry.error = it->get<std::string>();
    }
    cache.entries.emplace(fs::path(key), std::move(entry));
  }
  return cache;
}

CatalogCache CatalogCache::load_from(const fs::path& path) {
  auto text = ovanti_base::read_all(path);
  if (!text) return {};
  return cache_of_text(*text).value_or(CatalogCache{});
}

void CatalogCache::save_to(const fs::path& path) const {
  const auto text = cache_text(*this);
  if (!text) return;
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  // Written whole beside its place, then renamed in: a reader never meets
  // half a cache, and of two scans at once the last one's file stands.
  fs::path saving = path;
  saving += ".saving";
  std::FILE* f = std::fopen(saving.c_str(), "wb");
  if (f == nullptr) return;
  const bool written = std::fwrite(text->data(), 1, text->size(), f) == text->size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(saving.c_str(), path.c_str()) != 0) fs::remove(saving, ec);
}

// ---- the catalogue ----

host::Result<std::vector<host::PluginDescriptor>> probe(PluginFormat format, const fs::path& bundle) {
  return format == PluginFormat::Clap ? clap::probe::probe(bundle) : vst3::probe::probe(bundle);
}

std::vector<Probed> probe_here(std::span<const Bundle> bundles) {
  std::vector<Probed> out;
  out.reserve(bundles.size());
  for (const Bundle& b : bundles) out.push_back(probe(b.format, b.path));
  return out;
}

void PluginCatalog::push_failure(PluginFormat format, const fs::path& path, std::string error) {
  log::write(log::Level::warn, "halvo_host::catalog", "skipping plugin bundle {}: {}", path.string(), error);
  failures.push_back(CatalogFailure{path, std::move(error), format});
}

PluginCatalog PluginCatalog::load_or_scan_in(const CatalogPaths& paths, const Prober& prober) {
  const CatalogCache old = paths.cache ? CatalogCache::load_from(*paths.cache) : CatalogCache{};
  CatalogCache fresh;

  std::vector<std::pair<fs::path, PluginFormat>> bundles;
  for (const auto& [dirs, format] :
       {std::pair{&paths.clap, PluginFormat::Clap}, {&paths.vst3, PluginFormat::Vst3}})
    for (const auto& dir : *dirs) {
      std::vector<fs::path> found;
      scan_dir(dir, format, kScanDepth, found);
      for (auto& p : found) bundles.emplace_back(std::move(p), format);
    }

  // Each bundle's time and cache entry first, so that every bundle to be
  // probed goes to the prober at once.
  struct Seen {
    std::optional<std::uint64_t> mtime;
    const CacheEntry* cached = nullptr;
    std::size_t probed = 0;  // its place among the probed, when not cached
  };
  std::vector<Seen> seen;
  std::vector<Bundle> to_probe;
  for (const auto& [path, format] : bundles) {
    Seen s{file_mtime(path)};
    auto cached = old.entries.find(path);
    if (s.mtime && cached != old.entries.end() && cached->second.mtime == *s.mtime) {
      s.cached = &cached->second;
    } else {
      s.probed = to_probe.size();
      to_probe.push_back(Bundle{path, format});
    }
    seen.push_back(s);
  }
  std::vector<Probed> probed = to_probe.empty() ? std::vector<Probed>{} : prober(to_probe);

  PluginCatalog catalog;
  for (std::size_t i = 0; i < bundles.size(); ++i) {
    const auto& [path, format] = bundles[i];
    const auto mtime = seen[i].mtime;
    std::vector<host::PluginDescriptor> descriptors;
    std::optional<std::string> error;
    if (const CacheEntry* cached = seen[i].cached) {
      descriptors = cached->descriptors;
      error = cached->error;
    } else if (auto& p = probed[seen[i].probed]) {
      descriptors = std::move(*p);
    } else {
      error = p.error().message();
    }
    if (mtime) fresh.entries[path] = CacheEntry{*mtime, descriptors, error};
    if (error) {
      catalog.push_failure(format, path, *error);
      continue;
    }
    for (auto& d : descriptors) catalog.entries.push_back(host::PluginRef{path, std::move(d), format});
  }
  if (paths.cache) fresh.save_to(*paths.cache);
  return catalog;
}

}  // namespace halvo_host::catalog
