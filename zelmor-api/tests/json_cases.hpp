// Reading a record from JSON text and writing it back, as one string a table
// of cases can compare: the written JSON (keys sorted), or "error: " and the
// reader's refusal.
#pragma once

#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ovanti-record/json.hpp"

namespace zelmor_api::testing {

template <class T>
std::string round_trip(std::string_view text) {
  auto read = ovanti_record::from_json_text<T>(text);
  if (!read) return "error: " + read.error().to_string();
  auto written = ovanti_record::to_json(*read);
  if (!written) return "write error: " + written.error().to_string();
  return ovanti_record::dump(*written);
}

template <class T>
std::string written(const T& value) {
  auto json = ovanti_record::to_json(value);
  if (!json) return "write error: " + json.error().to_string();
  return ovanti_record::dump(*json);
}

template <class T>
std::string written_in_order(const T& value) {
  auto json = ovanti_record::to_ordered_json(value);
  if (!json) return "write error: " + json.error().to_string();
  return ovanti_record::dump(*json);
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
