/*
 * Builds a first setup in a fixed order: init refuses an existing target, fills in the routing,
 * inputs and outputs entries, then the vibe when a vibes folder is given, and creates the
 * configuration last. Since write_default passes over entries that are already there, a run that
 * failed before the target was written can simply be repeated. with_default_vibe edits the
 * configuration as text and uses the parsed tree only to find positions. init_command takes the
 * paths from the environment and words the report.
 */
#include "ovanti-zelmor/setup/config/init.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/setup/config/doc.hpp"
#include "ovanti-zelmor/setup/layers/library.hpp"

namespace zelmor::config {
namespace {

bool anything_at(const Path& path) {
  // lstat looks at the link itself, so a symbolic link that points nowhere also counts as
  // something in the way.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Writes the shipped text as entry `default` of a library whose entries are
// whole files or a fixed file in a folder of their own, unless it is there.
Result<void> write_default(const layers::Library& library, std::string_view text) {
  if (library.exists("default")) return {};
  const Path path = library.path("default");
  // Created exclusively: a file that appears meanwhile is never replaced.
  return write_new(path, text);
}

// The configuration text with `[layers] vibe = "default"` added, the rest of
// the text kept as it was.
std::string with_default_vibe(const doc::Document& d) {
  const std::string& text = d.text;
  const doc::Entry* layers = d.root.find("layers");
  const std::string line = "vibe = \"default\"\n";
  // Sets the tail off by one blank line: a text ending in "a" without a newline gets two newlines
  // first, an empty text none.
  auto appended = [&](std::string tail) {
    std::string out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (!out.empty()) out += '\n';
    return out + tail;
  };
  if (layers == nullptr || !layers->value.is_table()) return appended("[layers]\n" + line);
  const doc::Node& table = layers->value;
  if (table.has_header) {
    const doc::Section& own = d.sections[table.section];
    std::size_t at = doc::trimmed_end(text, own.line_begin, own.end);
    std::string insert = line;
    // When the section ends the text without a newline, the key would otherwise run on in the same
    // line as the header or the last key.
    if (at > 0 && text[at - 1] != '\n') insert = "\n" + insert;
    return doc::apply_edits(text, {doc::Edit{at, at, insert}});
  }
  if (table.inline_table) {
    // An inline table becomes an ordinary one, after everything else.
    std::string body;
    // `layers = { inputs = "a" }` gives the line `inputs = "a"`, and the vibe line follows it. The
    // new header has to come last, because root keys below it would become part of [layers].
    for (const doc::Entry& e : table.entries) {
      body += text.substr(e.key_begin, e.value.end - e.key_begin) + "\n";
    }
    doc::Removals removals(d);
    // Removals takes an index, while find gave a pointer, so the entry is looked up again by its
    // address.
    for (std::size_t i = 0; i < d.root.entries.size(); ++i) {
      if (&d.root.entries[i] == layers) removals.entry(d.root, i);
    }
    std::string out = removals.render();
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + "\n[layers]\n" + body + line;
  }
  // Dotted keys: one more beside the last of them.
  std::size_t at = 0;
  for (const doc::Entry& e : table.entries) {
    // npos marks an entry without a statement of its own and must stay out of the maximum, which
    // is used as a text offset.
    if (e.stmt_end != doc::npos) at = std::max(at, e.stmt_end);
  }
  if (at == 0) return appended("[layers]\n" + line);
  // `layers.inputs = "a"` is followed directly by `layers.vibe = "default"`. Placed below a later
  // [header], the dotted key would belong to that table instead.
  std::string insert = "layers." + line;
  if (text[at - 1] != '\n') insert = "\n" + insert;
  return doc::apply_edits(text, {doc::Edit{at, at, insert}});
}

}  // namespace

Result<void> init(const std::optional<Path>& repo, const Path& target, const std::optional<Path>& vibes,
                  const std::optional<Path>& routing) {
  if (anything_at(target)) return ovanti_base::fail(fmt::format("{} already exists; not overwriting it", target.string()));
  if (routing) {
    auto library = layers::Library::folder_with_file(*routing, "routing.toml", "routing");
    if (Result<void> ok = write_default(library, shipped::routing()); !ok) return ok;
  }
  const Path beside = target.parent_path();
  if (Result<void> ok = write_default(layers::Library::file(beside / "inputs", "toml", "inputs file"), shipped::inputs());
      !ok) {
    return ok;
  }
  if (Result<void> ok =
          write_default(layers::Library::file(beside / "outputs", "toml", "outputs file"), shipped::outputs());
      !ok) {
    return ok;
  }
  std::string config_text;
  if (repo) {
    Result<std::string> read = read_file(*repo, fmt::format("reading {}", repo->string()));
    if (!read) return std::unexpected(read.error());
    config_text = std::move(*read);
  } else {
    config_text = std::string(shipped::config());
  }
  // Without a vibes folder nothing has to be added, so the text is written as it was read, without
  // being parsed.
  if (!vibes) return write_new(target, config_text);

  const std::string label = repo ? repo->string() : std::string("the shipped example");
  // Parsed before the vibe is written: a text that cannot be read ends the command with neither
  // vibe nor target created, though the entries written above stay.
  Result<doc::Document> parsed = doc::Document::parse(config_text);
  if (!parsed) return std::unexpected(parsed.error().context(fmt::format("parsing {}", label)));
  auto library = layers::Library::folder_with_file(*vibes, "vibe.toml", "vibe");
  if (Result<void> ok = write_default(library, shipped::vibe()); !ok) return ok;
  const doc::Node* layers = parsed->root.get("layers");
  // A vibe the configuration already picks is kept, even when the entry `default` was just
  // written.
  if (layers != nullptr && layers->is_table() && layers->find("vibe") != nullptr) return write_new(target, config_text);
  return write_new(target, with_default_vibe(*parsed));
}

Result<std::string> init_command(const Env& env) {
  std::optional<Path> target = user_path(env);
  if (!target) return ovanti_base::fail("HOME is not set");
  std::optional<Path> repo = repo_path(env);
  if (Result<void> ok = init(repo, *target, vibes_dir(env, std::nullopt), routing_dir(env, std::nullopt)); !ok) {
    return std::unexpected(ok.error());
  }
  // The report is built from the same folders init was given, but spells out `default` and the
  // file names again, so they must change together with those in init. It also names files that
  // were already there and were kept.
  std::string out = fmt::format("copied {} to {}\n", repo ? repo->string() : std::string("the shipped example"),
                                target->string());
  if (std::optional<Path> routing = routing_dir(env, std::nullopt)) {
    out += fmt::format("its routing: {}\n", (*routing / "default" / "routing.toml").string());
  }
  if (std::optional<Path> vibes = vibes_dir(env, std::nullopt)) {
    out += fmt::format("its vibe: {}\n", (*vibes / "default" / "vibe.toml").string());
  }
  return out;
}

}  // namespace zelmor::config
