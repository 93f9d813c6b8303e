// The catalogue of installed plug-ins: the bundles found in the plug-in
// folders, probed for the classes they hold, with a cache keyed by bundle
// path and modification time so that an unchanged bundle is never loaded
// again just to be listed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "halvo-host/config.hpp"
#include "halvo-host/host.hpp"

namespace halvo_host::catalog {

// Where a catalogue looks and where it keeps its cache.
struct CatalogPaths {
  std::vector<std::filesystem::path> clap;
  std::vector<std::filesystem::path> vst3;
  std::optional<std::filesystem::path> cache;

  // This machine's folders (with `config.toml`'s extra ones) and
  // `catalog-cache.json` beside the configuration in the data folder.
  static CatalogPaths standard();
};

// The depth the catalogue searches each folder with: bundles up to eight
// folder levels below it.
inline constexpr int kScanDepth = 8;

// Appends every bundle of `format` in `dir` and below, `depth` levels deep,
// in the file system's order. A bundle's extension counts in any letter
// case; a bundle (file or folder) is not looked into. A folder that cannot
// be listed adds nothing.
void scan_dir(const std::filesystem::path& dir, host::PluginFormat format, int depth,
              std::vector<std::filesystem::path>& out);

// Whole seconds since the Unix epoch; none when unreadable or earlier.
std::optional<std::uint64_t> file_mtime(const std::filesystem::path& path);

struct CacheEntry {
  std::uint64_t mtime = 0;
  std::vector<host::PluginDescriptor> descriptors;
  std::optional<std::string> error;  // the probe's failure
  bool operator==(const CacheEntry&) const = default;
};

struct CatalogCache {
  std::map<std::filesystem::path, CacheEntry> entries;

  // Unreadable or not a cache: empty, silently.
  static CatalogCache load_from(const std::filesystem::path& path);
  // {"entries":{"<path>":{"mtime":…,"descriptors":[…],"error":…}}}, compact,
  // written beside `path` and renamed over it (parent folders made first).
  // Failures are ignored, as a cache may always be rebuilt; a bundle path
  // that is not UTF-8 cannot be written as JSON, and then nothing is.
  void save_to(const std::filesystem::path& path) const;
  bool operator==(const CatalogCache&) const = default;
};

// The cache's JSON text, or none when a path is not UTF-8.
std::optional<std::string> cache_text(const CatalogCache& cache);
// Refuses a key given twice and a missing `entries`, `mtime` or `descriptors`.
std::optional<CatalogCache> cache_of_text(std::string_view text);

struct CatalogFailure {
  std::filesystem::path path;
  std::string error;
  host::PluginFormat format = host::PluginFormat::Clap;
  bool operator==(const CatalogFailure&) const = default;
};

// A bundle to probe, and what its probe found.
struct Bundle {
  std::filesystem::path path;
  host::PluginFormat format = host::PluginFormat::Clap;
  bool operator==(const Bundle&) const = default;
};
using Probed = host::Result<std::vector<host::PluginDescriptor>>;

// Probes bundles, giving exactly one result for each, in their order. Probing runs the
// plug-in's own code: a prober may do it apart from this process, so that
// a plug-in that crashes when probed is one failed bundle.
using Prober = std::function<std::vector<Probed>(std::span<const Bundle>)>;

// Probes each bundle here, in this process, by its format's probe.
std::vector<Probed> probe_here(std::span<const Bundle> bundles);

struct PluginCatalog {
  std::vector<host::PluginRef> entries;  // bundle order, then the probe's order
  std::vector<CatalogFailure> failures;

  // Logs "skipping plugin bundle {path}: {error}" and lists the failure.
  void push_failure(host::PluginFormat format, const std::filesystem::path& path, std::string error);

  // Finds every bundle (CLAP folders first, then VST3), takes each one's
  // classes from the cache when its time is unchanged, probes the rest, and
  // rewrites the cache with exactly the bundles seen. A cached failure is
  // listed (and logged) again until the bundle changes. The bundles to probe
  // are given to `prober` all at once.
  static PluginCatalog load_or_scan_in(const CatalogPaths& paths, const Prober& prober = Prober(probe_here));
};

// The classes of one bundle, by its format's probe.
host::Result<std::vector<host::PluginDescriptor>> probe(host::PluginFormat format,
                                                        const std::filesystem::path& bundle);

}  // namespace halvo_host::catalog
