#include "ovanti-zelmor/setup/config/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/setup/config/doc.hpp"
#include "ovanti-zelmor/setup/config/keys.hpp"
#include "ovanti-zelmor/setup/config/log.hpp"
#include "ovanti-zelmor/setup/config/loose.hpp"
#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/setup/config/twice.hpp"
#include "ovanti-zelmor/setup/config/typed.hpp"

namespace zelmor::config::files {
namespace {

using ovanti_base::text::q;

bool regular_file(const Path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Path file_in(const Path& folder, std::string_view name) { return folder / fmt::format("{}.toml", name); }

std::string_view shipped_text(Layer layer) { return layer == Layer::inputs ? shipped::inputs() : shipped::outputs(); }

}  // namespace

std::string_view kind_words(Layer layer) { return layer == Layer::inputs ? "inputs file" : "outputs file"; }

Result<void> check_name(std::string_view name) {
  if (Result<void> ok = layers::plain(name); !ok) return ok;
  if (name == "current" || name == "empty") return ovanti_base::fail(fmt::format("{} is reserved (layer_new's from)", q(name)));
  return {};
}

std::optional<Path> dir_for(const ConfigFile& file, const FoldersConfig& folders, Layer layer) {
  const std::optional<Path>& set = layer == Layer::inputs ? folders.inputs : folders.outputs;
  if (set) return set;
  const std::string_view sub = layer == Layer::inputs ? "inputs" : "outputs";
  if (file.source == Source::BuiltIn) {
    if (!file.user) return std::nullopt;
    return file.user->parent_path() / sub;
  }
  if (file.path.empty()) return std::nullopt;
  return file.path.parent_path() / sub;
}

std::string shown(Layer layer, const std::optional<Path>& path) {
  if (path) return path->string();
  return fmt::format("the shipped {}", kind_words(layer));
}

Result<OpenedConfig> OpenedConfig::parse(Layer layer, std::string name, bool is_shipped, std::string text,
                                         const std::optional<Path>& path) {
  const std::string label = shown(layer, path);
  Result<doc::Document> d = doc::Document::parse(text);
  if (!d) return std::unexpected(d.error().context(fmt::format("parsing {}", label)));
  Result<typed::Head> head = typed::read_head(*d);
  if (!head) return std::unexpected(head.error().context(fmt::format("parsing {}", label)));
  twice::Lists unique = layer == Layer::inputs ? twice::inputs_unique() : twice::outputs_unique();
  if (std::vector<twice::Twice> found = twice::find(*d, unique); !found.empty())
    return ovanti_base::fail(found.front().refusal(label));

  OpenedConfig opened;
  const keys::Rules lists[] = {layer == Layer::inputs ? keys::inputs_moved() : keys::outputs_moved(),
                               keys::machine_moved()};
  // The keys it does not read past an entry that does not read, which the
  // reading of the whole configuration leaves out and says: a reload or a
  // switch reads the file as the start does.
  typed::TakeOutEntries past_entries_left_out;
  if (Result<Loose> loose = loose::read(std::move(*d), "", lists, {}))
    opened.unread = std::move(loose->unread);
  std::erase_if(opened.unread, [](const std::string& n) { return n == "format" || n == "locked"; });
  opened.name = std::move(name);
  opened.text = std::move(text);
  opened.format = head->format.value_or(FORMAT);
  opened.shipped = is_shipped;
  opened.locked = head->locked;
  opened.layer = layer;
  return opened;
}

OpenedConfig OpenedConfig::shipped_as(Layer layer, std::string name) {
  Result<OpenedConfig> opened =
      parse(layer, std::move(name), true, std::string(shipped_text(layer)), std::nullopt);
  // The shipped texts are part of the build and always read; a failure here
  // is a broken build, not bad input.
  if (!opened) {
    log_warn(fmt::format("the shipped {} does not read: {}", kind_words(layer), opened.error().to_string()));
    OpenedConfig fallback;
    fallback.layer = layer;
    fallback.shipped = true;
    return fallback;
  }
  return *opened;
}

std::vector<std::string> OpenedConfig::warnings() const {
  std::vector<std::string> out;
  if (format >= 2) {
    out.push_back(fmt::format("{} format {} is newer than this hub's {}: it plays, and is never written",
                              kind_words(layer), format, FORMAT));
  }
  if (!unread.empty()) out.push_back(loose::ignored(unread));
  return out;
}

Result<OpenedConfig> read(const Path& folder, Layer layer, std::string_view name) {
  if (Result<void> ok = check_name(name); !ok) return std::unexpected(ok.error());
  const Path path = file_in(folder, name);
  if (regular_file(path)) {
    Result<std::string> text = read_file(path, fmt::format("reading {}", path.string()));
    if (!text) return std::unexpected(text.error());
    return OpenedConfig::parse(layer, std::string(name), false, std::move(*text), path);
  }
  if (name == "default") return OpenedConfig::shipped_as(layer, "default");
  return ovanti_base::fail(fmt::format("no {} {} ({})", kind_words(layer), q(name), path.string()));
}

Result<Path> write(const Path& folder, std::string_view name, std::string_view text) {
  if (Result<void> ok = check_name(name); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(Error::system(ec).context(fmt::format("creating {}", folder.string())));
  const Path path = file_in(folder, name);
  if (Result<void> ok = refuse_newer(path, FORMAT); !ok) return std::unexpected(ok.error());
  if (Result<void> ok = write_atomic(path, text); !ok) return std::unexpected(ok.error());
  return path;
}

std::vector<LayerInfo> list(const Path& folder, Layer layer) {
  std::vector<LayerInfo> rows;
  layers::Library library = layers::Library::file(folder, "toml", std::string(kind_words(layer)));
  for (const std::string& name : library.names()) {
    if (!check_name(name)) continue;
    LayerInfo row;
    row.name = name;
    row.modified_unix_ms = layers::modified_unix_ms(library.path(name));
    if (Result<OpenedConfig> opened = read(folder, layer, name)) {
      row.format = opened->format;
      row.locked = opened->locked;
    } else {
      row.error = opened.error().to_string();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<Parts, Blamed> Parts::read_blamed(const std::optional<ConfigFile>& file, const Config& config) {
  FoldersConfig folders = config.folders.absolute();
  Parts parts;
  for (Layer layer : {Layer::inputs, Layer::outputs}) {
    std::optional<Path> dir = file ? dir_for(*file, folders, layer) : std::nullopt;
    const std::optional<std::string>& named = layer == Layer::inputs ? config.layers.inputs : config.layers.outputs;
    std::string name = named.value_or("default");
    if (Result<void> ok = check_name(name); !ok) return std::unexpected(Blamed{Blame::config, ok.error(), {}});
    Blame blame = layer == Layer::inputs ? Blame::inputs : Blame::outputs;
    OpenedConfig opened;
    if (!dir) {
      opened = OpenedConfig::shipped_as(layer, name);
    } else if (Path path = file_in(*dir, name); regular_file(path)) {
      Result<std::string> text = read_file(path, fmt::format("reading {}", path.string()));
      if (!text) return std::unexpected(Blamed{blame, text.error(), path});
      Result<OpenedConfig> parsed = OpenedConfig::parse(layer, name, false, std::move(*text), path);
      if (!parsed) return std::unexpected(Blamed{blame, parsed.error(), path});
      opened = std::move(*parsed);
    } else if (name == "default") {
      opened = OpenedConfig::shipped_as(layer, "default");
    } else {
      log_warn(fmt::format("{}: no {} ({}); running the shipped one, locked, until it is made", layers::name_of(layer),
                           kind_words(layer), path.string()));
      opened = OpenedConfig::shipped_as(layer, name);
      opened.locked = true;
    }
    (layer == Layer::inputs ? parts.inputs : parts.outputs) = std::move(opened);
    (layer == Layer::inputs ? parts.inputs_dir : parts.outputs_dir) = dir;
  }
  return parts;
}

std::optional<Path> Parts::path(Layer layer) const {
  const OpenedConfig& opened = layer == Layer::inputs ? inputs : outputs;
  const std::optional<Path>& dir = layer == Layer::inputs ? inputs_dir : outputs_dir;
  if (opened.shipped || !dir) return std::nullopt;
  return file_in(*dir, opened.name);
}

namespace {

keys::Stripped machine_stripped(std::string_view text) {
  return keys::strip(text, {keys::machine_moved(), keys::machine_layer_keys()}, true);
}

// `machine_stripped`, the lossless reading of `text` kept in `lossless`.
keys::Stripped machine_stripped(std::string_view text, std::shared_ptr<ovanti_toml::Document>& lossless) {
  auto read = ovanti_toml::Document::parse(text);
  if (!read) return machine_stripped(text);
  doc::Document converted = doc::Document::of(std::string(text), *read);
  lossless = std::make_shared<ovanti_toml::Document>(std::move(*read));
  const keys::Rules lists[] = {keys::machine_moved(), keys::machine_layer_keys()};
  return keys::strip(std::move(converted), lists, true);
}

// `machine_read` of a text already stripped of its moved and layer keys. A
// value that does not read costs its entry here as at the start: the ports,
// folders and layer names of the rest of the file stand.
Result<Loose> machine_read_stripped(const keys::Stripped& stripped, std::string_view label) {
  typed::TakeOutEntries leaving_out;
  Result<Loose> parsed =
      stripped.document ? loose_parse(*stripped.document, label) : loose_parse(stripped.text, label);
  if (!parsed) return parsed;
  const LayersConfig& l = parsed->config.layers;
  keys::LayerNames names{l.vibe, l.inputs, l.outputs, l.mappings};
  std::vector<std::string> unread;
  for (const keys::Found& f : stripped.found) unread.push_back(keys::note(f, names));
  unread.insert(unread.end(), parsed->unread.begin(), parsed->unread.end());
  parsed->unread = std::move(unread);
  return parsed;
}

}  // namespace

Result<Loose> machine_read(std::string_view text, std::string_view label) {
  return machine_read_stripped(machine_stripped(text), label);
}

namespace {

// Where each key stands among a table's entries, so that merging a layer of
// many tables stays linear.
using KeyAt = std::unordered_map<std::string, std::size_t>;

KeyAt keys_at(const std::vector<doc::Entry>& entries) {
  KeyAt at;
  at.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) at.try_emplace(entries[i].key, i);
  return at;
}

// A layer file's top-level entry merged into the machine document: a table
// into the machine's table of the same key, key by key; anything else in
// place of whatever stood under its key. A table written inline
// (`audio = { sample_clock = "dac" }`) is the same table as one under a
// header, so it too is merged: replacing would drop the machine's own keys
// of that table from the hub, and its next save would write their defaults
// over the user's values.
void merge(doc::Node& root, KeyAt& root_at, doc::Entry entry) {
  if (entry.key == "format" || entry.key == "locked") return;
  auto found = root_at.find(entry.key);
  doc::Entry* it = found == root_at.end() ? nullptr : &root.entries[found->second];
  if (it && entry.value.is_table() && it->value.is_table()) {
    KeyAt inner_at = keys_at(it->value.entries);
    for (doc::Entry& item : entry.value.entries) {
      if (auto same = inner_at.find(item.key); same != inner_at.end()) {
        it->value.entries[same->second] = std::move(item);
      } else {
        inner_at.emplace(item.key, it->value.entries.size());
        it->value.entries.push_back(std::move(item));
      }
    }
    return;
  }
  if (it) {
    *it = std::move(entry);
  } else {
    root_at.emplace(entry.key, root.entries.size());
    root.entries.push_back(std::move(entry));
  }
}

}  // namespace

namespace {

// `join` of a machine text already stripped of its moved and layer keys,
// or of its reading when `read` holds it (a large configuration is read once).
Result<doc::Document> join_stripped(std::string_view machine, std::string_view inputs,
                                    std::string_view outputs,
                                    std::optional<doc::Document> read = std::nullopt) {
  Result<doc::Document> joined =
      read ? Result<doc::Document>(std::move(*read)) : doc::Document::parse(machine);
  if (!joined) return std::unexpected(joined.error().context("parsing the config"));
  joined->segments.push_back(0);
  for (auto [text, rules] : {std::pair{inputs, keys::inputs_moved()}, std::pair{outputs, keys::outputs_moved()}}) {
    keys::Stripped s = keys::strip(text, {rules}, true);
    Result<doc::Document> layer =
        s.document ? Result<doc::Document>(std::move(*s.document)) : doc::Document::parse(s.text);
    if (!layer) return std::unexpected(layer.error().context("parsing a layer's file"));
    if (!joined->text.empty() && joined->text.back() != '\n') joined->text += '\n';
    std::size_t base = joined->text.size();
    joined->segments.push_back(base);
    joined->text += layer->text;
    doc::shift(layer->root, base);
    KeyAt root_at = keys_at(joined->root.entries);
    for (doc::Entry& e : layer->root.entries) merge(joined->root, root_at, std::move(e));
  }
  return joined;
}

}  // namespace

Result<doc::Document> join(std::string_view machine, std::string_view inputs, std::string_view outputs) {
  return join_stripped(machine_stripped(machine).text, inputs, outputs);
}

std::string label_of(const Parts& parts, Layer layer) {
  const OpenedConfig& opened = layer == Layer::inputs ? parts.inputs : parts.outputs;
  const std::optional<Path>& dir = layer == Layer::inputs ? parts.inputs_dir : parts.outputs_dir;
  if (dir && !opened.shipped) return shown(layer, file_in(*dir, opened.name));
  return shown(layer, std::nullopt);
}

namespace {

// The three texts joined and read, the machine configuration already read on
// its own and stripped of its moved and layer keys. The whole is read first, so that a large configuration is
// read once; only when it fails are the outputs file alone, the machine configuration alone, then the machine
// configuration with the inputs file, read to find the file to blame.
std::expected<Config, Blamed> joined_blamed(std::string_view machine_stripped_text, std::string_view label,
                                            const Parts& parts, std::optional<doc::Document> machine_read) {
  auto step = [&](std::string_view a, std::string_view b, std::string_view c, const std::string& step_label,
                  Blame blame,
                  std::optional<doc::Document> read = std::nullopt) -> std::expected<Config, Blamed> {
    Result<doc::Document> joined = join_stripped(a, b, c, std::move(read));
    if (!joined) return std::unexpected(Blamed{blame, joined.error(), {}});
    Result<Config> config = Config::parse_document(*joined, step_label);
    if (!config) return std::unexpected(Blamed{blame, config.error(), {}});
    return *config;
  };
  auto whole = step(machine_stripped_text, parts.inputs.text, parts.outputs.text, std::string(label),
                    Blame::outputs, std::move(machine_read));
  if (whole) return whole;
  if (auto r = step("", "", parts.outputs.text, label_of(parts, Layer::outputs), Blame::outputs); !r) return r;
  // The machine configuration on its own, so that its own fault (a sample
  // rate out of range) is never laid on the inputs file read with it.
  if (auto r = step(machine_stripped_text, "", "", std::string(label), Blame::config); !r) return r;
  if (auto r =
          step(machine_stripped_text, parts.inputs.text, "", label_of(parts, Layer::inputs), Blame::inputs);
      !r)
    return r;
  return whole;
}

}  // namespace

std::expected<Config, Blamed> parse_blamed(std::string_view machine_text, std::string_view label,
                                           const Parts& parts) {
  keys::Stripped stripped = machine_stripped(machine_text);
  if (Result<Loose> m = machine_read_stripped(stripped, label); !m)
    return std::unexpected(Blamed{Blame::config, m.error(), {}});
  return joined_blamed(stripped.text, label, parts, std::move(stripped.document));
}

std::expected<Loaded, Blamed> load_blamed_with_log(const ConfigFile& file, const std::optional<Path>& start_log) {
  const std::optional<Path> config_path =
      file.source == Source::BuiltIn ? std::nullopt : std::optional<Path>(file.path);
  Result<std::string> text = config::text(file);
  if (!text) return std::unexpected(Blamed{Blame::config, text.error(), config_path});
  const std::string label = file.display();
  std::shared_ptr<ovanti_toml::Document> lossless;
  keys::Stripped stripped = machine_stripped(*text, lossless);
  Result<Loose> machine = machine_read_stripped(stripped, label);
  if (!machine) return std::unexpected(Blamed{Blame::config, machine.error(), config_path});

  auto blamed_path = [&](Blame blame, const std::optional<Parts>& parts) -> std::optional<Path> {
    if (blame == Blame::config) return config_path;
    Layer layer = blame == Blame::inputs ? Layer::inputs : Layer::outputs;
    std::optional<Path> dir;
    if (parts) {
      dir = layer == Layer::inputs ? parts->inputs_dir : parts->outputs_dir;
    } else {
      dir = dir_for(file, machine->config.folders.absolute(), layer);
    }
    if (!dir) return std::nullopt;
    const std::optional<std::string>& named =
        layer == Layer::inputs ? machine->config.layers.inputs : machine->config.layers.outputs;
    Path path = file_in(*dir, named.value_or("default"));
    if (!regular_file(path)) return std::nullopt;
    return path;
  };

  std::expected<Parts, Blamed> parts = Parts::read_blamed(file, machine->config);
  if (!parts) {
    Blamed b = parts.error();
    b.path = blamed_path(b.blame, std::nullopt);
    return std::unexpected(b);
  }
  std::expected<Config, Blamed> config =
      joined_blamed(stripped.text, label, *parts, std::move(stripped.document));
  if (!config) {
    Blamed b = config.error();
    b.path = blamed_path(b.blame, *parts);
    return std::unexpected(b);
  }
  loose::note(start_log, label, machine->unread);
  loose::note(start_log, label_of(*parts, Layer::inputs), parts->inputs.unread);
  loose::note(start_log, label_of(*parts, Layer::outputs), parts->outputs.unread);
  // A file a newer hub wrote runs as it is; the start says it is never written.
  for (Layer layer : {Layer::inputs, Layer::outputs}) {
    const OpenedConfig& opened = layer == Layer::inputs ? parts->inputs : parts->outputs;
    if (opened.format > FORMAT) log_warn(fmt::format("{}: {}", label_of(*parts, layer), opened.warnings().front()));
  }
  return Loaded{std::move(*config), std::move(*parts), std::move(*text), std::move(lossless)};
}

Result<Config> from_file(const ConfigFile& file) {
  typed::TakeOutEntries leaving_out;
  std::expected<Loaded, Blamed> loaded = load_blamed_with_log(file, std::nullopt);
  if (!loaded) return std::unexpected(loaded.error().error);
  return std::move(loaded->config);
}

}  // namespace zelmor::config::files
