/*
 * Checks how a take folder is named, where takes are looked for, which files count as its
 * documents, and how its meta is written and read back. The meta tests turn a Meta into text with
 * meta_text and return it through read_meta, so a field lost on either side shows up as a
 * difference. full_meta supplies the filled-in record for that round trip. Tests that touch the
 * disk work inside their own TempDir.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <toml++/toml.h>

#include "ovanti-zelmor/takes/record/folder.hpp"
#include "ovanti-zelmor/takes/record/meta.hpp"
#include "ovanti-zelmor/takes/record/tests/support.hpp"

namespace zelmor::takes {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

TEST(Folder, NamesAndSanitizing) {
  const std::chrono::system_clock::time_point epoch{};
  // A missing name and an empty one both give the bare time stamp, with no trailing dash. The time
  // is written in UTC, with dashes in place of colons.
  EXPECT_EQ(dir_name(epoch, std::nullopt), "1970-01-01T00-00-00");
  EXPECT_EQ(dir_name(epoch, "a b"), "1970-01-01T00-00-00-a-b");
  EXPECT_EQ(dir_name(epoch, ""), "1970-01-01T00-00-00");
  EXPECT_EQ(dir_name(epoch + std::chrono::seconds(1772917495), "Late set"), "2026-03-07T21-04-55-Late-set");
  // Replacement goes by character, not by byte: the two bytes C3 AB become one dash and the
  // apostrophe becomes the other. Letters, digits, underscore and dash stay.
  EXPECT_EQ(sanitize("Zo\xC3\xAB's_set-2"), "Zo--s_set-2");
  // A replaced character at the end keeps its dash; nothing is trimmed.
  EXPECT_EQ(sanitize("Late set!"), "Late-set-");
}

TEST(Folder, OlderLayoutListedOnlyWhenItExists) {
  TempDir t;
  const fs::path takes = t.path / "Music" / "ovanti.audio" / "zelmor" / "takes";
  // The current folder is listed although it does not exist yet; only the older one has to be
  // there to be listed.
  EXPECT_EQ(dirs(takes), std::vector<fs::path>{takes});
  fs::create_directories(t.path / "Music" / "zelmor" / "takes");
  EXPECT_EQ(dirs(takes), (std::vector<fs::path>{takes, t.path / "Music" / "zelmor" / "takes"}));
  // A path that does not end in the current layout has no older counterpart, so it stands alone.
  EXPECT_EQ(dirs(t.path / "elsewhere"), std::vector<fs::path>{t.path / "elsewhere"});
}

TEST(Folder, Documents) {
  // Besides the two fixed names, a document is a .toml file directly inside mappings whose name
  // has something before the extension and does not start with a dot. take.toml itself is not one.
  struct Case {
    const char* path;
    bool document;
  } cases[] = {{"inputs.toml", true},
               {"vibe.toml", true},
               {"mappings/lc-xl.toml", true},
               {"mappings/.toml", false},
               {"mappings/.hidden.toml", false},
               {"mappings/a/b.toml", false},
               {"mappings/lc-xl.txt", false},
               {"zelmor.toml", false},
               {"take.toml", false}};
  for (const Case& c : cases) EXPECT_EQ(is_document(c.path), c.document) << c.path;
}

TEST(Folder, DocumentsInAFolderInOrder) {
  TempDir t;
  fs::create_directories(t.path / "mappings");
  // Created out of order on purpose: the result has to put inputs.toml and vibe.toml first and
  // then the mappings by name, whatever order the directory yields.
  std::ofstream(t.path / "vibe.toml") << "v";
  std::ofstream(t.path / "inputs.toml") << "i";
  std::ofstream(t.path / "mappings" / "b.toml") << "b";
  std::ofstream(t.path / "mappings" / "a.toml") << "a";
  std::ofstream(t.path / "mappings" / "notes.txt") << "n";
  const auto docs = documents_in(t.path);
  ASSERT_EQ(docs.size(), 4u);
  EXPECT_EQ(docs[0].first, "inputs.toml");
  EXPECT_EQ(docs[1].first, "vibe.toml");
  // Each entry pairs the path relative to the folder, with a forward slash, with the file's
  // contents.
  EXPECT_EQ(docs[2], (std::pair<std::string, std::string>{"mappings/a.toml", "a"}));
  EXPECT_EQ(docs[3].first, "mappings/b.toml");
}

// Fills the optional parts as well, so that the round trip and the key order cover each section of
// the text.
Meta full_meta() {
  Meta m;
  m.version = 1;
  // The quotes and the line break have to be escaped in TOML, and read_meta has to undo that
  // exactly.
  m.name = "Late \"set\"\n";
  m.started_unix_ms = 1772917495123;
  m.hub_us_at_start = 42;
  m.sample_rate = 48000;
  m.channels = 2;
  m.packet_frames = 256;
  m.quantum = 4;
  m.signal_delay_ms = 30;
  m.duration_us = 7'000'000;
  m.frames = 336000;
  m.events = 12;
  m.vibe = "dusk";
  m.custom_name = "Encore";
  // This track has no value in its third field and the next one has, so both forms go through the
  // round trip.
  m.track.push_back(TrackMeta{"track-03-local-Mic-1.wav", "local\xC2\xB7Mic 1", std::nullopt, 0, 0});
  m.track.push_back(TrackMeta{"track-07-key-7.wav", "key-7", "studio", 480, 10000});
  TakeVideo v;
  v.output = "wall";
  v.file = "wall.mp4";
  m.video.push_back(v);
  // Only two of the layer names are set; the others stay empty, and the key order test looks for
  // one of those in the text.
  TakeLayers layers;
  layers.vibe = "dusk";
  layers.routing = "live";
  m.layers = layers;
  m.switches.push_back(TakeSwitch{1000, Layer::vibe, "b"});
  return m;
}

TEST(Meta, RoundTripsAndKeepsTheKeyOrder) {
  const Meta m = full_meta();
  const std::string text = meta_text(m);
  auto back = read_meta(text, "take.toml");
  ASSERT_TRUE(back) << back.error().to_string() << "\n" << text;
  EXPECT_EQ(*back, m);
  // An independent reader takes the text too.
  EXPECT_NO_THROW((void)toml::parse(text)) << text;
  // The quantum entry includes its value because 4 has to be written as the float 4.0; a bare 4
  // would be an integer in TOML.
  const char* order[] = {"version =",
                         "name =",
                         "started_unix_ms =",
                         "hub_us_at_start =",
                         "sample_rate =",
                         "channels =",
                         "packet_frames =",
                         "quantum = 4.0",
                         "signal_delay_ms =",
                         "duration_us =",
                         "frames =",
                         "events =",
                         "vibe =",
                         "custom_name =",
                         "[[track]]",
                         "[[video]]",
                         "[layers]",
                         "[[switch]]"};
  // Each search starts at the previous hit, which is what turns it into a check of order. It also
  // keeps short keys apart: "frames =" occurs inside "packet_frames =" too, but by then the search
  // starts at "duration_us =", beyond it.
  std::size_t at = 0;
  for (const char* key : order) {
    const std::size_t found = text.find(key, at);
    // Has to stop the test here, since npos would otherwise become the start of the next search.
    ASSERT_NE(found, std::string::npos) << key << " after " << at << " in\n" << text;
    at = found;
  }
  // `[layers]` names all five, the empty ones too.
  EXPECT_NE(text.find("inputs = \"\""), std::string::npos) << text;
}

TEST(Meta, EmptyValuesAreLeftOutAndMissingKeysReadAsZero) {
  Meta m;
  m.name = "x";
  const std::string text = meta_text(m);
  for (const char* key : {"vibe", "custom_name", "[[track]]", "[[video]]", "[layers]", "[[switch]]"})
    EXPECT_EQ(text.find(key), std::string::npos) << key << "\n" << text;
  auto only_name = read_meta("name = \"x\"\n", "take.toml");
  ASSERT_TRUE(only_name);
  // Equal to a Meta with just its name set, so a key absent from the text leaves its field at the
  // default.
  EXPECT_EQ(*only_name, m);
  // An unknown key is no error, whereas a known key of the wrong type, as in the next case, fails
  // the whole read.
  auto unknown = read_meta("name = \"x\"\nshiny = 1\n", "take.toml");
  ASSERT_TRUE(unknown);
  auto wrong = read_meta("frames = \"many\"\n", "/t/take.toml");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "parsing /t/take.toml");
}

TEST(Meta, LayerAt) {
  Meta m;
  m.layers = TakeLayers{};
  m.layers->vibe = "a";
  // A switch takes effect at its own time, inclusive: 999 still gives the starting name "a", 1000
  // gives "b", and "b" holds until 4999.
  m.switches = {{1000, Layer::vibe, "b"}, {5000, Layer::vibe, "c"}};
  EXPECT_EQ(m.layer_at(Layer::vibe, 999), "a");
  EXPECT_EQ(m.layer_at(Layer::vibe, 1000), "b");
  EXPECT_EQ(m.layer_at(Layer::vibe, 4999), "b");
  EXPECT_EQ(m.layer_at(Layer::vibe, 5000), "c");
  // Without layers, the top-level vibe answers for the vibe layer, and another layer gives an
  // empty name.
  Meta bare;
  bare.vibe = "a";
  EXPECT_EQ(bare.layer_at(Layer::vibe, 0), "a");
  EXPECT_EQ(bare.layer_at(Layer::routing, 0), "");
}

TEST(Folder, WriteMetaReplacesTheFileWhole) {
  TempDir t;
  ASSERT_TRUE(write_meta(t.path, "name = \"a\"\n"));
  ASSERT_TRUE(write_meta(t.path, "name = \"b\"\n"));
  std::ifstream in(t.path / "take.toml");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "name = \"b\"\n");
  // The temporary file must not stay behind once the new text is in place.
  EXPECT_FALSE(fs::exists(t.path / ".take.toml.new"));
  // The folder has to exist already; a missing one makes the write fail.
  EXPECT_FALSE(write_meta(t.path / "missing", "x"));
}

}  // namespace
}  // namespace zelmor::takes
