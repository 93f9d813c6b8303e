/*
 * Pins down the error's exact text, its JSON form in both directions and the schema made from its
 * type. Reading is checked through accepted spellings and refused ones, the latter down to the
 * wording of the message.
 */
#include "ovanti-api/error.hpp"

#include <gtest/gtest.h>

#include "ovanti-api/meta.hpp"
#include "ovanti-serial/json.hpp"

namespace ovanti_api {
namespace {

using ovanti_serial::json;

TEST(ApiError, NotSupportedAndTextForm) {
  ApiError e = ApiError::not_supported("screenshot");
  EXPECT_EQ(e.kind, ApiErrorKind::not_supported);
  EXPECT_EQ(e.text(), "screenshot is not supported by this service yet");
  // The name goes in front as it is, so an empty one leaves the leading space.
  EXPECT_EQ(ApiError::not_supported("").message, " is not supported by this service yet");
  EXPECT_EQ(ApiError::failed("").text(), "");
  EXPECT_EQ(
      ApiError::about(ApiErrorKind::failed, "get_state", "invalid response: missing field `rev`").text(),
      "get_state: invalid response: missing field `rev`");
}

TEST(ApiError, WireForm) {
  auto written = ovanti_serial::to_json(ApiError::not_supported("screenshot"));
  ASSERT_TRUE(written);
  EXPECT_EQ(
      *written,
      json::parse(R"({"kind":"not_supported","message":"screenshot is not supported by this service yet"})"));
  // Compared as text below, unlike the parsed comparison above, which pins kind ahead of message
  // and the compact spacing.
  auto ordered = ovanti_serial::to_ordered_json(ApiError::invalid_params("bad"));
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ovanti_serial::dump(*ordered), R"({"kind":"invalid_params","message":"bad"})");

  // Members may come in either order, an unknown one is skipped, the kind may be a map with the
  // variant as its one key and null as its value, and an array gives the fields by position.
  struct Case {
    const char* text;
    ApiError read;
  } good[] = {
      {R"({"kind":"invalid_params","message":"m"})", ApiError::invalid_params("m")},
      {R"({"message":"m","kind":"failed","extra":[1]})", ApiError::failed("m")},
      {R"({"kind":{"failed":null},"message":"x"})", ApiError::failed("x")},
      {R"(["failed","x"])", ApiError::failed("x")},
  };
  for (const auto& c : good) {
    auto r = ovanti_serial::from_json_text<ApiError>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.read) << c.text;
  }

  // Unlike the unknown member above, a repeated known one is refused. The array form needs exactly
  // two elements: one is reported as length 1, three as length 3.
  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {R"({"message":"m"})", "missing field `kind`"},
      {R"({"kind":"failed"})", "missing field `message`"},
      {R"({"kind":"oops","message":"x"})",
       "unknown variant `oops`, expected one of `not_supported`, `invalid_params`, `failed`"},
      {R"({"kind":"failed","message":"a","message":"b"})", "duplicate field `message`"},
      {R"({"kind":{"failed":null,"oops":null},"message":"x"})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":7,"message":"x"})", "invalid type: integer `7`, expected string or map"},
      {R"(["failed"])", "invalid length 1, expected struct ApiError with 2 elements"},
      {R"(["failed","x",3])", "invalid length 3, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct ApiError"},
  };
  for (const auto& c : bad) {
    auto r = ovanti_serial::from_json_text<ApiError>(c.text);
    // Stops the test when a bad text is accepted, since there would be no error to read on the
    // next line.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.message) << c.text;
  }
}

TEST(Meta, OutputSchemaDropsTitleAndDescription) {
  json s = meta::output_schema_for(meta::schema_of<ApiError>());
  EXPECT_FALSE(s.contains("title"));
  EXPECT_FALSE(s.contains("description"));
  // One alternative per kind: not_supported, invalid_params and failed.
  EXPECT_EQ(s["$defs"]["ApiErrorKind"]["oneOf"].size(), 3u);
  EXPECT_EQ(s["required"], json::parse(R"(["kind","message"])"));
  // A number is no schema object, so the answer is null rather than the number.
  EXPECT_TRUE(meta::output_schema_for(json(3)).is_null());
}

}  // namespace
}  // namespace ovanti_api
