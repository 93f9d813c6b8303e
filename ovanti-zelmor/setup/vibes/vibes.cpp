/*
 * Turns vibe text into checked structures, keeps vibe files in a library folder and picks the vibe
 * a hub starts with. The describe functions give the typed reader its key names. Vibe::read is the
 * gate for shipped text and library files alike: format first, then types, then duplicates and
 * looks. OpenedVibe wraps its result with the name and the text. start chooses between the
 * configured vibe and the shipped one and copies the beat into the configuration;
 * start_setting_aside first deals with a file that does not read.
 */
#include "ovanti-zelmor/setup/vibes/vibes.hpp"

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include <utility>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-serial/define.hpp"
#include "ovanti-zelmor/setup/config/doc.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/config/keys.hpp"
#include "ovanti-zelmor/setup/config/log.hpp"
#include "ovanti-zelmor/setup/config/loose.hpp"
#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/setup/config/twice.hpp"
#include "ovanti-zelmor/setup/config/typed.hpp"

namespace zelmor::vibes {
using namespace ovanti_serial::declare;

constexpr auto describe(type<VibeLink>) {
  return record<VibeLink>("VibeLink", "[link]: the tempo and bar of the hub's own beat.",
                          field("tempo", &VibeLink::tempo, ""), field("quantum", &VibeLink::quantum, ""));
}
OVANTI_DEFINE_READ_ONLY(VibeLink)

constexpr auto describe(type<ShaderParam>) {
  using P = ShaderParam;
  return record<P>("ShaderParam", "One [[look.param]] row.", field("name", &P::name, "").defaulted(),
                   field("value", &P::value, ""), field("source", &P::source, ""), field("range", &P::range, ""),
                   field("smooth_ms", &P::smooth_ms, ""));
}
OVANTI_DEFINE_READ_ONLY(ShaderParam)

constexpr auto describe(type<VibeLook>) {
  using L = VibeLook;
  // mix, name and file are marked defaulted, and the demand that they be filled in is made by
  // check_look, which can name the look and its mix in the refusal.
  return record<L>("VibeLook", "One [[look]] row.", field("mix", &L::mix, "").defaulted(),
                   field("name", &L::name, "").defaulted(), field("file", &L::file, "").defaulted(),
                   field("amount", &L::amount, "").defaulted(), field("bind", &L::bind, "").defaulted(),
                   field("param", &L::param, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(VibeLook)

constexpr auto describe(type<OfferKind>) {
  return enumeration<OfferKind>("OfferKind", "What an offer gives a controller mapping.",
                                value(OfferKind::knob, "knob", ""), value(OfferKind::vibe, "vibe", ""));
}
OVANTI_DEFINE_READ_ONLY(OfferKind)

constexpr auto describe(type<VibeOffer>) {
  return record<VibeOffer>("VibeOffer", "One [[offer]] row.", field("name", &VibeOffer::name, ""),
                           field("kind", &VibeOffer::kind, ""), field("to", &VibeOffer::to, ""));
}
OVANTI_DEFINE_READ_ONLY(VibeOffer)

constexpr auto describe(type<Vibe>) {
  return record<Vibe>("Vibe", "A vibe document.", field("format", &Vibe::format, ""),
                      field("locked", &Vibe::locked, "").defaulted(), field("link", &Vibe::link, ""),
                      field("look", &Vibe::look, "").defaulted(), field("offer", &Vibe::offer, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(Vibe)

namespace doc = config::doc;

namespace {

using ovanti_base::text::q;

}  // namespace

// Builds the fixed guide, then adds a listing of the moved keys that keys::find locates in this
// text, so the user sees what there is to move.
std::string older(std::string_view label, std::uint32_t format, std::string_view text) {
  std::string out = fmt::format(
      "{} is a format {} vibe, from before the sound left the vibe: this hub reads format {} and converts nothing; "
      "nothing was changed.\n",
      label, format, FORMAT);
  // The arguments fill the braces in order, the last one landing in the closing "set format"
  // sentence, so a brace added to the text needs an argument at the same position.
  out += fmt::format(
      "Rewrite it by hand: its [[mix]], [[dest]] (all but timing), [[input.channel]] mute and [[plugin]] tables (with "
      "plugins/) go to {}/routing/{}/{}, which every vibe plays through; a [[dest]] timing to zelmor.toml's [[dest]] "
      "(an announced device's as [sync.device.<name>] follow = \"music\"); a channel's filter, prefix and rewrites to "
      "zelmor.toml's [[input.channel]]; announced_devices = false as zelmor.toml's hide_announced = true; a [[video]] "
      "output's inputs to a video mix in the routing ([[mix]] name, kind = \"video\", inputs), its ndi, window and "
      "display to zelmor.toml's [[video]], its shaders to [[look]] tables here with mix = the video mix's name. Then "
      "set format = {}; [link] and [[offer]] stay.\n",
      "~/Music/ovanti.audio/zelmor", "default", "routing.toml", FORMAT);
  std::vector<config::keys::Found> found = config::keys::find(text, config::keys::vibe_moved());
  if (!found.empty()) out += "It holds:\n" + config::keys::listing(found, {});
  // The empty test comes first because back() on an empty string is undefined.
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t' || out.back() == '\r')) {
    out.pop_back();
  }
  return out;
}

// Stops at the first failed check. The order matters for the wording: once mix and name are known
// to be filled, the later messages can quote both to point at the look.
Result<void> check_look(const VibeLook& look) {
  const auto blank = [](const std::string& t) { return ovanti_base::text::trim_white_space(t).empty(); };
  if (blank(look.mix))
    return ovanti_base::fail(fmt::format("look {} names no mix (mix = \"stage\")", q(look.name)));
  if (blank(look.name)) return ovanti_base::fail(fmt::format("a look on {} has no name", q(look.mix)));
  if (blank(look.file))
    return ovanti_base::fail(fmt::format("look {} on {} has no file", q(look.name), q(look.mix)));
  // Written as a negated range so that NaN is refused too: its comparisons are false, which makes
  // the inner test false and the whole condition true. The bounds themselves pass, so 0 and 1 are
  // accepted while 1.01 is not.
  if (!(look.amount >= 0.0f && look.amount <= 1.0f)) {
    return ovanti_base::fail(
        fmt::format("look {} on {}: a look's amount is 0..1 (0 off, 1 the full look), not {}", q(look.name),
                    q(look.mix), ovanti_base::text::number(look.amount)));
  }
  return {};
}

// Parses the text twice. The first pass settles the format, so an old vibe gets the guide from
// older rather than complaints about single keys; the second works on text with the moved keys
// stripped. A value that does not read costs its own entry, whereas a duplicate or a failed look
// check refuses the whole document.
Result<Vibe::Read> Vibe::read(std::string_view text, std::string_view label) {
  Result<doc::Document> whole = doc::Document::parse(text);
  if (!whole) return std::unexpected(whole.error().context(fmt::format("parsing {}", label)));
  // A document without a format counts as 1, which is below FORMAT and is refused.
  std::uint32_t format = 1;
  if (const doc::Node* f = whole->root.get("format")) {
    if (f->kind != doc::Node::Kind::Integer) return ovanti_base::fail(fmt::format("{}: `format` is not a number", label));
    // The range is tested before the cast because the cast would wrap: 4294967299 would turn into
    // 3 and pass for this hub's own format.
    if (f->integer < 0 || f->integer > std::numeric_limits<std::uint32_t>::max()) {
      format = 0;
    } else {
      format = static_cast<std::uint32_t>(f->integer);
    }
  }
  if (format < FORMAT) return ovanti_base::fail(older(label, format, text));

  // Moved keys are taken out before the typed reading and come back below as notes in ignored, so
  // a leftover one does not stop the vibe from loading.
  config::keys::Stripped stripped = config::keys::strip(text, {config::keys::vibe_moved()}, true);
  // An entry holding a value that does not read is left out, the rest read.
  Result<doc::Document> document = doc::Document::parse(stripped.text);
  if (!document) return std::unexpected(document.error().context(fmt::format("parsing {}", label)));
  Read result;
  std::vector<std::string> unread;
  Result<Vibe> vibe =
      config::typed::read_leaving_out<Vibe>(*document, &unread, std::nullopt, [&](config::typed::Refused r) {
        result.left_out.push_back({std::move(r.entry), r.refusal.to_string()});
      });
  if (!vibe) return std::unexpected(vibe.error().context(fmt::format("parsing {}", label)));
  result.vibe = std::move(*vibe);
  for (const config::keys::Found& f : stripped.found) result.ignored.push_back(config::keys::note(f, {}));
  result.ignored.insert(result.ignored.end(), unread.begin(), unread.end());

  if (std::optional<std::string> refused = config::twice::refusal(label, text, config::twice::vibe_unique())) {
    return ovanti_base::fail(*refused);
  }
  const std::vector<VibeLook>& looks = result.vibe.look;
  for (const VibeLook& look : looks) {
    if (Result<void> r = check_look(look); !r) return ovanti_base::fail(fmt::format("{}: {}", label, r.error().to_string()));
  }
  // Compares a look with those before it, so a pair is tested once. A name has to be unique within
  // its mix: "glow" on "stage" and "glow" on "side" can live together.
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

std::vector<std::string> OpenedVibe::warnings() const {
  std::vector<std::string> out = vibe.warnings();
  if (!ignored.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < ignored.size(); ++i) joined += (i ? ", " : "") + ignored[i];
    out.push_back(fmt::format("ignored keys this hub doesn't read, left in the file: {}", joined));
  }
  return out;
}

// Takes the same road through Vibe::read as a library file, with a fixed label in place of a path.
// modified_unix_ms stays empty because no file is involved.
Result<OpenedVibe> OpenedVibe::shipped_as(std::string_view text) {
  Result<Vibe::Read> read = Vibe::read(text, SHIPPED_LABEL);
  if (!read) return std::unexpected(read.error());
  OpenedVibe opened;
  opened.vibe = std::move(read->vibe);
  opened.ignored = std::move(read->ignored);
  opened.name = std::string(SHIPPED_NAME);
  opened.text = std::string(text);
  opened.shipped = true;
  return opened;
}

OpenedVibe OpenedVibe::shipped_default() {
  Result<OpenedVibe> opened = shipped_as(config::shipped::vibe());
  if (opened) return *opened;
  // The shipped text is part of the build; this only runs on a broken build.
  config::log_warn(fmt::format("the shipped default vibe parses: {}", opened.error().to_string()));
  OpenedVibe fallback;
  fallback.name = std::string(SHIPPED_NAME);
  fallback.text = std::string(config::shipped::vibe());
  fallback.shipped = true;
  return fallback;
}

Result<void> check_name(std::string_view name) {
  if (!layers::plain(name)) {
    return ovanti_base::fail(fmt::format(
        "{} is not a vibe name: letters, digits, - _ . and spaces, at most 64, not starting with .", q(name)));
  }
  if (name == "current" || name == "empty") return ovanti_base::fail(fmt::format("{} is reserved (vibe_new's from)", q(name)));
  return {};
}

// Gives advice and moves nothing. With /a/vibes absent and /a/scenes present it says to move one
// to the other. The error_code overloads make a folder that cannot be examined count as absent
// instead of throwing.
std::optional<std::string> old_folder(const Path& vibes_dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(vibes_dir, ec)) return std::nullopt;
  Path scenes = vibes_dir.parent_path() / "scenes";
  if (!std::filesystem::is_directory(scenes, ec)) return std::nullopt;
  return fmt::format("move {} to {} and rename each scene.toml to {}; until then the shipped default vibe runs",
                     scenes.string(), vibes_dir.string(), "vibe.toml");
}

Result<OpenedVibe> Library::read(std::string_view name) const {
  if (Result<void> ok = check_name(name); !ok) return std::unexpected(ok.error());
  const Path file = path(name);
  Result<std::string> text = config::read_file(file);
  if (!text) return std::unexpected(text.error().context(fmt::format("no vibe {} ({})", q(name), file.string())));
  return parse(name, std::move(*text));
}

// Opens text that need not be on disk yet, reading it under the path the name would have. The name
// is taken as given; read checks it before calling here.
Result<OpenedVibe> Library::parse(std::string_view name, std::string text) const {
  const Path file = path(name);
  // text is read through a view here, so the move into opened.text has to stay below this call.
  Result<Vibe::Read> read = Vibe::read(text, file.string());
  if (!read) return std::unexpected(read.error());
  OpenedVibe opened;
  opened.vibe = std::move(read->vibe);
  opened.ignored = std::move(read->ignored);
  opened.left_out = std::move(read->left_out);
  opened.name = std::string(name);
  opened.text = std::move(text);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) opened.modified_unix_ms = layers::modified_unix_ms(file);
  return opened;
}

// The name and the present file's format are checked before the disk is changed, so a refusal
// leaves no new folder behind. The text is stored without being parsed, so checking it is up to
// the caller.
Result<Path> Library::write(std::string_view name, std::string_view text) const {
  if (Result<void> ok = check_name(name); !ok) return std::unexpected(ok.error());
  const Path file = path(name);
  if (Result<void> ok = config::refuse_newer(file, FORMAT); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(Error::system(ec).context(fmt::format("creating {}", file.parent_path().string())));
  if (Result<void> ok = config::write_atomic(file, text); !ok) return std::unexpected(ok.error());
  return file;
}

std::vector<layers::LayerInfo> Library::list(const std::vector<std::string>& names) const {
  std::vector<layers::LayerInfo> rows;
  for (const std::string& name : names) {
    layers::LayerInfo row;
    row.name = name;
    row.modified_unix_ms = layers::modified_unix_ms(path(name));
    // A vibe that does not read still gets its row, with error filled in and format and locked
    // left as LayerInfo sets them.
    if (Result<OpenedVibe> opened = read(name)) {
      row.format = opened->vibe.format.value_or(FORMAT);
      row.locked = opened->vibe.locked;
    } else {
      row.error = opened.error().to_string();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Three cases end in the shipped vibe: none configured, no library, or a failed read. The last two
// log a warning, since the configuration asks for a vibe that is not running.
OpenedVibe start(config::Config& config, const std::optional<Library>& library) {
  OpenedVibe vibe;
  if (!config.layers.vibe) {
    vibe = OpenedVibe::shipped_default();
  } else if (!library) {
    config::log_warn(fmt::format(
        "vibe: the config names vibe {}, but there is no vibes directory (HOME unset?); running the shipped default",
        q(*config.layers.vibe)));
    vibe = OpenedVibe::shipped_default();
  } else if (Result<OpenedVibe> read = library->read(*config.layers.vibe)) {
    vibe = std::move(*read);
  } else {
    config::log_warn(fmt::format("vibe: {}; running the shipped default", read.error().to_string()));
    vibe = OpenedVibe::shipped_default();
  }
  if (vibe.vibe.link) {
    // Values the vibe leaves out keep the configuration's: a [link] with tempo = 128 and no
    // quantum changes the tempo alone.
    if (vibe.vibe.link->tempo) config.link.tempo = *vibe.vibe.link->tempo;
    if (vibe.vibe.link->quantum) config.link.quantum = *vibe.vibe.link->quantum;
    // Runs after both assignments so that it sees the values taken from the vibe.
    config::keep_beat_sane(config.link, fmt::format("vibe {}", q(vibe.name)));
  }
  return vibe;
}

// Tries the named vibe's file before start does. If it fails to read, settle handles it, and its
// answer decides whether start still sees the name. Names that fail check_name and files that are
// missing skip this and are left to the warnings in start.
OpenedVibe start_setting_aside(config::Config& config, const std::optional<Library>& library,
                               config::Aside& aside) {
  bool set_aside = false;
  if (library && config.layers.vibe && check_name(*config.layers.vibe)) {
    const Path file = library->path(*config.layers.vibe);
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) {
      if (Result<OpenedVibe> opened = library->read(*config.layers.vibe); !opened) {
        set_aside = aside.settle(config::SetAsideKind::vibe, file, FORMAT, config::twice::vibe_unique(),
                                 std::move(opened.error()), [&]() -> Result<void> {
                                   // Lets settle read the file again; the opened vibe is thrown
                                   // away, since start does its own reading.
                                   Result<OpenedVibe> again = library->read(*config.layers.vibe);
                                   if (!again) return std::unexpected(std::move(again.error()));
                                   return {};
                                 });
      }
    }
  }
  OpenedVibe started;
  if (set_aside) {
    // Its layer starts from the shipped default; the configuration still
    // names the vibe, so a fixed file is found again next time.
    std::optional<std::string> named = std::exchange(config.layers.vibe, std::nullopt);
    // With the name taken out, start goes straight to the shipped default and logs no warning
    // about the configured vibe.
    started = start(config, library);
    config.layers.vibe = std::move(named);
  } else {
    started = start(config, library);
  }
  // A look or key that did not read is left out; the rest runs and the
  // file stays.
  if (library && !started.shipped)
    for (const config::LeftOut& entry : started.left_out)
      aside.left_out(config::SetAsideKind::vibe, library->path(started.name), entry.entry, entry.why);
  const std::string label = library && !started.shipped ? library->path(started.name).string()
                                                          : std::string("the shipped default vibe");
  config::loose::note(aside.start_log, label, started.ignored);
  return started;
}

}  // namespace zelmor::vibes
