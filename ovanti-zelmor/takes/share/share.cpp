/*
 * Packs a take's folder into a zip and unpacks such a zip into a new take folder. Export reads the
 * record and the log, trims the log to whole records and writes a neighbouring file that is
 * renamed into place once finished. Import checks the archive before writing anything, returns a
 * matching take if there is one, and otherwise unpacks into a work folder that is renamed last.
 * Both ways rely on Litter to remove unfinished output and on rename_new not to replace anything.
 * resolve lets a caller name either a take or a zip, importing the zip on the way.
 */
#include "ovanti-zelmor/takes/share/share.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/setup/config/typed.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"
#include "ovanti-zelmor/takes/record/events.hpp"
#include "ovanti-zelmor/takes/record/folder.hpp"
#include "ovanti-zelmor/takes/record/library.hpp"
#include "ovanti-zelmor/takes/record/wav.hpp"
#include "ovanti-zip/zip.hpp"

namespace zelmor::share {

namespace fs = std::filesystem;
using ovanti_base::Error;

namespace {

constexpr std::string_view target = "zelmor::share";
// The step in which sound and archive entries are copied, so that their size does not decide how
// much memory a copy takes.
constexpr std::size_t kBuffer = 8192;
// What an import holds in memory. A take's record and its documents are
// small texts; the caps keep a hostile zip from making them large.
constexpr std::uint64_t kManifestLimit = 64 * 1024;
constexpr std::uint64_t kTakeTomlLimit = 16 * 1024 * 1024;
constexpr std::uint64_t kDocumentsLimit = 64 * 1024 * 1024;
// Header plus data beyond this needs the large-file extension.
constexpr std::uint64_t kLargeEntry = 4294967294;
constexpr std::size_t kLogHead = 10;  // the magic and the format number

// For messages and log lines only; files are opened by the path itself, since the text may differ
// from it.
std::string shown(const Path& path) {
  return ovanti_base::utf8::lossy(path.string());
}

std::string not_a_take_zip(const Path& zip) {
  return fmt::format("{} is not a zelmor take zip", shown(zip));
}

// A view, not a copy: `text` has to outlive the span.
std::span<const std::byte> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// The length of the log's whole records: its header and every record that
// ends inside it, so that a torn tail is left out.
Result<std::size_t> whole_log(std::string_view log) {
  // Shorter than the header is refused before anything is indexed, so `at` starts inside the log
  // and the subtraction in the loop cannot wrap.
  if (log.size() < kLogHead || !log.starts_with(takes::kMagic))
    return ovanti_base::fail("events.bin: not a take log");
  std::size_t at = kLogHead;
  // Each record is a 4-byte length, low byte first, and then that many bytes. In a 28-byte log
  // whose first record has length 9, `at` goes from 10 to 23; if the next length says 20, only 1
  // byte is left behind it, so the result is 23.
  while (log.size() - at >= 4) {
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(log[at + i]);
    // A length below 9 ends the walk just as a torn record does, so a zero length counts as the
    // end of the usable log.
    if (length < 9 || length > log.size() - at - 4) break;
    at += 4 + length;
  }
  return at;
}

// Writes the two keys that check reads back; describe at the end of the file names the same keys
// and has to stay in step.
std::string manifest_text(const std::string& take) {
  ovanti_toml::Document document;
  document.root.insert("format", ovanti_toml::Value(static_cast<std::int64_t>(kFormat)));
  document.root.insert("take", ovanti_toml::Value(take));
  return document.render();
}

// Removes a file or folder on every way out but the one that keeps it.
class Litter {
 public:
  // Takes charge of the path from here on, so it is constructed only where whatever lies at the
  // path may be deleted. Copying is off because two owners would each remove it.
  explicit Litter(Path path) : path_(std::move(path)) {}
  Litter(const Litter&) = delete;
  Litter& operator=(const Litter&) = delete;
  ~Litter() {
    // An empty path is the mark that keep has been called.
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);  // what cannot be removed stays; the next try removes it
  }
  // Call it once the rename has succeeded; by then the output lives under its final name and the
  // old path is no longer this object's business.
  void keep() { path_.clear(); }

 private:
  Path path_;
};

// Names that would become odd paths are no entry, whatever their ending.
bool plain(std::string_view name) {
  // The cast matters where char is signed: bytes of multi-byte characters would be negative there
  // and count as control characters.
  return ovanti_base::utf8::valid(name) && std::none_of(name.begin(), name.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
         });
}

// A track file as the recorder names it, in the take folder itself.
bool track_name(std::string_view name) {
  // The ban on both slashes keeps the name a single path component, so joining it to a folder
  // stays in that folder. Export and import share this test, so export leaves out a track whose
  // name import would refuse.
  return plain(name) && name.starts_with("track-") && name.ends_with(".wav") &&
         name.find_first_of("/\\") == std::string_view::npos;
}

// A fresh header for exactly the frames copied: a take cut short by a crash
// still says its true length.
Result<void> write_wav(ovanti_zip::Writer& writer, std::string_view name, const takes::wav::Track& track,
                       const takes::wav::Bext& bext) {
  const takes::wav::Layout& layout = track.layout();
  const std::uint64_t data = track.pcm_bytes();
  // The header is built anew from the layout and the frame count; the one in the source file is
  // not copied.
  const takes::wav::Bytes header = takes::wav::header(layout.sample_rate, layout.channels, bext, data);
  // The entry is stored uncompressed, so its size is known before the first byte, and the writer
  // has to be told at begin whether it is a large one.
  const bool large = header.size() + data > kLargeEntry;
  if (auto r = writer.begin(name, ovanti_zip::Method::stored, large); !r) return r;
  if (auto r = writer.write(std::as_bytes(std::span(header))); !r) return r;
  std::array<std::uint8_t, kBuffer> buffer{};
  for (std::uint64_t at = 0; at < data;) {
    // read_pcm returns at most the bytes left, so 20,000 bytes go out as 8,192, 8,192 and 3,616.
    auto n = track.read_pcm(at, buffer);
    if (!n) return std::unexpected(n.error());
    // The header already promises `data` bytes. If the file shrank since it was opened, the entry
    // fails here; without the test the loop would never end.
    if (*n == 0) return ovanti_base::fail(fmt::format("{}: ended early", name));
    if (auto r = writer.write(std::as_bytes(std::span(buffer).first(*n))); !r) return r;
    at += *n;
  }
  return writer.end();
}

// `with_audio` must be true only when take.audio holds a track, as it is dereferenced unchecked.
// `with_tracks` is the caller's plain wish, so tracks can travel even when the main audio has no
// frames.
Result<void> write_zip(ovanti_zip::Writer& writer, const takes::Take& take, const std::string& name,
                       std::string_view toml, std::string_view log, bool with_audio, bool with_tracks) {
  if (auto r = writer.add(kManifest, manifest_text(name), ovanti_zip::Method::deflate); !r) return r;
  if (auto r = writer.add("take.toml", toml, ovanti_zip::Method::deflate); !r) return r;
  if (auto r = writer.add("events.bin", log, ovanti_zip::Method::deflate); !r) return r;
  for (const auto& [relative, text] : takes::documents_in(take.dir)) {
    if (auto r = writer.add(relative, text, ovanti_zip::Method::deflate); !r) return r;
  }
  if (with_audio) {
    if (auto r = write_wav(writer, "audio.wav", *take.audio, take.bext()); !r) return r;
  }
  // The tracks go with the audio: take.toml lists them, and a replay of the
  // imported take looks for them.
  for (const takes::TakeTrack& t : take.tracks) {
    // Tracks without a frame are skipped along with names that are not track names; take.toml is
    // still written unchanged and goes on listing them.
    if (!with_tracks || t.track.frames() == 0 || !track_name(t.meta.file)) continue;
    // The track's own broadcast chunk is kept when it has one, and the take's stands in otherwise.
    if (auto r = write_wav(writer, t.meta.file, t.track, t.track.layout().bext.value_or(take.bext())); !r)
      return std::unexpected(r.error().context(t.meta.file));
  }
  return {};
}

// Renames without replacing: a take folder or zip that appeared meanwhile
// stays.
Result<void> rename_new(const Path& from, const Path& to) {
  // The kernel checks and renames in one step, so nothing can appear in between. An existing
  // target is an error and returns below.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // These two errors say that the flag or the call is not supported; any other is a real failure
  // and is reported as it is.
  if (errno != EINVAL && errno != ENOSYS)
    return std::unexpected(
        Error::from_errno(errno).context(fmt::format("moving {} to {}", shown(from), shown(to))));
  // A file system without the flag: the same rename, the check just before.
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link also counts as existing.
  if (fs::exists(fs::symlink_status(to, ec)))
    return ovanti_base::fail(fmt::format("{} exists already", shown(to)));
  fs::rename(from, to, ec);
  if (ec)
    return std::unexpected(Error::system(ec).context(fmt::format("moving {} to {}", shown(from), shown(to))));
  return {};
}

}  // namespace

// Steps back over trailing slashes and dots, purely on the text of the path: "takes/jam/" and
// "takes/jam/." both give "jam". "/", "." and ".." have no name of their own and give an empty
// string.
std::string dir_name(const Path& path) {
  Path p = path;
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  while (p.filename() == "." && p.has_relative_path()) p = p.parent_path();
  const Path name = p.filename();
  if (name.empty() || name == "." || name == "..") return {};
  return ovanti_base::utf8::lossy(name.string());
}

// The result describes what was packed: frames is 0 when the sound was left out, either on request
// or because there was none.
Result<Exported> export_take(const Path& folder, const Path& zip, bool with_audio) {
  auto take = takes::Take::open(folder);
  if (!take) return std::unexpected(take.error());
  const std::string name = dir_name(folder);
  auto toml = ovanti_base::read_all(folder / "take.toml");
  if (!toml)
    return std::unexpected(toml.error().context(fmt::format("reading {}", shown(folder / "take.toml"))));
  auto log = ovanti_base::read_all(folder / "events.bin");
  if (!log)
    return std::unexpected(log.error().context(fmt::format("reading {}", shown(folder / "events.bin"))));
  // The log is cut to its whole records here, so a take whose recording stopped in the middle of
  // one still exports.
  auto whole = whole_log(*log);
  if (!whole) return std::unexpected(whole.error());
  const bool audio = with_audio && take->audio && take->audio_frames > 0;
  std::error_code ec;
  // An early refusal that saves the packing work; rename_new decides again at the end, in case
  // something appeared meanwhile.
  if (fs::exists(fs::symlink_status(zip, ec)))
    return ovanti_base::fail(fmt::format("{} already exists; not overwriting it", shown(zip)));

  // Written beside and renamed in, so that a failed export leaves whatever
  // was at the path as it was.
  Path next = zip;
  next += ".new";
  auto writer = ovanti_zip::Writer::create(next);
  if (!writer) return std::unexpected(writer.error().context(fmt::format("creating {}", shown(zip))));
  // Armed only after create has succeeded and before the first entry is written, so each failure
  // from here on removes the partial zip.
  Litter litter(next);
  if (auto r =
          write_zip(*writer, *take, name, *toml, std::string_view(*log).substr(0, *whole), audio, with_audio);
      !r)
    return std::unexpected(r.error().context(fmt::format("writing {}", shown(zip))));
  // The archive has to be finished before it gets its final name, so that the name never stands
  // for an incomplete zip.
  if (auto r = writer->finish(); !r)
    return std::unexpected(r.error().context(fmt::format("writing {}", shown(zip))));
  if (auto r = rename_new(next, zip); !r) return std::unexpected(r.error().context(fmt::format("writing {}", shown(zip))));
  litter.keep();
  Exported out;
  out.path = zip;
  out.bytes = fs::file_size(zip, ec);
  out.frames = audio ? take->audio->frames() : 0;
  return out;
}

// Tells three outcomes apart: an error, an empty optional for an entry that is not there, and the
// bytes. Callers decide whether a missing entry is a failure.
Result<std::optional<std::vector<std::byte>>> read_entry(const ovanti_zip::Reader& archive,
                                                         std::string_view name, std::uint64_t limit) {
  const ovanti_zip::Entry* entry = archive.find(name);
  if (!entry) return std::nullopt;
  auto bytes = archive.read_all(*entry, limit);
  if (!bytes) return std::unexpected(bytes.error());
  return std::move(*bytes);
}

// Two takes count as the same when take.toml matches byte for byte and both have sound or both
// lack it. The log and the documents are not compared. A zip packed without sound therefore does
// not match the folder it came from if that one has sound, and is imported as a take of its own.
bool same_take(const Path& folder, std::string_view take_toml, bool zip_has_audio) {
  auto track = takes::wav::Track::open(folder / "audio.wav");
  // An audio.wav that is missing, unreadable or without frames counts as no sound.
  const bool has_audio = track && track->frames() > 0;
  auto text = ovanti_base::read_all(folder / "take.toml");
  return text && *text == take_toml && has_audio == zip_has_audio;
}

namespace {

// An entry's bytes as text: UTF-8, or refused.
Result<std::string> utf8_text(std::string_view name, const std::vector<std::byte>& bytes) {
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (const std::size_t bad = ovanti_base::utf8::invalid_at(text); bad != std::string_view::npos)
    return ovanti_base::fail(fmt::format("{}: invalid UTF-8 at byte {}", name, bad));
  return text;
}

// The full list of what a zip may contain; check refuses the whole archive over a single other
// name. Anything new that export_take packs has to be added here, or import rejects it.
bool accepted(std::string_view name) {
  return name == kManifest || name == "take.toml" || name == "events.bin" || name == "audio.wav" ||
         name == "hub.toml" || track_name(name) || (plain(name) && takes::is_document(name));
}

// The first `n` bytes of an entry (fewer when it is shorter); streams only
// what it needs, so a large entry is not inflated to look at its head.
Result<std::vector<std::byte>> head_of(const ovanti_zip::Reader& archive, const ovanti_zip::Entry& entry,
                                       std::size_t n) {
  auto reader = archive.open_entry(entry);
  if (!reader) return std::unexpected(reader.error());
  std::vector<std::byte> head(n);
  std::size_t got = 0;
  // One read may return less than was asked for, so this goes on until `n` bytes are there or the
  // entry ends.
  while (got < n) {
    auto r = reader->read(std::span(head).subspan(got));
    if (!r) return std::unexpected(r.error());
    if (*r == 0) break;
    got += *r;
  }
  // The result shrinks to what was read, and callers have to test its size before they rely on it.
  head.resize(got);
  return head;
}

bool starts_with(const std::vector<std::byte>& bytes, std::size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

bool is_wav(const std::vector<std::byte>& head) {
  // Bytes 4 to 7 hold the size and are ignored, so 12 bytes are enough to decide.
  return (starts_with(head, 0, "RIFF") || starts_with(head, 0, "RF64")) && starts_with(head, 8, "WAVE");
}

Result<void> write_file(const Path& path, std::span<const std::byte> bytes) {
  auto file = takes::BufferedFile::create(path);
  if (!file) return std::unexpected(file.error().context(fmt::format("creating {}", shown(path))));
  const std::span<const std::uint8_t> raw{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  if (auto r = file->write(raw); !r)
    return std::unexpected(r.error().context(fmt::format("writing {}", shown(path))));
  // Flushed explicitly so that an error in writing the last buffered bytes reaches the caller.
  if (auto r = file->flush(); !r)
    return std::unexpected(r.error().context(fmt::format("writing {}", shown(path))));
  return {};
}

// An entry streamed into a new file: its CRC-32 and its declared size are
// checked as its end is read.
Result<void> copy_entry(const ovanti_zip::Reader& archive, const ovanti_zip::Entry& entry, const Path& path) {
  auto reader = archive.open_entry(entry);
  if (!reader) return std::unexpected(reader.error().context(entry.name));
  auto file = takes::BufferedFile::create(path);
  if (!file) return std::unexpected(file.error().context(fmt::format("creating {}", shown(path))));
  std::array<std::byte, kBuffer> buffer{};
  for (;;) {
    auto n = reader->read(buffer);
    if (!n) return std::unexpected(n.error().context(entry.name));
    // Only reading on to this zero brings the checks at the entry's end into play; stopping at the
    // declared size would skip them.
    if (*n == 0) break;
    const std::span<const std::uint8_t> raw{reinterpret_cast<const std::uint8_t*>(buffer.data()), *n};
    if (auto r = file->write(raw); !r)
      return std::unexpected(r.error().context(fmt::format("writing {}", shown(path))));
  }
  if (auto r = file->flush(); !r)
    return std::unexpected(r.error().context(fmt::format("writing {}", shown(path))));
  return {};
}

// What an import unpacks, checked before anything is written.
struct Checked {
  Manifest manifest;
  std::string take_toml;
  // These pointers borrow from the archive's entries, so the reader has to outlive this record.
  // `events` is set whenever check succeeds, while `audio` is null for a zip without sound.
  const ovanti_zip::Entry* events = nullptr;
  const ovanti_zip::Entry* audio = nullptr;
  std::vector<const ovanti_zip::Entry*> tracks;  // each one take.toml lists
  // Held in memory, unlike the log and the sound, which unpack streams from the archive.
  std::vector<std::pair<std::string, std::vector<std::byte>>> documents;
  std::uint64_t bytes = 0;  // what unpacking writes, by the archive's word
};

// Goes from cheap to costly: entry names, manifest, take.toml, log head, documents, then sound.
// Nothing is written to disk, so a refusal leaves no traces. The sound and the log are judged by
// their first bytes only; their contents are verified when unpack copies them.
Result<Checked> check(const ovanti_zip::Reader& archive, const Path& zip) {
  for (const ovanti_zip::Entry& entry : archive.entries()) {
    if (!accepted(entry.name)) {
      return ovanti_base::fail(
          fmt::format("{}: unexpected entry {}", not_a_take_zip(zip), ovanti_base::text::quoted(entry.name)));
    }
  }
  Checked out;
  auto manifest_bytes = read_entry(archive, kManifest, kManifestLimit);
  if (!manifest_bytes) return std::unexpected(manifest_bytes.error().context(not_a_take_zip(zip)));
  // A missing manifest is parsed as an empty text, so both cases get their answer from the same
  // parser.
  auto manifest_text = utf8_text(kManifest, manifest_bytes->value_or(std::vector<std::byte>{}));
  if (!manifest_text) return std::unexpected(manifest_text.error());
  auto manifest = config::loose::parse<Manifest>(*manifest_text, kManifest);
  if (!manifest) {
    return std::unexpected(
        manifest.error().context(fmt::format("{}: reading {}", not_a_take_zip(zip), kManifest)));
  }
  out.manifest = std::move(manifest->record);
  // Compared before take.toml is looked at, so a zip of another format gets this message and not a
  // complaint about its contents.
  if (out.manifest.format != kFormat) {
    return ovanti_base::fail(fmt::format(
        "{}: take zip format {}, this ovanti-zelmor reads format {} (a newer ovanti-zelmor made it?)",
        shown(zip), out.manifest.format, kFormat));
  }

  auto toml_bytes = read_entry(archive, "take.toml", kTakeTomlLimit);
  if (!toml_bytes) return std::unexpected(toml_bytes.error());
  if (!*toml_bytes) return ovanti_base::fail(fmt::format("{}: no {}", shown(zip), "take.toml"));
  auto toml = utf8_text("take.toml", **toml_bytes);
  if (!toml) return std::unexpected(toml.error());
  // The parsed form serves the checks below and the list of tracks; the folder gets the original
  // text.
  auto meta = takes::read_meta_quietly(*toml, "take.toml");
  if (!meta) return std::unexpected(meta.error().context("reading take.toml"));
  // Its layer names may later name files and addresses.
  if (auto names = takes::check_layer_names(*meta); !names)
    return std::unexpected(names.error().context("reading take.toml"));
  // Kept exactly as packed, since same_take compares it byte for byte and a rewritten text would
  // make a second import look like a new take.
  out.take_toml = std::move(*toml);
  out.bytes += out.take_toml.size();

  out.events = archive.find("events.bin");
  if (!out.events) return ovanti_base::fail(fmt::format("{}: no {}", shown(zip), "events.bin"));
  auto head = head_of(archive, *out.events, kLogHead);
  if (!head) return std::unexpected(head.error().context("events.bin"));
  // The size is tested as well, because head_of returns fewer bytes for a short entry.
  if (head->size() < kLogHead || !starts_with(*head, 0, takes::kMagic))
    return ovanti_base::fail("events.bin: not a take log");
  out.bytes += out.events->size;

  std::uint64_t documents = 0;
  for (const ovanti_zip::Entry& entry : archive.entries()) {
    if (!takes::is_document(entry.name)) continue;
    // One budget covers all documents: after 60 MiB, 4 MiB are left for the rest. Comparing with
    // what is left, not adding up, keeps a huge declared size from wrapping round.
    if (entry.size > kDocumentsLimit - documents) {
      return ovanti_base::fail(
          fmt::format("{}: its documents hold more than {} bytes", not_a_take_zip(zip), kDocumentsLimit));
    }
    // The same limit applies to the reading itself, as the declared size above is only what the
    // archive says.
    auto bytes = archive.read_all(entry, kDocumentsLimit - documents);
    if (!bytes) return std::unexpected(bytes.error());
    documents += bytes->size();
    out.documents.emplace_back(entry.name, std::move(*bytes));
  }
  out.bytes += documents;

  out.audio = archive.find("audio.wav");
  if (out.audio) {
    auto wav = head_of(archive, *out.audio, 12);
    if (!wav) return std::unexpected(wav.error().context("audio.wav"));
    if (!is_wav(*wav)) return ovanti_base::fail(fmt::format("{}: audio.wav is not a take's WAV", shown(zip)));
    out.bytes += out.audio->size;
  }
  for (const ovanti_zip::Entry& entry : archive.entries()) {
    if (!track_name(entry.name)) continue;
    // Each track has to be listed in take.toml, so no sound file lands in the folder that the take
    // does not know of. The reverse is allowed: a listed track may be absent, as in an export
    // without sound.
    if (std::ranges::none_of(meta->track, [&](const takes::TrackMeta& t) { return t.file == entry.name; }))
      return ovanti_base::fail(fmt::format("{}: {} is no track take.toml lists", not_a_take_zip(zip),
                                           ovanti_base::text::quoted(entry.name)));
    auto wav = head_of(archive, entry, 12);
    if (!wav) return std::unexpected(wav.error().context(entry.name));
    if (!is_wav(*wav))
      return ovanti_base::fail(fmt::format("{}: {} is not a take's WAV", shown(zip), entry.name));
    out.bytes += entry.size;
    out.tracks.push_back(&entry);
  }
  return out;
}

Result<void> room_for(const Path& takes_dir, std::uint64_t bytes) {
  struct statvfs st {};
  if (::statvfs(takes_dir.c_str(), &st) != 0) return {};  // unknown: the writes will tell
  // Blocks open to ordinary users times the block size: 1,000 blocks of 4,096 bytes hold
  // 4,096,000, so a take of 5,000,000 is refused. The product is formed in 128 bits so that it
  // cannot overflow.
  const unsigned __int128 available = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
  if (bytes <= available) return {};
  return ovanti_base::fail(fmt::format("the take unpacks to {} bytes, more than the {} free", bytes,
                                       static_cast<std::uint64_t>(available)));
}

// Expects the parent folder to exist and leaves a partial folder behind on failure; import_take
// sees to both.
Result<void> unpack(const ovanti_zip::Reader& archive, const Checked& checked, const Path& work) {
  std::error_code ec;
  fs::create_directory(work, ec);
  if (ec) return std::unexpected(Error::system(ec).context(fmt::format("creating {}", shown(work))));
  if (auto r = copy_entry(archive, *checked.events, work / "events.bin"); !r) return r;
  for (const auto& [name, bytes] : checked.documents) {
    const Path path = work / name;
    // A document's name may contain subfolders, which are created before the file.
    fs::create_directories(path.parent_path(), ec);
    if (ec)
      return std::unexpected(
          Error::system(ec).context(fmt::format("creating {}", shown(path.parent_path()))));
    if (auto r = write_file(path, bytes); !r) return r;
  }
  if (checked.audio) {
    if (auto r = copy_entry(archive, *checked.audio, work / "audio.wav"); !r) return r;
  }
  for (const ovanti_zip::Entry* track : checked.tracks) {
    if (auto r = copy_entry(archive, *track, work / track->name); !r) return r;
  }
  // Last: a folder without it is no take.
  return write_file(work / "take.toml", as_bytes(checked.take_toml));
}

}  // namespace

// Returns the folder of the take and whether it was there already. Checking comes first, then the
// search for a match, and only then are folders touched, so a refused or repeated zip changes
// nothing on disk.
Result<Imported> import_take(const Path& zip, const Path& takes_dir) {
  // One import at a time in this process: two of one take would pick the
  // same folder and the same work folder.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::from_errno(errno).context(fmt::format("opening {}", shown(zip))));
  // The descriptor passes to a shared owner here, and the same open file serves the check and the
  // unpacking even if the path is given to another file meanwhile.
  auto archive = ovanti_zip::Reader::over(std::make_shared<ovanti_base::Fd>(fd));
  if (!archive) return std::unexpected(archive.error().context(not_a_take_zip(zip)));
  auto checked = check(*archive, zip);
  if (!checked) return std::unexpected(checked.error());
  const bool has_audio = checked->audio != nullptr;
  for (const Path& folder : takes::list(takes_dir)) {
    if (same_take(folder, checked->take_toml, has_audio)) return Imported{folder, true};
  }

  std::error_code ec;
  fs::create_directories(takes_dir, ec);
  if (ec) return std::unexpected(Error::system(ec).context(fmt::format("creating {}", shown(takes_dir))));
  // The name comes from the zip, so it is sanitized and limited in length before it becomes a
  // folder's name.
  std::string name = takes::sanitize(checked->manifest.take, takes::max_dir_name_bytes);
  if (name.empty()) name = "imported";
  Path dir = takes_dir / name;
  // The first free name wins: with "jam" and "jam-2" taken, the take becomes "jam-3".
  for (std::uint64_t n = 2; fs::exists(fs::symlink_status(dir, ec)); ++n) {
    dir = takes_dir / fmt::format("{}-{}", name, n);
  }
  // The work folder sits beside its target, because a rename cannot cross file systems.
  const Path work = takes_dir / (".import-" + dir.filename().string());
  fs::remove_all(work, ec);  // a leftover of an import that stopped halfway

  // Wrapped in a lambda so that each failure inside gets the same context added below, and so that
  // Litter has done its removal before the error is returned.
  auto unpacked = [&]() -> Result<void> {
    // Asked before Litter exists, as nothing has been created yet.
    if (auto r = room_for(takes_dir, checked->bytes); !r) return r;
    Litter litter(work);
    if (auto r = unpack(*archive, *checked, work); !r) return r;
    // Another process may have taken the name since it was chosen; then this fails, and the work
    // folder is removed.
    if (auto r = rename_new(work, dir); !r) return r;
    litter.keep();
    return {};
  }();
  if (!unpacked) {
    return std::unexpected(
        unpacked.error().context(fmt::format("importing {} into {}", shown(zip), shown(takes_dir))));
  }
  return Imported{dir, false};
}

// The ending is matched without regard to case, so "JAM.ZIP" counts. It must also be an existing
// regular file: a take folder called "jam.zip" is left to the ordinary lookup.
bool names_zip(std::string_view argument) {
  const Path given{std::string(argument)};
  std::error_code ec;
  return ovanti_base::text::lower_ascii(given.extension().string()) == ".zip" &&
         fs::is_regular_file(given, ec);
}

// Resolving a zip is not a mere lookup: it can create a take folder. Naming the same zip again
// finds the take imported before, as long as its take.toml and its sound are still as same_take
// expects.
Result<Path> resolve(const Path& takes_dir, std::string_view argument) {
  const Path given{std::string(argument)};
  if (names_zip(argument)) {
    auto imported = import_take(given, takes_dir);
    if (!imported) return std::unexpected(imported.error());
    logger::info(target, "{} {} {}", shown(given), imported->already ? "already imported as" : "imported to",
                 shown(imported->dir));
    return imported->dir;
  }
  return takes::resolve(takes_dir, argument);
}

}  // namespace zelmor::share

// The description.
#include "ovanti-serial/define.hpp"

namespace zelmor::share {
using namespace ovanti_serial::declare;

// The key names here are the ones manifest_text writes; a change in one place alone would make
// import refuse fresh exports or miss their values.
constexpr auto describe(type<Manifest>) {
  return record<Manifest>("Manifest", "The manifest of a take zip (zelmor-take.toml).",
                          field("format", &Manifest::format, "The take zip format: 1."),
                          field("take", &Manifest::take, "The take's folder name."));
}
OVANTI_DEFINE(Manifest)

}  // namespace zelmor::share
