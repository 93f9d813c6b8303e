// Reading a record from JSON text and writing it back, as one string a table
// of cases can compare: the written JSON (keys sorted), or "error: " and the
// reader's refusal.
#pragma once

#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ovanti-serial/json.hpp"

namespace zelmor_api::testing {

// The checks below are shared by every record type, compiled once; each
// type's own part is only its reads and writes.

// The text written through the value, checked against the text written
// straight from the record.
inline std::string same_writes(const ovanti_base::Result<ovanti_serial::json>& json,
                               const ovanti_base::Result<std::string>& direct) {
  std::string via_value = json ? ovanti_serial::dump(*json) : "write error: " + json.error().to_string();
  EXPECT_EQ(direct ? *direct : "write error: " + direct.error().to_string(), via_value);
  return via_value;
}

// Written through the value, and checked against the text written straight
// from the record: every table below holds for both writers.
template <class T>
std::string written(const T& value) {
  return same_writes(ovanti_serial::to_json(value), ovanti_serial::to_json_text(value));
}

// The read straight from the text against the read through the parsed value:
// both the same record (`same`), or the same refusal (a null error: read).
inline void same_reads(std::string_view text, const ovanti_base::Error* read, const ovanti_base::Error* through,
                       bool same) {
  EXPECT_EQ(read == nullptr, through == nullptr) << text;
  if (!read && !through) {
    EXPECT_TRUE(same) << text;
  }
  if (read && through) {
    EXPECT_EQ(read->to_string(), through->to_string()) << text;
  }
}

// Read straight from the text where it can be, checked against the read
// through the parsed value (the same record, or the same refusal).
template <class T>
std::string round_trip(std::string_view text) {
  auto read = ovanti_serial::from_json_text<T>(text);
  auto value = ovanti_serial::parse_strict(text);
  auto through = value ? ovanti_serial::from_json<T>(*value) : std::unexpected(value.error());
  same_reads(text, read ? nullptr : &read.error(), through ? nullptr : &through.error(),
             read && through && *read == *through);
  if (!read) return "error: " + read.error().to_string();
  return written(*read);
}

template <class T>
std::string written_in_order(const T& value) {
  auto json = ovanti_serial::to_ordered_json(value);
  if (!json) return "write error: " + json.error().to_string();
  return ovanti_serial::dump(*json);
}

// One row of a table: the text read, and what comes out.
struct Case {
  std::string (*run)(std::string_view);
  std::string_view in;
  std::string_view out;
};

// Runs every row of a table, naming the input of a row that fails.
inline void run(const Case* begin, const Case* end) {
  for (auto c = begin; c != end; ++c) EXPECT_EQ(c->run(c->in), c->out) << c->in;
}

}  // namespace zelmor_api::testing

#define RUN(cases) ::zelmor_api::testing::run(std::begin(cases), std::end(cases))
