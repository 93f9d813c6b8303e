#include "halvo-host/config.hpp"

#include <cstdlib>

#include "halvo-host/log.hpp"
#include "ovanti-base/file.hpp"
#include "ovanti-toml/data.hpp"

namespace halvo_host::config {

namespace {

using ovanti_toml::data::Table;
using ovanti_toml::data::Value;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

ovanti_base::Result<std::vector<std::string>> texts(const Value& v, std::string_view key) {
  const auto* array = v.as_array();
  if (array == nullptr) return ovanti_base::fail(fmt::format("`{}` is not an array", key));
  std::vector<std::string> out;
  for (const auto& item : *array) {
    const auto* s = item.as_string();
    if (s == nullptr) return ovanti_base::fail(fmt::format("`{}` holds a value that is not a text", key));
    out.push_back(*s);
  }
  return out;
}

ovanti_base::Result<Config> parse(std::string_view text) {
  auto root = ovanti_toml::data::read(text);
  if (!root) return std::unexpected(root.error());
  Config config;
  if (const auto* plugins = root->get("plugins")) {
    const auto* t = plugins->as_table();
    if (t == nullptr) return ovanti_base::fail("`plugins` is not a table");
    for (const auto& [key, dirs] :
         {std::pair{"clap", &config.plugins.clap}, {"vst3", &config.plugins.vst3}}) {
      const auto* v = t->get(key);
      if (v == nullptr) continue;
      auto list = texts(*v, fmt::format("plugins.{}", key));
      if (!list) return std::unexpected(list.error());
      *dirs = std::move(*list);
    }
  }
  if (const auto* presets = root->get("presets")) {
    const auto* t = presets->as_table();
    if (t == nullptr) return ovanti_base::fail("`presets` is not a table");
    if (const auto* d = t->get("directory")) {
      const auto* s = d->as_string();
      if (s == nullptr) return ovanti_base::fail("`presets.directory` is not a text");
      config.presets.directory = *s;
    }
  }
  return config;
}

// A configured folder: "~" as its whole first component means HOME.
std::filesystem::path expand(const std::string& dir, const std::optional<std::string>& home) {
  std::filesystem::path p(dir);
  if (!home) return p;
  auto it = p.begin();
  if (it == p.end() || *it != "~") return p;
  std::filesystem::path out(*home);
  for (++it; it != p.end(); ++it) out /= *it;
  return out;
}

}  // namespace

Config Config::load_from(const std::filesystem::path& path) {
  auto text = ovanti_base::read_all(path);
  if (!text) return {};
  auto config = parse(*text);
  if (!config) {
    log::write(log::Level::warn, "halvo_host::config", "ignoring invalid Halvo config at {}: {}",
               path.string(), config.error().to_string());
    return {};
  }
  return *config;
}

std::optional<std::filesystem::path> data_dir() {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg) / "halvo";
  if (auto home = env("HOME")) return std::filesystem::path(*home) / ".local/share/halvo";
  return std::nullopt;
}

std::optional<std::filesystem::path> config_path() {
  if (auto named = env("HALVO_CONFIG")) return std::filesystem::path(*named);
  if (auto dir = data_dir()) return *dir / "config.toml";
  return std::nullopt;
}

std::vector<std::filesystem::path> search_paths_for(const Config& config, host::PluginFormat format) {
  const bool clap = format == host::PluginFormat::Clap;
  const auto home = env("HOME");
  std::vector<std::filesystem::path> all;
  if (home) all.push_back(std::filesystem::path(*home) / (clap ? ".clap" : ".vst3"));
  // The system's folders: its packages', then those installed by hand.
  all.emplace_back(clap ? "/usr/lib/clap" : "/usr/lib/vst3");
  all.emplace_back(clap ? "/usr/local/lib/clap" : "/usr/local/lib/vst3");
  for (const auto& dir : clap ? config.plugins.clap : config.plugins.vst3) all.push_back(expand(dir, home));

  // Compared component by component: "a/b/" and "a/b" are one folder.
  auto same = [](const std::filesystem::path& a, const std::filesystem::path& b) {
    auto components = [](const std::filesystem::path& p) {
      std::vector<std::filesystem::path> c;
      for (const auto& part : p)
        if (!part.empty()) c.push_back(part);
      return c;
    };
    return components(a) == components(b);
  };
  std::vector<std::filesystem::path> out;
  for (auto& p : all) {
    bool seen = false;
    for (const auto& q : out) seen = seen || same(p, q);
    if (!seen) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace halvo_host::config
