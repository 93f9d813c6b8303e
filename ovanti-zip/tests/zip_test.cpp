/*
 * Checks the zip writer and reader against each other, against outside tools and against damaged
 * input. Most tests build an archive in a folder of their own with the writer, reopen it by path
 * and compare entries, raw bytes or error text. The damage tests change single header fields of a
 * good archive at fixed offsets, so each case reaches one particular check in the reader. The
 * round trip and the large-directory test also run `python3`, and the round trip runs `unzip`, so
 * both tools must be installed for the suite to pass.
 */
#include "ovanti-zip/zip.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using ovanti_zip::Method;
using ovanti_zip::Reader;
using ovanti_zip::Writer;

std::span<const std::byte> bytes(std::string_view s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}
std::string text(const std::vector<std::byte>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
void spit(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Gives back the status of `system`, which is 0 only when the command ran and succeeded. A missing
// tool therefore fails the test instead of skipping it.
int sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// The standard fixes the output of `mt19937`, so a seed names the same bytes on every run. That
// lets a test call this again for the expected data instead of keeping a copy.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the final name over the X's, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/ovanti-zip-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The contents every round trip writes: text, a compressible block, noise that
// does not compress, an empty entry, a name in UTF-8 and a nested name.
const std::vector<std::pair<std::string, std::string>>& contents() {
  // Built once and kept for the whole run, so the references and the order stay the same between
  // the writing and the checking loops.
  static const std::vector<std::pair<std::string, std::string>> all = {
      {"zelmor-take.toml", "format = 1\ntake = \"gig\"\n"},
      {"events.bin", std::string(200000, 'Z')},
      {"noise.bin", noise(70000, 7)},
      {"empty.toml", ""},
      {"mappings/fader\xc3\xa9.toml", "[controller]\n"},
  };
  return all;
}

// Writes `contents()` with `add`, then `audio.wav` piece by piece: 30000 bytes in steps of 8000
// make four writes, the last of 6000. `streamed_large` chooses only the header form of that last
// entry.
fs::path write_sample(const fs::path& at, bool streamed_large) {
  auto w = Writer::create(at);
  EXPECT_TRUE(w.has_value());
  for (const auto& [name, data] : contents()) EXPECT_TRUE(w->add(name, data, Method::deflate).has_value());
  const std::string pcm = noise(30000, 9);
  EXPECT_TRUE(w->begin("audio.wav", Method::stored, streamed_large).has_value());
  for (std::size_t i = 0; i < pcm.size(); i += 8000)
    EXPECT_TRUE(w->write(bytes(std::string_view(pcm).substr(i, 8000))).has_value());
  EXPECT_TRUE(w->end().has_value());
  EXPECT_TRUE(w->finish().has_value());
  return at;
}

TEST_F(ZipTest, RoundTripThroughOwnReaderAndOutsideTools) {
  for (bool large : {false, true}) {
    const auto path = write_sample(dir_ / (large ? "large.zip" : "plain.zip"), large);
    auto r = Reader::open(path);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // The one extra entry is `audio.wav`, which `write_sample` puts after the shared contents.
    ASSERT_EQ(r->entries().size(), contents().size() + 1);
    // Comparing by index also checks that the directory keeps the order in which entries were
    // written.
    for (std::size_t i = 0; i < contents().size(); ++i) {
      const auto& e = r->entries()[i];
      EXPECT_EQ(e.name, contents()[i].first);
      auto data = r->read_all(e, 1 << 20);
      ASSERT_TRUE(data.has_value()) << data.error().to_string();
      EXPECT_EQ(text(*data), contents()[i].second);
    }
    const auto* audio = r->find("audio.wav");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->method, Method::stored);
    EXPECT_EQ(text(*r->read_all(*audio, 1 << 20)), noise(30000, 9));
    EXPECT_EQ(r->find("missing"), nullptr);

    // outside readers agree: every CRC checks and the contents match
    EXPECT_EQ(sh("unzip -tq " + path.string()), 0);
    // The script sees the accented name only if the writer marked it as UTF-8, since Python reads
    // unmarked names in an older code page. The doubled backslash leaves the escape for Python to
    // resolve.
    const std::string py =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "assert z.read('events.bin') == b'Z' * 200000\n"
        "i = z.getinfo('audio.wav')\n"
        "assert i.compress_type == zipfile.ZIP_STORED and i.date_time == (1980, 1, 1, 0, 0, 0)\n"
        "assert 'mappings/fader\\u00e9.toml' in z.namelist()\n";
    spit(dir_ / "check.py", py);
    EXPECT_EQ(sh("python3 " + (dir_ / "check.py").string() + " " + path.string()), 0);
  }
}

TEST_F(ZipTest, SameContentMakesTheSameBytes) {
  // The two paths differ on purpose: neither the file name nor the time of writing may reach the
  // archive's bytes.
  const auto a = slurp(write_sample(dir_ / "a.zip", false));
  const auto b = slurp(write_sample(dir_ / "b.zip", false));
  EXPECT_EQ(a, b);
  // the first local header: date word 0x0021, time word 0
  ASSERT_GT(a.size(), 14u);
  // Offset 10 follows the signature (4), version (2), flags (2) and method (2). The length is
  // passed because the expected bytes start with a zero, which would end a plain C string.
  EXPECT_EQ(a.substr(10, 4), std::string("\x00\x00\x21\x00", 4));
}

TEST_F(ZipTest, ManyEntriesUseTheLargeDirectoryRecords) {
  const auto path = dir_ / "many.zip";
  {
    auto w = Writer::create(path);
    ASSERT_TRUE(w.has_value());
    // 65540 is above 65535, the largest count the 16-bit field can hold. Empty stored entries keep
    // the file down to headers alone.
    for (int i = 0; i < 65540; ++i) ASSERT_TRUE(w->add(std::to_string(i), "", Method::stored).has_value());
    ASSERT_TRUE(w->finish().has_value());
  }
  auto r = Reader::open(path);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->entries().size(), 65540u);
  // The last name shows that the walk went past the 65535 mark and did not take it for the real
  // count.
  EXPECT_EQ(r->entries().back().name, "65539");
  spit(dir_ / "n.py", "import sys, zipfile\nassert len(zipfile.ZipFile(sys.argv[1]).namelist()) == 65540\n");
  EXPECT_EQ(sh("python3 " + (dir_ / "n.py").string() + " " + path.string()), 0);
}

// Puts a little-endian 32-bit value into `s` at `at`.
void poke32(std::string& s, std::size_t at, std::uint32_t v) {
  // Lowest byte first, so 100 is stored as 64 00 00 00 in hex.
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The offset of the first central directory record.
std::size_t central_at(const std::string& zip) {
  return zip.find(std::string("PK\x01\x02", 4));
}

TEST_F(ZipTest, HostileArchivesAreRefusedWithoutHarm) {
  // one deflated entry of 1 MiB of zeros, declared in the directory as 100 bytes
  const auto base = dir_ / "base.zip";
  {
    auto w = Writer::create(base);
    ASSERT_TRUE(w->add("bomb", std::string(1 << 20, '\0'), Method::deflate).has_value());
    ASSERT_TRUE(w->add("plain", "hello", Method::stored).has_value());
    ASSERT_TRUE(w->finish().has_value());
  }
  const std::string good = slurp(base);
  const std::size_t cd = central_at(good);
  ASSERT_NE(cd, std::string::npos);
  // The search starts 4 bytes on to step over the first signature, so `cd2` is the record of
  // `plain`.
  const std::size_t cd2 = good.find(std::string("PK\x01\x02", 4), cd + 4);

  struct Case {
    const char* what;
    std::function<void(std::string&)> mutate;
    const char* entry;    // entry read after opening, or null
    const char* message;  // part of the error
  };
  // Offsets into a directory record: 8 flags, 20 compressed size, 24 size, 42 local header offset.
  // With no archive comment, the directory's offset field starts 6 bytes before the end of the
  // file. The bomb yields its declared 100 bytes first, and the next read then finds one more and
  // fails.
  const std::vector<Case> cases = {
      {"deflate bomb", [&](std::string& z) { poke32(z, cd + 24, 100); }, "bomb",
       "longer than its declared size"},
      {"declared longer", [&](std::string& z) { poke32(z, cd + 24, (1 << 20) + 5); }, "bomb",
       "shorter than its declared size"},
      {"bad CRC", [&](std::string& z) { z[z.find("hello")] = 'j'; }, "plain", "Invalid checksum"},
      {"local header past the end", [&](std::string& z) { poke32(z, cd2 + 42, 0x7FFFFFF0); }, "plain",
       "local header outside the file"},
      {"compressed size past the end", [&](std::string& z) { poke32(z, cd + 20, 0x7FFFFFF0); }, "bomb",
       "data runs past the end"},
      {"truncated", [&](std::string& z) { z.resize(z.size() / 2); }, nullptr, "end of central directory"},
      {"not a zip", [&](std::string& z) { z = "just text, no archive here at all"; }, nullptr,
       "end of central directory"},
      {"empty file", [&](std::string& z) { z.clear(); }, nullptr, "end of central directory"},
      {"directory outside", [&](std::string& z) { poke32(z, z.size() - 6, 0x7FFFFFF0); }, nullptr,
       "outside the file"},
      {"encrypted", [&](std::string& z) { z[cd2 + 8] |= 1; }, "plain", "encrypted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so changes do not add up.
    std::string z = good;
    c.mutate(z);
    const auto path = dir_ / "case.zip";
    spit(path, z);
    auto r = Reader::open(path);
    std::string error;
    if (!r) {
      error = r.error().to_string();
    } else {
      // A case without an entry name has to fail while opening.
      ASSERT_NE(c.entry, nullptr) << "opened";
      const auto* e = r->find(c.entry);
      ASSERT_NE(e, nullptr);
      // The limit of 8 MiB is above every declared size here, so the error comes from the damage
      // and not from the limit.
      auto data = r->read_all(*e, 8 << 20);
      ASSERT_FALSE(data.has_value());
      error = data.error().to_string();
    }
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST_F(ZipTest, ReadAllRefusesEntriesOverItsLimitBeforeReading) {
  const auto path = dir_ / "big.zip";
  {
    auto w = Writer::create(path);
    ASSERT_TRUE(w->add("big", std::string(5000, 'x'), Method::deflate).has_value());
    ASSERT_TRUE(w->finish().has_value());
  }
  auto r = Reader::open(path);
  ASSERT_TRUE(r.has_value());
  auto data = r->read_all(r->entries()[0], 4096);
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().to_string(), "big: 5000 bytes, more than the 4096 this reader takes");
}

TEST_F(ZipTest, WriterRefusesMisuse) {
  auto w = Writer::create(dir_ / "m.zip");
  ASSERT_TRUE(w.has_value());
  // Nothing is open yet, so both `write` and `end` must be refused.
  EXPECT_FALSE(w->write(bytes("x")).has_value());
  EXPECT_FALSE(w->end().has_value());
  ASSERT_TRUE(w->begin("a", Method::stored, false).has_value());
  EXPECT_FALSE(w->begin("b", Method::stored, false).has_value());
  EXPECT_FALSE(w->finish().has_value());
  ASSERT_TRUE(w->end().has_value());
  // Succeeds only because the refused calls above left the open entry and the writer's state as
  // they were.
  EXPECT_TRUE(w->finish().has_value());
  EXPECT_FALSE(Writer::create(dir_ / "no" / "such" / "folder.zip").has_value());
}

TEST(Crc32, MatchesZlibAcrossPieces) {
  const std::string s = noise(100000, 3);
  const auto all = ovanti_zip::crc32(bytes(s));
  const auto first = ovanti_zip::crc32(bytes(std::string_view(s).substr(0, 12345)));
  // The checksum of the first 12345 bytes is passed in as the starting value, so two pieces must
  // give the same result as one pass.
  EXPECT_EQ(ovanti_zip::crc32(bytes(std::string_view(s).substr(12345)), first), all);
  EXPECT_EQ(all, ::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

}  // namespace
