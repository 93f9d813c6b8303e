// The one list as the catalogue sees it: order, counts, flags, classes, and
// that every index names the same operation everywhere.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-api/carried.hpp"
#include "ovanti-api/meta.hpp"
#include "zelmor-api/api.hpp"
#include "zelmor-api/request.hpp"
#include "zelmor-api/response.hpp"

namespace zelmor_api {
namespace {

// The tests below hold the catalogue in ZELMOR_API_META to fixed numbers and names, read it
// through its lookups and filters, and check the text made from it. Nothing here writes to it, so
// the tests can run in any order. A position in this list is an operation's number: the
// enumeration, the request and response alternatives and the history classes are checked against
// the same numbering, so adding, removing or moving a record shows up in several tests at once.
const auto& methods = ZELMOR_API_META.methods;

TEST(Catalogue, HoldsTheOperationsInTheirFixedOrder) {
  EXPECT_EQ(ZELMOR_API_META.name, "ZelmorApi");
  ASSERT_EQ(methods.size(), 160u);
  // A sample of positions with both ends pinned. An operation inserted at 50 would leave 43 right
  // and push those expected at 81 and beyond one place on.
  const std::map<std::size_t, std::string_view> spots{
      {0, "get_state"},     {1, "changes_since"},         {21, "update_destination"},
      {43, "layer_delete"}, {81, "resolve_destinations"}, {146, "screenshot"},
      {157, "journal"},     {158, "show_window"},         {159, "open_link"}};
  for (const auto& [index, name] : spots) EXPECT_EQ(methods[index].name, name) << index;
  EXPECT_EQ(index_of(Operation::OpenLink), 159u);
  EXPECT_EQ(index_of(Operation::SetOscqueryEnabled), 31u);

  std::set<std::string_view> names;
  for (const auto& m : methods) {
    // insert answers false in second when the name is already there, so a duplicate fails with its
    // name printed.
    EXPECT_TRUE(names.insert(m.name).second) << m.name;
    // set_controller_encoders has exactly 23 characters, so the limit leaves no slack.
    EXPECT_LE(m.name.size(), 23u);
    EXPECT_EQ(m.tier, "");
    EXPECT_FALSE(m.description.empty());
  }
}

TEST(Catalogue, CountsParametersAsTheRecordsHaveThem) {
  std::size_t params = 0, optional = 0, empty = 0, all_optional = 0;
  for (const auto& m : methods) {
    params += m.params.size();
    std::size_t opt = 0;
    for (const auto& p : m.params) opt += p.optional;
    optional += opt;
    empty += m.params.empty();
    // Without the check for an empty list, an operation with no parameters would count here too,
    // since 0 optional equals a size of 0. With 33 empty and 20 all optional, the other 107 of 160
    // have at least one required parameter.
    all_optional += !m.params.empty() && opt == m.params.size();
  }
  EXPECT_EQ(params, 306u);
  EXPECT_EQ(optional, 127u);
  EXPECT_EQ(empty, 33u);
  EXPECT_EQ(all_optional, 20u);

  const auto* add_input = ZELMOR_API_META.method("add_input");
  // ASSERT ends the test on a null pointer before the lines below read through it.
  ASSERT_NE(add_input, nullptr);
  std::vector<std::string_view> order;
  for (const auto& p : add_input->params) order.push_back(p.name);
  // The order is part of the check, and the two lines after it rely on it: params[1] is kind,
  // params[2] is port.
  EXPECT_EQ(order, (std::vector<std::string_view>{"name", "kind", "port", "device", "offset_ms", "source",
                                                  "tap_mute", "video", "device_channels", "clip", "copy"}));
  EXPECT_FALSE(add_input->params[1].optional);
  EXPECT_TRUE(add_input->params[2].optional);
}

TEST(Catalogue, FlagsToolsUnitsAndMedia) {
  std::vector<std::string_view> tools;
  for (const auto& m : ZELMOR_API_META.tools()) tools.push_back(m.name);
  ASSERT_EQ(tools.size(), 158u);
  std::vector<std::string_view> expected;
  // Built from the full list, so the comparison covers order as well as membership: 160 records
  // less the two named here leaves 158.
  for (const auto& m : methods)
    if (m.name != "show_window" && m.name != "open_link") expected.push_back(m.name);
  EXPECT_EQ(tools, expected);

  std::vector<std::string_view> tier;
  for (const auto& m : ZELMOR_API_META.tier("")) tier.push_back(m.name);
  // Each record's tier is the empty string, yet asking for that tier gives the tools and not all
  // 160 records.
  EXPECT_EQ(tier, expected);
  EXPECT_TRUE(std::ranges::empty(ZELMOR_API_META.tier("core")));

  std::vector<std::string_view> units, media;
  for (const auto& m : methods) {
    // The flag and the result text must agree both ways: a unit result without the flag fails just
    // as a flag on another result does.
    EXPECT_EQ(m.unit, m.result == "()") << m.name;
    if (m.unit) units.push_back(m.name);
    if (m.media) media.push_back(m.name);
  }
  EXPECT_EQ(units, (std::vector<std::string_view>{"layer_delete", "resolve_destinations", "rename_take",
                                                  "delete_take", "show_window", "open_link"}));
  EXPECT_EQ(media, std::vector<std::string_view>{"screenshot"});
}

TEST(Catalogue, LookupIsExact) {
  // Comparing addresses shows that the lookup hands out the catalogue's own record, not a copy.
  EXPECT_EQ(ZELMOR_API_META.method("get_state"), &methods[0]);
  EXPECT_EQ(ZELMOR_API_META.method("open_link"), &methods[159]);
  // Near misses: other case, a name cut short, a hyphen for the underscore, a trailing space. Each
  // must answer null, not the closest match.
  for (std::string_view miss : {"", "Get_State", "get_stat", "get-state", "GetState", "undo "})
    EXPECT_EQ(ZELMOR_API_META.method(miss), nullptr) << miss;
}

TEST(Catalogue, SharesOneResultBuilderPerResultTypeAndNoParameterBuilder) {
  std::set<ovanti_api::MethodMeta::SchemaBuilder> params, results;
  std::size_t patches = 0;
  for (const auto& m : methods) {
    params.insert(m.params_schema);
    results.insert(m.result_schema);
    if (m.result == "StatePatch") {
      ++patches;
      // One operation's builder stands for all 78 patches. It is looked up by name and read
      // through at once, so that name has to stay in the catalogue.
      EXPECT_EQ(m.result_schema, ZELMOR_API_META.method("set_input_offset")->result_schema);
    }
  }
  // The 33 operations without parameters have builders of their own too. Of the 51 result builders
  // one serves the patches; the other 50 come from the remaining 82 operations.
  EXPECT_EQ(params.size(), 160u);
  EXPECT_EQ(results.size(), 51u);
  EXPECT_EQ(patches, 78u);
}

TEST(Catalogue, GivesEveryOperationItsHistoryClass) {
  std::map<std::string_view, int> counts;
  for (std::size_t i = 0; i < methods.size(); ++i) ++counts[operation_class_name(i)];
  // The counts add up to 160. An operation without a class would be counted under an empty name,
  // and that extra key would break the equality.
  EXPECT_EQ(counts, (std::map<std::string_view, int>{{"Read", 38},
                                                     {"Edit", 59},
                                                     {"Gesture", 2},
                                                     {"HistoryMove", 3},
                                                     {"LayerFile", 7},
                                                     {"Performance", 15},
                                                     {"SideAction", 36}}));
  auto class_of = [](std::string_view name) { return operation_class_name(*ZELMOR_API_META.index_of(name)); };
  EXPECT_EQ(class_of("set_sample_rate"), "Edit");
  EXPECT_EQ(class_of("set_buffer_frames"), "SideAction");
  EXPECT_EQ(class_of("set_device_rates"), "SideAction");
  EXPECT_EQ(class_of("show_window"), "SideAction");
  // One past the last operation answers an empty name.
  EXPECT_EQ(operation_class_name(160), "");
}

// Request alternative k, response alternative k and catalogue record k name
// the same operation, for every k.
TEST(Catalogue, EveryIndexNamesOneOperationEverywhere) {
  // A fresh request and response of each operation, by index; the checks
  // are compiled once, not once an operation.
  static constexpr auto fresh = []<std::size_t... K>(std::index_sequence<K...>) {
    // The unary plus turns each lambda into a plain function pointer. Without it each K would have
    // its own closure type, and std::array could not deduce one element type.
    return std::array{+[] {
      // The response is chosen by its position, not by a type, so the choice stays clear where
      // operations share a result type.
      return std::pair{ZelmorRequest(typename RequestAlternative<K>::type{}), ZelmorResponse(std::in_place_index<K>)};
    }...};
  }
  (std::make_index_sequence<operation_count>{});
  for (std::size_t k = 0; k < operation_count; ++k) {
    auto [request, response] = fresh[k]();
    EXPECT_EQ(request.index(), k);
    EXPECT_EQ(request.method(), methods[k].name);
    EXPECT_EQ(response.method(), methods[k].name);
  }
}

TEST(MethodsText, ListsTheToolsWithTheirFirstSentence) {
  const std::string text = ovanti_api::methods_text(ZELMOR_API_META, {});
  std::vector<std::string> lines;
  // The split counts on a newline after each line, the last included: for "a\nb\n" the start goes
  // 0, 2, 4 and stops. Without the last newline, npos + 1 would wrap to 0 and begin again.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 158u);
  EXPECT_EQ(lines[0],
            "get_state              The whole hub state: inputs (hubs of channels, with offsets), mixes (a "
            "gain per "
            "audio channel per mix) and destinations (target, filter, timing, mix)");
  EXPECT_EQ(
      lines[139],
      "set_controller_encoders How a controller's endless encoders are read, as the device is set up to send "
      "them: `relative` (steps, the default) or `absolute` (positions 0–127, a Midi Fighter Twister's "
      "factory "
      "setting)");
  EXPECT_EQ(lines[2].substr(0, 23), "set_input_offset       ");
  // The two operations left out stand last in the catalogue, so journal, at 157 there, is also the
  // last of the 158 lines.
  EXPECT_EQ(lines.back().substr(0, 23), "journal                ");
  EXPECT_EQ(text.find("show_window"), std::string::npos);
}

}  // namespace
}  // namespace zelmor_api
