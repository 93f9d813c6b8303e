/*
 * Turns the text of a vibe file into checked settings and keeps those files on disk by name. Text
 * goes through Vibe::read, which parses it, refuses old formats, fills the structs through the
 * fields overloads and checks the looks; Library and the shipped default both wrap its result in
 * an Opened together with the original text. Keys that were not read travel along as notes and
 * come out as warnings. At startup, start picks the vibe to run and lays its link settings over
 * the config it is given.
 */
#include "ovanti-zelmor/vibes/vibes.hpp"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/config/folders.hpp"
#include "ovanti-zelmor/config/keys.hpp"
#include "ovanti-zelmor/config/log.hpp"
#include "ovanti-zelmor/config/read.hpp"
#include "ovanti-zelmor/config/shipped.hpp"
#include "ovanti-zelmor/config/twice.hpp"

namespace zelmor::config::read {
// The specialization has to sit in config::read, beside the primary template, and come before the
// code that reads an OfferKind. A new kind needs a row here to be readable by name.
template <>
struct EnumNames<vibes::OfferKind> {
  static constexpr std::pair<vibes::OfferKind, std::string_view> items[] = {{vibes::OfferKind::knob, "knob"},
                                                                             {vibes::OfferKind::vibe, "vibe"}};
  // The span only views items; both are static, so the view stays valid for the whole program.
  static constexpr std::span<const std::pair<vibes::OfferKind, std::string_view>> names{items};
};
}  // namespace zelmor::config::read

namespace zelmor::vibes {

namespace read = config::read;
namespace doc = config::doc;
using read::Fields;

// Written by hand because source holds a document node, which is compared with plain_equal.
// Presence is compared first, so once that test has passed, an empty source here means the other
// is empty too and neither is dereferenced.
bool ShaderParam::operator==(const ShaderParam& other) const {
  if (name != other.name || value != other.value || range != other.range || smooth_ms != other.smooth_ms) return false;
  if (source.has_value() != other.source.has_value()) return false;
  return !source || doc::plain_equal(*source, *other.source);
}

Result<void> fields(Fields& f, VibeLink& v) {
  f.def("tempo", v.tempo).def("quantum", v.quantum);
  return {};
}
Result<void> fields(Fields& f, ShaderParam& v) {
  f.def("name", v.name).def("value", v.value).any("source", v.source).def("range", v.range);
  f.def("smooth_ms", v.smooth_ms);
  return {};
}
Result<void> fields(Fields& f, VibeLook& v) {
  f.def("mix", v.mix).def("name", v.name).def("file", v.file).def("amount", v.amount).def("bind", v.bind);
  f.def("param", v.param);
  return {};
}
// Name and kind are asked for with req, unlike the other vibe tables, which use def throughout.
Result<void> fields(Fields& f, VibeOffer& v) {
  f.req("name", v.name).req("kind", v.kind).def("to", v.to);
  return {};
}
// Link, look and offer are tables of their own, read through the overloads above.
Result<void> fields(Fields& f, Vibe& v) {
  f.def("format", v.format).def("locked", v.locked).def("link", v.link).def("look", v.look).def("offer", v.offer);
  return {};
}

namespace {

std::string q(std::string_view s) { return ovanti_base::text::quoted(s); }

// Binary mode keeps the bytes as they are on disk. The errno is taken straight after the failed
// open, before another call can change it. An empty file gives an empty string, not an error.
Result<std::string> read_file(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Error::from_errno(errno));
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::string older(std::string_view label, std::uint32_t format, std::string_view text) {
  std::string out = fmt::format(
      "{} is a format {} vibe, from before the sound left the vibe: this hub reads format {} and converts nothing; "
      "nothing was changed.\n",
      label, format, FORMAT);
  // The arguments fill the placeholders by position: the base folder, the routing's folder and its
  // file name, then the format to set. Moving a placeholder in the text means moving its argument
  // too.
  out += fmt::format(
      "Rewrite it by hand: its [[mix]], [[dest]] (all but timing), [[input.channel]] mute and [[plugin]] tables (with "
      "plugins/) go to {}/routing/{}/{}, which every vibe plays through; a [[dest]] timing to zelmor.toml's [[dest]] "
      "(an announced device's as [sync.device.<name>] follow = \"music\"); a channel's filter, prefix and rewrites to "
      "zelmor.toml's [[input.channel]]; announced_devices = false as zelmor.toml's hide_announced = true; a [[video]] "
      "output's inputs to a video mix in the routing ([[mix]] name, kind = \"video\", inputs), its ndi, window and "
      "display to zelmor.toml's [[video]], its shaders to [[look]] tables here with mix = the video mix's name. Then "
      "set format = {}; [link] and [[offer]] stay.\n",
      "~/Music/ovanti.audio/zelmor", "default", "routing.toml", FORMAT);
  // Searches the file's own text with the same key table that Vibe::read strips by, so the advice
  // ends with the moved keys this file really holds.
  std::vector<config::keys::Found> found = config::keys::find(text, config::keys::vibe_moved());
  if (!found.empty()) out += "It holds:\n" + config::keys::listing(found, {});
  // Both the fixed text and the listing may end in line breaks; the message leaves without them,
  // so it can stand inside another line.
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t' || out.back() == '\r')) {
    out.pop_back();
  }
  return out;
}

Result<void> check_look(const VibeLook& look) {
  if (look.mix.empty()) return ovanti_base::fail(fmt::format("look {}: a look sits on a video mix: give it a mix", q(look.name)));
  // Asked as "not within" rather than "below or above", so that NaN, which fails both comparisons,
  // is refused too. 0 and 1 themselves pass; 1.01 does not.
  if (!(look.amount >= 0.0f && look.amount <= 1.0f)) {
    return ovanti_base::fail(
        fmt::format("a look's amount is 0..1 (0 off, 1 the full look), not {}", ovanti_base::text::number(look.amount)));
  }
  return {};
}

// The order of the steps decides which error is reported: syntax, format, fields, keys given
// twice, then the looks.
Result<Vibe::Read> Vibe::read(std::string_view text, std::string_view label) {
  Result<doc::Document> whole = doc::Document::parse(text);
  if (!whole) return std::unexpected(whole.error().context(fmt::format("parsing {}", label)));
  // A file without a format key is measured as format 1.
  std::uint32_t format = 1;
  if (const doc::Node* f = whole->root.get("format")) {
    if (f->kind != doc::Node::Kind::Integer) return ovanti_base::fail(fmt::format("{}: `format` is not a number", label));
    if (f->integer_overflow || f->integer < 0 || f->integer > std::numeric_limits<std::uint32_t>::max()) {
      format = 0;
    } else {
      format = static_cast<std::uint32_t>(f->integer);
    }
  }
  // Comes before any field is read, so an old file is answered with how to rewrite it and not with
  // a complaint about one of its keys.
  if (format < FORMAT) return ovanti_base::fail(older(label, format, text));

  // Moved keys are taken out of the text and the rest is parsed again, so the field reader does
  // not meet them. They are still reported: ignored lists them first, then the keys the reader
  // itself skipped.
  config::keys::Stripped stripped = config::keys::strip(text, {config::keys::vibe_moved()}, true);
  Result<doc::Document> d = doc::Document::parse(stripped.text);
  if (!d) return std::unexpected(d.error().context(fmt::format("parsing {}", label)));
  read::Context ctx{*d, {}};
  Read result;
  if (Result<void> r = read::get(ctx, d->root, "", 0, result.vibe); !r) {
    return std::unexpected(r.error().context(fmt::format("parsing {}", label)));
  }
  for (const config::keys::Found& f : stripped.found) result.ignored.push_back(config::keys::note(f, {}));
  std::vector<std::string> skipped = read::skipped_list(ctx);
  result.ignored.insert(result.ignored.end(), skipped.begin(), skipped.end());

  // Looks at the text as given, not the stripped one, so the moved keys are still in it here.
  if (std::optional<std::string> refused = config::twice::refusal(label, text, config::twice::vibe_unique())) {
    return ovanti_base::fail(*refused);
  }
  const std::vector<VibeLook>& looks = result.vibe.look;
  for (const VibeLook& look : looks) {
    if (Result<void> r = check_look(look); !r) return ovanti_base::fail(fmt::format("{}: {}", label, r.error().to_string()));
  }
  // Each look is compared with those before it. A name may return on another mix; the same name on
  // the same mix is refused, and two empty names count as the same.
  for (std::size_t i = 0; i < looks.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (looks[i].name == looks[j].name && looks[i].mix == looks[j].mix) {
        return ovanti_base::fail(
            fmt::format("{}: two looks on {} are named {}", label, q(looks[i].mix), q(looks[i].name)));
      }
    }
  }
  return result;
}

std::vector<std::string> Vibe::warnings() const {
  if (format && *format >= 4) {
    return {fmt::format("format {} is newer than this hub's {}: it plays, and is never written", *format, FORMAT)};
  }
  return {};
}

std::vector<std::string> Opened::warnings() const {
  std::vector<std::string> out = vibe.warnings();
  if (!ignored.empty()) {
    std::string joined;
    // The separator goes before each key but the first: a and b become "a, b", in one warning for
    // the whole file.
    for (std::size_t i = 0; i < ignored.size(); ++i) joined += (i ? ", " : "") + ignored[i];
    out.push_back(fmt::format("ignored keys this hub doesn't read, left in the file: {}", joined));
  }
  return out;
}

// The built-in text passes the same checks as a user's file. It is copied, since the caller's view
// may not last as long as the Opened.
Result<Opened> Opened::shipped_as(std::string_view text) {
  Result<Vibe::Read> read = Vibe::read(text, SHIPPED_LABEL);
  if (!read) return std::unexpected(read.error());
  Opened opened;
  opened.vibe = std::move(read->vibe);
  opened.ignored = std::move(read->ignored);
  opened.name = std::string(SHIPPED_NAME);
  opened.text = std::string(text);
  opened.shipped = true;
  return opened;
}

Opened Opened::shipped_default() {
  Result<Opened> opened = shipped_as(config::shipped::vibe());
  if (opened) return *opened;
  // The shipped text is part of the build; this only runs on a broken build.
  config::log_warn(fmt::format("the shipped default vibe parses: {}", opened.error().to_string()));
  // The vibe itself stays default-constructed here, so callers get something to run even when the
  // text does not parse.
  Opened fallback;
  fallback.name = std::string(SHIPPED_NAME);
  fallback.text = std::string(config::shipped::vibe());
  fallback.shipped = true;
  return fallback;
}

// Library::read and Library::write call this before they build a path from the name. The reserved
// words are matched exactly, so "Current" passes.
Result<void> check_name(std::string_view name) {
  if (!layers::plain(name)) {
    return ovanti_base::fail(fmt::format(
        "{} is not a vibe name: letters, digits, - _ . and spaces, at most 64, not starting with .", q(name)));
  }
  if (name == "current" || name == "empty") return ovanti_base::fail(fmt::format("{} is reserved (vibe_new's from)", q(name)));
  return {};
}

// Only gives advice and moves nothing. It speaks up when the vibes folder is missing and a scenes
// folder stands beside it: for /a/vibes it looks at /a/scenes. With the error code passed in, a
// folder that can't be examined counts as absent instead of throwing.
std::optional<std::string> old_folder(const Path& vibes_dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(vibes_dir, ec)) return std::nullopt;
  Path scenes = vibes_dir.parent_path() / "scenes";
  if (!std::filesystem::is_directory(scenes, ec)) return std::nullopt;
  return fmt::format("move {} to {} and rename each scene.toml to {}; until then the shipped default vibe runs",
                     scenes.string(), vibes_dir.string(), "vibe.toml");
}

Result<Opened> Library::read(std::string_view name) const {
  if (Result<void> ok = check_name(name); !ok) return std::unexpected(ok.error());
  const Path file = path(name);
  Result<std::string> text = read_file(file);
  if (!text) return std::unexpected(text.error().context(fmt::format("no vibe {} ({})", q(name), file.string())));
  return parse(name, std::move(*text));
}

// Separate from read so that text not yet on disk can be checked under the name it would have. The
// name is taken as already checked, and the file's path serves as the label in errors.
Result<Opened> Library::parse(std::string_view name, std::string text) const {
  const Path file = path(name);
  Result<Vibe::Read> read = Vibe::read(text, file.string());
  if (!read) return std::unexpected(read.error());
  Opened opened;
  opened.vibe = std::move(read->vibe);
  opened.ignored = std::move(read->ignored);
  opened.name = std::string(name);
  // Moved only now, because Vibe::read worked on a view of this string.
  opened.text = std::move(text);
  struct stat st {};
  // Without a file under this name the time stays unset.
  if (::stat(file.c_str(), &st) == 0) opened.modified_unix_ms = layers::modified_unix_ms(file);
  return opened;
}

// The text is not parsed here; a caller that wants it checked runs parse first.
Result<Path> Library::write(std::string_view name, std::string_view text) const {
  if (Result<void> ok = check_name(name); !ok) return std::unexpected(ok.error());
  const Path file = path(name);
  // A vibe of a newer format plays but is never written.
  if (Result<std::string> old = read_file(file)) {
    // Only the format key is looked at, not the whole vibe, so a newer file stays protected even
    // when its other keys would not read here. An integer too large to hold counts as newer. A
    // file that is absent or does not parse does not stop the write.
    if (Result<doc::Document> d = doc::Document::parse(*old)) {
      const doc::Node* format = d->root.get("format");
      if (format && format->kind == doc::Node::Kind::Integer && (format->integer_overflow || format->integer > FORMAT)) {
        return ovanti_base::fail(fmt::format("{}: format {} is newer than this hub's {}: it plays, and is never written",
                                             file.string(), format->integer, FORMAT));
      }
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(Error::system(ec).context(fmt::format("creating {}", file.parent_path().string())));
  if (Result<void> ok = config::write_atomic(file, text); !ok) return std::unexpected(ok.error());
  return file;
}

// Gives one row per name in the order given. A vibe that fails to read keeps its row and carries
// the error text, so one bad file does not hide the others.
std::vector<layers::LayerInfo> Library::list(const std::vector<std::string>& names) const {
  std::vector<layers::LayerInfo> rows;
  for (const std::string& name : names) {
    layers::LayerInfo row;
    row.name = name;
    row.modified_unix_ms = layers::modified_unix_ms(path(name));
    if (Result<Opened> opened = read(name)) {
      row.format = opened->vibe.format.value_or(FORMAT);
      row.locked = opened->vibe.locked;
    } else {
      row.error = opened.error().to_string();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Does not fail: no name in the config, no library or an unreadable vibe all end in the shipped
// default, the last two with a warning.
Opened start(config::Config& config, const std::optional<Library>& library) {
  Opened vibe;
  if (!config.layers.vibe) {
    vibe = Opened::shipped_default();
  } else if (!library) {
    config::log_warn(fmt::format(
        "vibe: the config names vibe {}, but there is no vibes directory (HOME unset?); running the shipped default",
        q(*config.layers.vibe)));
    vibe = Opened::shipped_default();
  } else if (Result<Opened> read = library->read(*config.layers.vibe)) {
    vibe = std::move(*read);
  } else {
    config::log_warn(fmt::format("vibe: {}; running the shipped default", read.error().to_string()));
    vibe = Opened::shipped_default();
  }
  // Only what the vibe sets replaces the config's value: a vibe with a tempo alone leaves the
  // config's quantum as it was.
  if (vibe.vibe.link) {
    if (vibe.vibe.link->tempo) config.link.tempo = *vibe.vibe.link->tempo;
    if (vibe.vibe.link->quantum) config.link.quantum = *vibe.vibe.link->quantum;
  }
  return vibe;
}

// The two bytes are the middle dot in UTF-8, which parts hub and channel. "mic" becomes
// "local·mic", while "band·drums" comes back unchanged, so applying this twice does no harm.
std::string qualified(std::string_view channel) {
  if (channel.find("\xC2\xB7") != std::string_view::npos) return std::string(channel);
  return "local\xC2\xB7" + std::string(channel);
}

}  // namespace zelmor::vibes
