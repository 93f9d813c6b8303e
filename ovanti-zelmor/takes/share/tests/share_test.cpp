/*
 * Drives export, import and resolve on real files in a temporary folder and checks results, error
 * texts and what is left on disk. Valid zips come from `export_take`; refused ones start as
 * `valid_entries`, are changed per case, written by `write_zip` and, where sizes or checksums must
 * lie, patched as raw bytes through `central_of` and `poke`. The `Share` fixture gives each test a
 * fresh folder, so state passes between steps of one test but not between tests. `tree` snapshots
 * show whether a refused call left something behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/takes/share/share.hpp"
#include "ovanti-zelmor/takes/record/events.hpp"
#include "ovanti-zelmor/takes/record/library.hpp"
#include "ovanti-zelmor/takes/record/tests/take_fixture.hpp"
#include "ovanti-zip/zip.hpp"

namespace zelmor::share {
namespace {

namespace fs = std::filesystem;

using takes::testing::make_take;
using takes::testing::TempDir;

// Goes through bytes rather than text, so NULs and invalid UTF-8 in zips and logs survive a read,
// patch and write-back with `spit`.
std::string slurp(const fs::path& p) {
  const auto bytes = takes::testing::read_bytes(p);
  return {bytes.begin(), bytes.end()};
}

void spit(const fs::path& p, std::string_view text) {
  takes::testing::write_bytes(p, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The value is the raw status of std::system, so the tests compare it with 0 only. The command
// passes through the shell, and callers splice paths in unquoted.
int sh(const std::string& command) {
  return std::system(command.c_str());
}

// Every path below a folder, relative to it.
std::set<std::string> tree(const fs::path& root) {
  // Folders are listed as well as files, so an empty leftover folder also shows. The set sorts the
  // names, which makes comparisons independent of directory order. Contents are not compared.
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(entry.path(), root).string());
  return out;
}

// The text ends inside the `[layers]` table: a bare key appended to it lands in that table, so
// tests that add other records open their own table first, such as `[[track]]` or `[[switch]]`.
const std::string kTakeToml =
    "version = 1\n"
    "name = \"Late set\"\n"
    "sample_rate = 48000\n"
    "channels = 2\n"
    "events = 1\n"
    "\n[layers]\nvibe = \"neon\"\n";

// `bytes` is the content before compression. The method comes last with a default, so a case can
// write just name and content; audio entries ask for `stored`.
struct ZipEntry {
  std::string name;
  std::string bytes;
  ovanti_zip::Method method = ovanti_zip::Method::deflate;
};

std::string log_text() {
  const auto log = takes::testing::small_log();
  return {log.begin(), log.end()};
}

// The entries of a small valid take zip.
std::vector<ZipEntry> valid_entries() {
  // The order is fixed, because the cases change entries by index: 0 is the manifest, 1 take.toml,
  // 2 events.bin, 3 vibe.toml. A new entry belongs at the end.
  return {{"zelmor-take.toml", "format = 1\ntake = \"2024-05-01T10-00-00-Late-set\"\n"},
          {"take.toml", kTakeToml},
          {"events.bin", log_text()},
          {"vibe.toml", "[look]\n"},
          {"mappings/pad.toml", "[[map]]\n"}};
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure marks the
// test as failed and ends this helper only; the caller carries on.
void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  auto w = ovanti_zip::Writer::create(path);
  ASSERT_TRUE(w);
  for (const ZipEntry& e : entries) ASSERT_TRUE(w->add(e.name, e.bytes, e.method));
  ASSERT_TRUE(w->finish());
}

// The offset of the directory record of entry `name`.
std::size_t central_of(const std::string& zip, std::string_view name) {
  // Scans for the signature that opens a central directory record. The sizes and checksums in that
  // directory are the ones the tests falsify, not those in the local headers.
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4)) {
    // The name length is a little-endian 16-bit field at offset 28. The casts keep bytes above
    // 0x7F from turning negative. For events.bin the bytes 0A 00 give 10.
    const std::size_t length =
        static_cast<unsigned char>(zip[at + 28]) | static_cast<unsigned char>(zip[at + 29]) << 8;
    // The name follows the 46 fixed bytes of the record.
    if (zip.compare(at + 46, length, name) == 0 && length == name.size()) return at;
  }
  // ADD_FAILURE works in a function that returns a value, where ASSERT_* does not. The test is
  // marked failed and goes on with offset 0.
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

// Writes the low byte first, as zip fields are stored: 1000 over 4 bytes becomes E8 03 00 00. It
// overwrites in place, so `at + bytes` must not pass the end of the string.
void poke(std::string& s, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// `t` is declared first because the two paths are built from it. Only `out` is created up front:
// `takes_dir` stays absent so that a test can tell whether an import touched it.
struct Share : ::testing::Test {
  TempDir t;
  fs::path takes_dir = t.path / "takes";
  fs::path out = t.path / "out";
  void SetUp() override { fs::create_directories(out); }
};

// Checks the export with unzip and Python's zipfile, so both must be on the PATH. This catches an
// archive that only the project's own reader would accept.
TEST_F(Share, ExportIsAZipThatOutsideToolsRead) {
  const fs::path take = make_take(takes_dir / "2024-05-01T10-00-00-Late-set", kTakeToml, 4800);
  spit(take / "vibe.toml", "[look]\nname = \"neon\"\n");
  fs::create_directories(take / "mappings");
  spit(take / "mappings" / "pad.toml", "[[map]]\n");
  spit(take / "track-1.wav", "not part of a zip");
  // A torn record at the end of the log is left out.
  const std::string whole = slurp(take / "events.bin");
  // The length 7 is spelled out because the torn tail contains NULs, at the first of which a plain
  // literal would end. `whole` keeps the log without it for the last comparison.
  spit(take / "events.bin", whole + std::string("\x40\0\0\0\x01\0\0", 7));

  const fs::path zip = out / "take.zip";
  auto exported = export_take(take, zip, true);
  ASSERT_TRUE(exported) << exported.error().to_string();
  EXPECT_EQ(exported->path, zip);
  EXPECT_EQ(exported->frames, 4800u);
  EXPECT_EQ(exported->bytes, fs::file_size(zip));
  EXPECT_FALSE(fs::exists(out / "take.zip.new"));

  EXPECT_EQ(sh("unzip -tq " + zip.string() + " > /dev/null"), 0);
  // The script takes the zip, the take folder and a file to receive the log. It pins entry order
  // and timestamps, so the archive does not depend on the clock. Audio is compared by its last
  // 4800 * 4 = 19200 bytes, two 16-bit channels per frame, which leaves the WAV header free to
  // differ from the take's.
  spit(out / "check.py",
       "import sys, zipfile\n"
       "z = zipfile.ZipFile(sys.argv[1])\n"
       "assert z.testzip() is None\n"
       "names = [i.filename for i in z.infolist()]\n"
       "assert names == ['zelmor-take.toml', 'take.toml', 'events.bin', 'vibe.toml', 'mappings/pad.toml', "
       "'audio.wav'], names\n"
       "for i in z.infolist():\n"
       "    assert i.date_time == (1980, 1, 1, 0, 0, 0), i\n"
       "    want = zipfile.ZIP_STORED if i.filename == 'audio.wav' else zipfile.ZIP_DEFLATED\n"
       "    assert i.compress_type == want, i\n"
       "assert z.read('zelmor-take.toml') == b'format = 1\\ntake = \"2024-05-01T10-00-00-Late-set\"\\n'\n"
       "assert z.read('take.toml') == open(sys.argv[2] + '/take.toml', 'rb').read()\n"
       "wav = z.read('audio.wav')\n"
       "assert wav[:4] == b'RIFF' and wav[8:12] == b'WAVE' and b'bext' in wav[:200], wav[:64]\n"
       "assert wav.endswith(open(sys.argv[2] + '/audio.wav', 'rb').read()[-4800 * 4:])\n"
       "open(sys.argv[3], 'wb').write(z.read('events.bin'))\n");
  EXPECT_EQ(sh("python3 " + (out / "check.py").string() + " " + zip.string() + " " + take.string() + " " +
               (out / "events.bin").string()),
            0);
  EXPECT_EQ(slurp(out / "events.bin"), whole);
}

// Three ways to end up without audio: the caller declines it, the WAV holds no frames, or there is
// no WAV. The last two still pass `with_audio` as true, so missing audio is not an error.
TEST_F(Share, ExportWithoutAudio) {
  struct Case {
    const char* what;
    long frames;
    bool with_audio;
  };
  const Case cases[] = {{"--no-audio", 480, false}, {"no frames", 0, true}, {"no audio.wav", -1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The label doubles as folder and zip name, so labels must be unique and valid as file names.
    const fs::path take = make_take(t.path / c.what / "take", kTakeToml, c.frames);
    const fs::path zip = out / (std::string(c.what) + ".zip");
    auto exported = export_take(take, zip, c.with_audio);
    ASSERT_TRUE(exported) << exported.error().to_string();
    EXPECT_EQ(exported->frames, 0u);
    auto archive = ovanti_zip::Reader::open(zip);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->find("audio.wav"), nullptr);
    EXPECT_NE(archive->find("events.bin"), nullptr);
  }
}

TEST_F(Share, AFailedExportLeavesTheOldFile) {
  // Not a zip at all: the text only serves to show that the file at the target is untouched after
  // each failure.
  spit(out / "t.zip", "the zip of yesterday");
  auto not_a_take = export_take(t.path / "nothing", out / "t.zip", true);
  ASSERT_FALSE(not_a_take);
  EXPECT_EQ(not_a_take.error().message(), (t.path / "nothing").string() + " is not a take");

  const fs::path take = make_take(t.path / "take", kTakeToml, 10);
  // Four bytes are too few for the log's magic, so the export fails on the log. That error is
  // reported although t.zip exists too, so the refusal to overwrite does not mask it.
  spit(take / "events.bin", "ZELM");
  auto bad_log = export_take(take, out / "t.zip", true);
  ASSERT_FALSE(bad_log);
  EXPECT_EQ(bad_log.error().to_string(), "events.bin: not a take log");
  EXPECT_EQ(slurp(out / "t.zip"), "the zip of yesterday");

  // A take that exports well is still never written over a file the
  // user has: the old zip, or a link of theirs, stays as it was.
  make_take(take, kTakeToml, 10);
  auto over = export_take(take, out / "t.zip", true);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), (out / "t.zip").string() + " already exists; not overwriting it");
  EXPECT_EQ(slurp(out / "t.zip"), "the zip of yesterday");
  // The link's target does not exist, so a check that follows links would find the name free. The
  // export has to see the link itself, and must not create gone.zip through it.
  fs::create_symlink(out / "gone.zip", out / "link.zip");
  EXPECT_FALSE(export_take(take, out / "link.zip", true));
  EXPECT_FALSE(fs::exists(out / "gone.zip"));
  fs::remove(out / "link.zip");

  // The parent folder is missing, and the export does not create it. The tree check below also
  // shows that no `.new` file stayed behind from the failed calls.
  auto nowhere = export_take(take, out / "missing" / "t.zip", true);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message(), "creating " + (out / "missing" / "t.zip").string());
  EXPECT_EQ(tree(out), (std::set<std::string>{"t.zip"}));
}

TEST_F(Share, ImportUnpacksOnceAndDedupes) {
  // The source lies outside `takes_dir`, so the first import finds nothing there to match.
  const fs::path take = make_take(t.path / "elsewhere" / "2024-05-01T10-00-00-Late-set", kTakeToml, 480);
  spit(take / "routing.toml", "[[route]]\n");
  ASSERT_TRUE(export_take(take, out / "with.zip", true));
  ASSERT_TRUE(export_take(take, out / "without.zip", false));

  auto first = import_take(out / "with.zip", takes_dir);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE(first->already);
  EXPECT_EQ(first->dir, takes_dir / "2024-05-01T10-00-00-Late-set");
  for (const char* file : {"take.toml", "events.bin", "routing.toml"})
    EXPECT_EQ(slurp(first->dir / file), slurp(take / file)) << file;
  // The audio is opened as a track and counted in frames instead of compared byte for byte like
  // the files above.
  auto track = takes::wav::Track::open(first->dir / "audio.wav");
  ASSERT_TRUE(track);
  EXPECT_EQ(track->frames(), 480u);
  EXPECT_EQ(takes::info(first->dir).events, 1u);

  auto again = import_take(out / "with.zip", takes_dir);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->already);
  EXPECT_EQ(again->dir, first->dir);

  // The same record without its audio is another take: under "-2".
  auto signals = import_take(out / "without.zip", takes_dir);
  // take.toml has the same bytes as before, but `same_take` also wants audio on both sides or
  // neither. The zip is therefore a different take, and since its name is in use it gets the
  // suffix.
  ASSERT_TRUE(signals) << signals.error().to_string();
  EXPECT_FALSE(signals->already);
  EXPECT_EQ(signals->dir, takes_dir / "2024-05-01T10-00-00-Late-set-2");
  EXPECT_FALSE(fs::exists(signals->dir / "audio.wav"));
  // A finished import leaves no work folder; its name is `.import-` plus the name of the final
  // folder.
  EXPECT_EQ(tree(takes_dir).count(".import-2024-05-01T10-00-00-Late-set-2"), 0u);
}

// Two callers of one hub (two replay_start calls) import one zip at once:
// one unpacks it, the other finds it there, and neither undoes the other's
// work folder.
TEST_F(Share, ImportsAtOnceOfOneZipMakeOneTake) {
  const fs::path take = make_take(t.path / "elsewhere" / "2024-05-01T10-00-00-Late-set", kTakeToml, 48'000);
  ASSERT_TRUE(export_take(take, out / "with.zip", true));
  // The overlap of two threads varies from run to run, so the race is repeated, each time in a new
  // folder where neither import can find an earlier result.
  for (int round = 0; round < 20; ++round) {
    const fs::path dir = t.path / fmt::format("takes-{}", round);
    // Each thread fills its own slot, so no lock is needed. The optional lets the slots exist
    // before there is a result.
    std::optional<Result<Imported>> got[2];
    {
      // Both threads are joined at the closing brace of this block, so the results are complete
      // when they are read below.
      std::jthread a([&] { got[0] = import_take(out / "with.zip", dir); });
      std::jthread b([&] { got[1] = import_take(out / "with.zip", dir); });
    }
    ASSERT_TRUE(*got[0]) << got[0]->error().to_string();
    ASSERT_TRUE(*got[1]) << got[1]->error().to_string();
    // Different flags mean one import wrote the take and the other found it. Together with the
    // exact tree below this rules out a second copy under "-2" and a leftover work folder.
    EXPECT_NE((*got[0])->already, (*got[1])->already) << round;
    EXPECT_EQ(tree(dir),
              (std::set<std::string>{"2024-05-01T10-00-00-Late-set", "2024-05-01T10-00-00-Late-set/take.toml",
                                     "2024-05-01T10-00-00-Late-set/events.bin",
                                     "2024-05-01T10-00-00-Late-set/audio.wav"}))
        << round;
  }
}

// The tracks take.toml lists go with the audio and come back with it, so
// that the imported take replays whole; a track it does not list is refused.
TEST_F(Share, TracksTravelWithTheAudio) {
  const std::string track = "track-03-local-Mic.wav";
  const std::string toml =
      kTakeToml + "\n[[track]]\nfile = \"" + track + "\"\nchannel = \"local\xC2\xB7Mic\"\n";
  const fs::path take = make_take(t.path / "elsewhere" / "2024-05-01T10-00-00-Late-set", toml, 480);
  {
    // The inner block closes the writer before the export reads the file.
    auto w = takes::wav::Writer::create(take / track, 48000, 2,
                                        takes::wav::Bext::make(48000, 2, "mic", "t", 0, 0));
    ASSERT_TRUE(w);
    // Samples are interleaved: 2 * 240 floats make 240 stereo frames.
    ASSERT_TRUE(w->append(std::vector<float>(2 * 240, 0.25f)));
    ASSERT_TRUE(w->flush());
  }
  ASSERT_TRUE(export_take(take, out / "with.zip", true));
  ASSERT_TRUE(export_take(take, out / "without.zip", false));
  auto archive = ovanti_zip::Reader::open(out / "with.zip");
  ASSERT_TRUE(archive);
  EXPECT_NE(archive->find(track), nullptr);
  auto bare = ovanti_zip::Reader::open(out / "without.zip");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->find(track), nullptr);

  auto imported = import_take(out / "with.zip", takes_dir);
  ASSERT_TRUE(imported) << imported.error().to_string();
  auto opened = takes::Take::open(imported->dir);
  ASSERT_TRUE(opened) << opened.error().to_string();
  ASSERT_EQ(opened->tracks.size(), 1u);
  EXPECT_EQ(opened->tracks[0].track.frames(), 240u);
  // Samples come back as 16-bit integers: 0.25 * 32768 = 8192.
  EXPECT_EQ(opened->tracks[0].track.read(0, 1)->front(), 8192);

  std::vector<ZipEntry> entries = valid_entries();
  // The name has the form of a track and the bytes are a real WAV. It is refused solely because
  // the take.toml of `valid_entries` has no `[[track]]`.
  entries.push_back({"track-09-other.wav", slurp(take / track), ovanti_zip::Method::stored});
  write_zip(out / "unlisted.zip", entries);
  auto unlisted = import_take(out / "unlisted.zip", t.path / "other");
  ASSERT_FALSE(unlisted);
  EXPECT_NE(unlisted.error().to_string().find("\"track-09-other.wav\" is no track take.toml lists"),
            std::string::npos)
      << unlisted.error().to_string();
}

TEST_F(Share, ImportNamesAndExtraEntries) {
  std::vector<ZipEntry> entries = valid_entries();
  // Each character that cannot stay becomes one dash, counted by character and not by byte: the
  // two-byte é gives one dash, t stays, and é, space, slash, space, dot, dot give six. The result
  // `-t------` cannot climb out of the takes folder.
  entries[0].bytes = "format = 1\ntake = \"\xC3\xA9t\xC3\xA9 / ..\"\n";
  // hub.toml is tolerated but not unpacked, as the tree below shows, whereas an unknown name such
  // as notes.txt in the next test fails the import.
  entries.push_back({"hub.toml", "[osc]\n"});
  write_zip(out / "odd.zip", entries);
  auto odd = import_take(out / "odd.zip", takes_dir);
  ASSERT_TRUE(odd) << odd.error().to_string();
  EXPECT_EQ(odd->dir, takes_dir / "-t------");
  EXPECT_EQ(tree(odd->dir),
            (std::set<std::string>{"take.toml", "events.bin", "vibe.toml", "mappings", "mappings/pad.toml"}));

  entries = valid_entries();
  // An empty name in the manifest falls back to the folder name "imported".
  entries[0].bytes = "format = 1\ntake = \"\"\n";
  // Makes the take.toml bytes differ from those of the take imported above, so this zip cannot
  // count as the same take.
  entries[1].bytes += "custom_name = \"other\"\n";
  write_zip(out / "nameless.zip", entries);
  auto nameless = import_take(out / "nameless.zip", takes_dir);
  ASSERT_TRUE(nameless) << nameless.error().to_string();
  EXPECT_EQ(nameless->dir, takes_dir / "imported");
}

TEST_F(Share, ImportRefusesWhatIsNoTakeZip) {
  const std::string zip = (out / "t.zip").string();
  struct Case {
    const char* what;
    std::function<void(std::vector<ZipEntry>&)> change;
    std::string error;
  };
  // Errors are compared as prefixes, so a parser's own wording may follow. The byte offset in the
  // UTF-8 case counts from 0: `name = "` fills bytes 0 to 7, and the bad byte is number 8.
  const Case cases[] = {
      {"a newer format", [](auto& e) { e[0].bytes = "format = 2\ntake = \"x\"\n"; },
       zip + ": take zip format 2, this ovanti-zelmor reads format 1 (a newer ovanti-zelmor made it?)"},
      {"no take in the manifest", [](auto& e) { e[0].bytes = "format = 1\n"; },
       zip + " is not a zelmor take zip: reading zelmor-take.toml: parsing zelmor-take.toml"},
      {"no manifest", [](auto& e) { e.erase(e.begin()); },
       zip + " is not a zelmor take zip: reading zelmor-take.toml: parsing zelmor-take.toml"},
      {"another entry",
       [](auto& e) {
         e.push_back({"notes.txt", "hi"});
       },
       zip + " is not a zelmor take zip: unexpected entry \"notes.txt\""},
      {"no take.toml", [](auto& e) { e.erase(e.begin() + 1); }, zip + ": no take.toml"},
      {"no events.bin", [](auto& e) { e.erase(e.begin() + 2); }, zip + ": no events.bin"},
      {"not a log", [](auto& e) { e[2].bytes = "ZELMTAKX\1\0"; }, "events.bin: not a take log"},
      {"a short log", [](auto& e) { e[2].bytes = "ZELMTAKE"; }, "events.bin: not a take log"},
      {"not a take record", [](auto& e) { e[1].bytes = "events = \"many\"\n"; },
       "reading take.toml: parsing take.toml"},
      {"take.toml not UTF-8", [](auto& e) { e[1].bytes = "name = \"\xff\"\n"; },
       "take.toml: invalid UTF-8 at byte 8"},
      {"a layer name that is a path",
       [](auto& e) { e[1].bytes += "[[switch]]\nlayer = \"vibe\"\nname = \"../../x\"\n"; },
       "reading take.toml: \"../../x\" is not a name"},
      {"audio that is no WAV",
       [](auto& e) {
         e.push_back({"audio.wav", "ID3 tags and an mp3", ovanti_zip::Method::stored});
       },
       zip + ": audio.wav is not a take's WAV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for every case, so one case's change does not leak into the next.
    std::vector<ZipEntry> entries = valid_entries();
    c.change(entries);
    write_zip(out / "t.zip", entries);
    auto refused = import_take(out / "t.zip", takes_dir);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with(c.error)) << refused.error().to_string();
    EXPECT_FALSE(fs::exists(takes_dir));  // every check comes before the first write
  }
  auto missing = import_take(out / "none.zip", takes_dir);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "opening " + (out / "none.zip").string());
}

TEST_F(Share, HostileZipsWriteNothingOutsideTheirWorkFolder) {
  // The takes folder sits two levels below `root`, so a file written by an entry that climbs out
  // with `..` would still land where `tree(root)` sees it.
  const fs::path root = t.path / "root";
  const fs::path takes = root / "music" / "takes";
  // The extra comment line makes this take differ from the one in the zips; otherwise an import
  // could report it as already there.
  make_take(takes / "2020-01-01T00-00-00-kept", kTakeToml + "# another take\n", 10);
  const fs::path zip = out / "hostile.zip";
  // 4 << 20 is 4 MiB of zeros, which deflate shrinks to a few kilobytes.
  const std::string big(4 << 20, '\0');
  struct Case {
    const char* what;
    std::function<void(std::vector<ZipEntry>&)> entries;
    std::function<void(std::string&)> patch;  // the archive's bytes, afterwards
    std::string error;
  };
  // The inner lambda copies the name, because it is stored in the table and runs after `add` has
  // returned.
  auto add = [](std::string name) { return [name](std::vector<ZipEntry>& e) { e.push_back({name, "x"}); }; };
  auto none = [](std::string&) {};
  // Patches hit the directory record: offset 24 is the uncompressed size, offset 16 the CRC-32. A
  // size of 1000 in front of 4 MiB shows that the reader stops at the declared size while
  // inflating. The name with a NUL passes its length, 17, since a plain literal would be cut to
  // `mappings/a`.
  const Case cases[] = {
      {"a parent escape", add("../evil.toml"), none, "unexpected entry \"../evil.toml\""},
      {"an escape below mappings", add("mappings/../../evil.toml"), none, "unexpected entry"},
      {"an absolute name", add("/tmp/evil.toml"), none, "unexpected entry \"/tmp/evil.toml\""},
      {"backslashes", add("mappings\\..\\..\\evil.toml"), none, "unexpected entry"},
      {"a hidden mapping", add("mappings/..toml"), none, "unexpected entry"},
      {"a NUL in a mapping", add(std::string("mappings/a\0b.toml", 17)), none, "unexpected entry"},
      {"a deflate bomb in the log", [&](auto& e) { e[2].bytes = log_text() + big; },
       [](std::string& z) { poke(z, central_of(z, "events.bin") + 24, 1000, 4); },
       "events.bin: Invalid Zip archive: events.bin: entry longer than its declared size"},
      {"a deflate bomb in a document", [&](auto& e) { e[3].bytes = big; },
       [](std::string& z) { poke(z, central_of(z, "vibe.toml") + 24, 1000, 4); },
       "entry longer than its declared size"},
      {"a truncated archive", [](auto&) {}, [](std::string& z) { z.resize(z.size() / 2); },
       "is not a zelmor take zip: Invalid Zip archive"},
      {"a bad CRC while unpacking",
       [](auto& e) {
         // The 12 header bytes satisfy the RIFF/WAVE check, so the import gets as far as unpacking
         // and fails on the checksum. This case therefore covers removal of a work folder already
         // begun.
         e.push_back({"audio.wav", std::string("RIFF\0\0\0\0WAVE", 12) + std::string(9000, 'a'),
                      ovanti_zip::Method::stored});
       },
       [](std::string& z) { poke(z, central_of(z, "audio.wav") + 16, 0x12345678, 4); },
       "importing " + zip.string() + " into " + takes.string() + ": audio.wav: Invalid checksum"},
      {"a bad CRC in take.toml", [](auto&) {},
       [](std::string& z) { poke(z, central_of(z, "take.toml") + 16, 0x12345678, 4); }, "Invalid checksum"},
  };
  const std::set<std::string> before = tree(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ZipEntry> entries = valid_entries();
    c.entries(entries);
    write_zip(zip, entries);
    // The patch comes after writing because the writer records correct sizes and checksums; only
    // edits to the finished bytes can make them wrong.
    std::string bytes = slurp(zip);
    c.patch(bytes);
    spit(zip, bytes);
    auto refused = import_take(zip, takes);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find(c.error), std::string::npos) << refused.error().to_string();
    EXPECT_EQ(tree(root), before);
    EXPECT_EQ(tree(out), (std::set<std::string>{"hostile.zip"}));
  }
}

TEST_F(Share, ADeclaredSizeBeyondTheDiskIsRefusedBeforeUnpacking) {
  const fs::path zip = out / "huge.zip";
  {
    auto w = ovanti_zip::Writer::create(zip);
    ASSERT_TRUE(w);
    for (const ZipEntry& e : valid_entries()) {
      if (e.name == "events.bin") {
        // The last argument marks the entry as large-file, which adds a 64-bit size to its
        // directory record. The ordinary 32-bit field could not hold the value poked in below.
        ASSERT_TRUE(w->begin(e.name, ovanti_zip::Method::deflate, true));
        ASSERT_TRUE(w->write(std::as_bytes(std::span(e.bytes))));
        ASSERT_TRUE(w->end());
      } else {
        ASSERT_TRUE(w->add(e.name, e.bytes, e.method));
      }
    }
    ASSERT_TRUE(w->finish());
  }
  // The 64-bit size lies 60 bytes into the record: 46 fixed bytes, 10 for the name `events.bin`,
  // and 4 for the extra field's id and length.
  std::string bytes = slurp(zip);
  // The large-file field's size: an exabyte.
  poke(bytes, central_of(bytes, "events.bin") + 46 + 10 + 4, std::uint64_t{1} << 60, 8);
  spit(zip, bytes);
  auto refused = import_take(zip, takes_dir);
  ASSERT_FALSE(refused);
  // Only a fragment is matched, as the numbers around it depend on the machine's disk.
  EXPECT_NE(refused.error().to_string().find("more than the"), std::string::npos)
      << refused.error().to_string();
  // is_empty fails on a missing path, so this also states that the takes folder has been created
  // by then. Nothing, not even a work folder, remains in it.
  EXPECT_TRUE(fs::is_empty(takes_dir));
}

TEST_F(Share, ResolveImportsAZipFirst) {
  std::vector<std::string> lines;
  // Static, so the lambda handed to the logger can reach it without a capture.
  static std::vector<std::string>* seen = nullptr;
  seen = &lines;
  logger::set_writer_for_tests([](std::string_view line) { seen->emplace_back(line); });
  const fs::path take = make_take(t.path / "elsewhere" / "2024-05-01T10-00-00-a", kTakeToml, 48);
  // The upper-case extension checks that letter case does not matter to `resolve`.
  ASSERT_TRUE(export_take(take, out / "TAKE.ZIP", true));

  auto first = resolve(takes_dir, (out / "TAKE.ZIP").string());
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, takes_dir / "2024-05-01T10-00-00-a");
  auto second = resolve(takes_dir, (out / "TAKE.ZIP").string());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  logger::set_writer_for_tests(nullptr);
  // One line per `resolve` call: the first reports an import, the second that the take was there.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find((out / "TAKE.ZIP").string() + " imported to " + first->string()),
            std::string::npos);
  EXPECT_NE(lines[1].find(" already imported as " + first->string()), std::string::npos);

  // A folder named like a zip is a take's name.
  const fs::path folder = make_take(takes_dir / "x.zip", kTakeToml);
  // The argument is looked up as a file relative to the working directory, where no x.zip is
  // expected, so it falls through to the take names.
  auto named = resolve(takes_dir, "x.zip");
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, folder);
  // A trailing slash makes std::filesystem's own filename() empty, so `dir_name` has to look past
  // it. The root has no last component and gives an empty string.
  EXPECT_EQ(dir_name("/a/b/"), "b");
  EXPECT_EQ(dir_name("/"), "");
}

}  // namespace
}  // namespace zelmor::share
