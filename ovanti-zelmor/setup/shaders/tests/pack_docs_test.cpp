// The shader pack documents: names, locations, version order and the pick.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ovanti-serial/json.hpp"
#include "ovanti-zelmor/setup/shaders/packs.hpp"

namespace zelmor::shaders::packs {
namespace {

// The length limit is inclusive: 64 characters pass and 65 don't. A digit may come first but a dot
// may not, which also keeps a pack from taking the name of the ".download" work folder that lies
// beside the installed packs.
TEST(PackNames, LowerCaseLettersDigitsAndThreeMarks) {
  for (const std::string& taken :
       std::vector<std::string>{"jam", "a", "ovanti-jam", "a.b_c-1", std::string(64, 'x'), "1"})
    EXPECT_TRUE(pack_name(taken)) << taken;
  for (const std::string& refused : std::vector<std::string>{"", "Jam", ".jam", std::string(65, 'x'), "ja m",
                                                             "j\xc3\xa4m", "a/b", ".download"})
    EXPECT_FALSE(pack_name(refused)) << refused;
}

// The last segment of the document's location is dropped and the path is joined to what remains.
// Parent steps, a leading slash, empty segments and "." are refused, so the result stays below the
// document's own folder.
TEST(Locations, ResolvedAgainstTheFolderOfTheirDocument) {
  const std::string index = "http://h/zelmor/packs/index.json";
  EXPECT_EQ(under(index, "jam/pack.json"), "http://h/zelmor/packs/jam/pack.json");
  // A trailing slash is dropped, so callers that need one must add it themselves.
  EXPECT_EQ(under(index, "jam/"), "http://h/zelmor/packs/jam");
  EXPECT_EQ(under("http://h/zelmor/packs/jam/pack.json", "2.1"), "http://h/zelmor/packs/jam/2.1");
  // A document location without a slash has no folder, and the path is returned alone.
  EXPECT_EQ(under("nofolder", "a"), "a");
  for (const char* refused : {"../x.json", "/x.json", "", "a//b", "./a"})
    EXPECT_EQ(under(index, refused).error(),
              std::string("\"") + refused + "\" is not a path under http://h/zelmor/packs/index.json");
}

TEST(VersionOrder, NumbersPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Parts compare as numbers, so 1.10 is above 1.9, and absent parts count as zero, so 1.2 equals
  // 1.2.0. Only the leading digits of a part count: "2beta" is 2 and "rc1" is 0. A part too large
  // for a 64-bit number also counts as 0, which makes the twenty nines equal to "1".
  for (const Case& c : std::initializer_list<Case>{{"1.2", "1.2.0", 0},
                                                   {" 1.2 ", "1.2", 0},
                                                   {"1.10", "1.9", 1},
                                                   {"1.2.0.1", "1.2", 1},
                                                   {"2beta", "2", 0},
                                                   {"rc1", "0", 0},
                                                   {"1.99999999999999999999", "1", 0},
                                                   {"1.2.2", "1.2.2.0", 0},
                                                   {"1.2.2", "1.2.10", -1},
                                                   {"", "0.0", 0}})
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " against " << c.b;
}

// The picks below turn on the number and the `min` alone, so the folder is a filler and the file
// list is empty.
Version version(std::string number, std::string min) {
  return Version{std::move(number), Needs{std::move(min)}, "f", {}};
}

TEST(Pick, TheNewestThisProgramCanUseAndANewerOneToMention) {
  // The first index is the version to install, the second a newer one to mention. 1.0 needs 1.0
  // and fits program 1.2.2; 1.5 needs 2.0 and can only be mentioned.
  EXPECT_EQ(pick({version("1.0", "1.0"), version("1.5", "2.0")}, "1.2.2"), (Pick{0, 1}));
  EXPECT_EQ(pick({version("1.5", "2.0")}, "1.2.2"), (Pick{std::nullopt, 0}));
  // 1.0 and 1.0.0 compare equal, and of equals the later entry is picked.
  EXPECT_EQ(pick({version("1.0", "1.0"), version("1.0.0", "1.0")}, "1.2.2"), (Pick{1, std::nullopt}));
  EXPECT_EQ(pick({version("2.0", "1.2.2.0")}, "1.2.2"), (Pick{0, std::nullopt}));
  // 1.2.10 is above 1.2.2 by number, though it would sort below it as text.
  EXPECT_EQ(pick({version("2.0", "1.2.10")}, "1.2.2"), (Pick{std::nullopt, 0}));
  EXPECT_EQ(pick({}, "1.2.2"), Pick{});
}

TEST(InstalledRecord, WrittenInItsOrderAndReadBack) {
  const Installed record{
      1, "jam", "Jam", "Loops", "2.1", Needs{"1.0"}, "http://h/jam/2.1/", {PackFile{"a.wgsl", 4, "ABCD"}}};
  const std::string text = written(record);
  // Compared byte for byte, so key order, the two-space indent and the missing final newline are
  // all part of the format.
  EXPECT_EQ(
      text,
      "{\n  \"format\": 1,\n  \"name\": \"jam\",\n  \"title\": \"Jam\",\n  \"description\": \"Loops\",\n"
      "  \"version\": \"2.1\",\n  \"zelmor\": {\n    \"min\": \"1.0\"\n  },\n  \"from\": "
      "\"http://h/jam/2.1/\",\n"
      "  \"files\": [\n    {\n      \"path\": \"a.wgsl\",\n      \"size\": 4,\n      \"sha256\": \"ABCD\"\n"
      "    }\n  ]\n}");
  EXPECT_EQ(read_installed(text), record);
  // An unknown key is passed over and a missing description reads as empty, so records with more
  // or fewer of these keys still load.
  auto bare = read_installed(
      R"({"format":1,"name":"jam","title":"Jam","version":"1","zelmor":{"min":"1"},"from":"x/","files":[],"new":1})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->description, "");
}

TEST(OfferDocuments, RequiredKeysAndTypesDecide) {
  EXPECT_FALSE(ovanti_serial::from_json_text<Index>(R"({"packs":[]})"));
  EXPECT_FALSE(ovanti_serial::from_json_text<Index>(R"({"format":1})"));
  // The format may be 0 but not negative.
  EXPECT_FALSE(ovanti_serial::from_json_text<Index>(R"({"format":-1,"packs":[]})"));
  auto index = ovanti_serial::from_json_text<Index>(
      R"({"format":0,"packs":[{"name":"jam","title":"Jam","pack":"jam/pack.json","extra":true}]})");
  ASSERT_TRUE(index);
  // An entry that names no kind counts as shaders, so it is listed among the shader packs.
  EXPECT_EQ(index->packs.at(0).kind, "shaders");
  EXPECT_EQ(index->packs.at(0).description, "");
  auto pack = ovanti_serial::from_json_text<Pack>(R"({"format":1,"name":"jam","title":"Jam","versions":[]})");
  ASSERT_TRUE(pack);
  EXPECT_FALSE(pack->licence);
  // One value of the wrong type refuses the whole document.
  EXPECT_FALSE(ovanti_serial::from_json_text<Pack>(R"({"format":1,"name":"jam","title":3,"versions":[]})"));
}

}  // namespace
}  // namespace zelmor::shaders::packs
