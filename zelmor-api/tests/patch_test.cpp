// Walking two JSON values into changed paths, and the patch records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelmor-api/state/patch.hpp"
#include "zelmor-api/tests/json_cases.hpp"

namespace zelmor_api::state {
namespace {

using ovanti_serial::json;

// The changes as one text: "path=value" entries joined by " ; ".
std::string walked(std::string_view old_text, std::string_view new_text) {
  // Entries stay in the order in which walk appends them, so the expected texts below fix the
  // order of the changes as well as their content.
  std::vector<PathValue> out;
  // The value under test sits at path f, so a change of the whole value reads f=20 and a change to
  // a member inside it reads f/b=5.
  walk("f", json::parse(old_text), json::parse(new_text), out);
  std::string text;
  for (const PathValue& c : out) {
    // The separator goes in once the text has content, so two equal values give an empty string,
    // as the first row of the table expects.
    if (!text.empty()) text += " ; ";
    text += c.path + "=" + ovanti_serial::dump(c.value);
  }
  return text;
}

// Object members are compared by name. With a, b, c, d before and a, b, d, e after, the entries
// for b, d and e come first and the vanished c comes last. A member set to null and a removed one
// both read as null here: f/d=null is the first kind, f/c=null the second.
TEST(Walk, ChangesByPathTable) {
  // Arrays are walked by element key where the keys are usable and the shared ones keep their
  // order. With a missing, null, doubled or slash-holding key, or a changed order, the whole new
  // array is sent under f. A slash also separates path parts, so a key a/b would give a path that
  // reads as b inside a.
  struct Case {
    const char* why;
    const char* old_value;
    const char* new_value;
    const char* out;
  } cases[] = {
      {"equal", R"({"a":[1,{"b":2}]})", R"({"a":[1,{"b":2}]})", ""},
      {"scalar", "10", "20", "f=20"},
      {"member changed, added, gone, null", R"({"a":1,"b":2,"c":3,"d":4})", R"({"a":1,"b":5,"d":null,"e":6})",
       "f/b=5 ; f/d=null ; f/e=6 ; f/c=null"},
      {"element by name", R"([{"name":"td","mix":"a"},{"name":"x"}])",
       R"([{"name":"td","mix":"b"},{"name":"x"}])", "f/td/mix=\"b\""},
      {"added in the middle, by its name alone", R"([{"name":"a"},{"name":"c"}])",
       R"([{"name":"a"},{"name":"b","v":1},{"name":"c"}])", R"(f/b={"name":"b","v":1})"},
      {"removed", R"([{"name":"a"},{"name":"b"}])", R"([{"name":"b"}])", "f/a=null"},
      {"renamed in place: new path first, then the old one gone", R"([{"name":"a","v":1}])",
       R"([{"name":"z","v":1}])", R"(f/z={"name":"z","v":1} ; f/a=null)"},
      {"reordered: whole", R"([{"name":"a"},{"name":"b"}])", R"([{"name":"b"},{"name":"a"}])",
       R"(f=[{"name":"b"},{"name":"a"}])"},
      {"reordered and changed: whole", R"([{"name":"a"},{"name":"b","v":1}])",
       R"([{"name":"b","v":2},{"name":"a"}])", R"(f=[{"name":"b","v":2},{"name":"a"}])"},
      {"by id when there is no name", R"([{"id":"x","v":1}])", R"([{"id":"x","v":2}])", "f/x/v=2"},
      {"a null name has no key, id unread", R"([{"name":null,"id":"x","v":1}])",
       R"([{"name":null,"id":"x","v":2}])", R"(f=[{"id":"x","name":null,"v":2}])"},
      {"numbers are keys by their text", R"([{"name":3,"v":1}])", R"([{"name":3,"v":2}])", "f/3/v=2"},
      {"unkeyed elements: whole", R"([{"v":1}])", R"([{"v":2}])", R"(f=[{"v":2}])"},
      {"strings: whole", R"(["local·mic"])", R"(["local·mic","local·cam"])",
       R"(f=["local·mic","local·cam"])"},
      {"keys given twice: whole", R"([{"name":"a","v":1},{"name":"a","v":2}])",
       R"([{"name":"a","v":1},{"name":"a","v":3}])", R"(f=[{"name":"a","v":1},{"name":"a","v":3}])"},
      {"a key holding a slash: whole", R"([{"name":"a/b","v":1}])", R"([{"name":"a/b","v":2}])",
       R"(f=[{"name":"a/b","v":2}])"},
      {"a number changes its kind", R"({"v":1})", R"({"v":1.0})", "f/v=1.0"},
      {"an empty list gets its first element", "[]", R"([{"name":"a"}])", R"(f/a={"name":"a"})"},
      {"kinds differ", R"({"v":[1]})", R"({"v":{"a":1}})", R"(f/v={"a":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(walked(c.old_value, c.new_value), c.out) << c.why;
}

TEST(Walk, NumbersCompareByKindNotByValueAlone) {
  // Signed and unsigned integers of equal value count as the same, while 5 and 5.0 differ, in line
  // with the table row where 1 becomes 1.0.
  EXPECT_TRUE(same_json(json(std::int64_t{5}), json(std::uint64_t{5})));
  EXPECT_FALSE(same_json(json(5), json(5.0)));
  // NaN is unequal even to itself, as in ordinary floating-point comparison.
  EXPECT_FALSE(same_json(json(std::numeric_limits<double>::quiet_NaN()),
                         json(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_TRUE(same_json(json(-2), json(std::int64_t{-2})));
}

TEST(Key, NameDecidesThenId) {
  EXPECT_EQ(key(json::parse(R"({"name":"td","id":"x"})")), "td");
  EXPECT_EQ(key(json::parse(R"({"id":7})")), "7");
  // A name that is present settles the matter even when it cannot serve as a key: true gives no
  // key, and the id x beside it is not tried.
  EXPECT_EQ(key(json::parse(R"({"name":true,"id":"x"})")), std::nullopt);
  EXPECT_EQ(key(json::parse(R"({"v":1})")), std::nullopt);
  EXPECT_EQ(key(json::parse(R"("td")")), std::nullopt);
}

TEST(PatchRecords, WrittenAndReadTable) {
  using testing::round_trip;
  // Arrays fill the fields by position: [5, []] gives rev 5 and no changes, while [1] fails at the
  // missing second field. An absent skipped is accepted but a null one is refused. The note is
  // written back, whatever its sample text says, whereas the unknown member more of Changes is
  // dropped.
  const testing::Case cases[] = {
      {round_trip<StatePatch>, R"({"rev":5,"changes":[{"path":"a","value":null}]})",
       R"({"changes":[{"path":"a","value":null}],"rev":5})"},
      {round_trip<StatePatch>, R"([5, []])", R"({"changes":[],"rev":5})"},
      {round_trip<StatePatch>, R"({"rev":5,"changes":[],"skipped":["x"]})",
       R"({"changes":[],"rev":5,"skipped":["x"]})"},
      {round_trip<StatePatch>, R"({"changes":[]})", "error: missing field `rev`"},
      {round_trip<StatePatch>, R"({"rev":1,"changes":[],"skipped":null})",
       "error: invalid type: unit value, expected a sequence"},
      {round_trip<StatePatch>, R"({"rev":5,"changes":[],"note":"not kept"})",
       R"({"changes":[],"note":"not kept","rev":5})"},
      {round_trip<StatePatch>, R"([1])",
       "error: invalid length 1, expected struct StatePatch with 4 elements"},
      {round_trip<StatePatch>, R"("x")", "error: invalid type: string \"x\", expected struct StatePatch"},
      {round_trip<PathValue>, R"({"path":"a"})", "error: missing field `value`"},
      {round_trip<PathValue>, R"(["a", {"b": [1]}, 3])",
       "error: invalid length 3, expected fewer elements in array"},
      {round_trip<Changes>, R"({"cursor":3,"patches":[],"resync":true,"more":1})",
       R"({"cursor":3,"patches":[],"resync":true})"},
      {round_trip<Changes>, R"({"cursor":3,"patches":[]})", "error: missing field `resync`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

TEST(PatchRecords, SchemasRequireWhatTheReaderRequires) {
  json patch = ovanti_serial::schema_of<StatePatch>();
  // The comparison is between JSON arrays, so the order of the required names counts too.
  EXPECT_EQ(patch["required"], json::parse(R"(["rev","changes"])"));
  // Readers accept a patch without skipped, yet the schema gives no default for it.
  EXPECT_FALSE(patch["properties"]["skipped"].contains("default"));
  // The schema of value carries no type, since a change may hold any JSON value, null included.
  EXPECT_EQ(patch["$defs"]["PathValue"]["properties"]["value"],
            json::parse(R"({"description":"Its new value; `null` when removed."})"));
  json changes = ovanti_serial::schema_of<Changes>();
  EXPECT_EQ(changes["required"], json::parse(R"(["cursor","patches","resync"])"));
  EXPECT_EQ(changes["title"], "Changes");
}

}  // namespace
}  // namespace zelmor_api::state
