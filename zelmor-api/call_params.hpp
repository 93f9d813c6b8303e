// The parameters of a call by name (`ctl`, the console, MCP) checked in the
// caller's words before the parameter record reads them: texts of a bounded
// length; and the record reader's refusals said without the reader's type
// names. Names an operation does not take are skipped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <span>

#include "ovanti-base/json.hpp"

#include "ovanti-api/catalogue.hpp"
#include "ovanti-base/error.hpp"
#include "zelmor-api/request.hpp"

namespace zelmor_api::call_params {

// The most characters of any text in a call's parameters whose own bound is
// not given, and of a host name (a DNS name is at most 253).
inline constexpr std::size_t kTextMax = 1024;
inline constexpr std::size_t kHostMax = 253;

// A parameter whose texts have a bound of their own (`max_len` in the list of
// operations).
struct Bound {
  std::string_view name;
  std::size_t max_len = 0;
};
// The bounds of operation `index`'s parameters (generated with the list).
std::span<const Bound> bounds_of(std::size_t index);

// Why the parameters of `method` are refused before they are read; none when
// the reader may have them.
std::optional<std::string> check(const ovanti_api::MethodMeta& method, std::span<const Bound> bounds,
                                 const nlohmann::json& params);

// The parameters of a call to `method` (null counts as `{}`) read as its
// request, or refused in the caller's words: a text past its bound, a
// number out of its range, a name given twice. Parameters that are neither
// an object nor an array are refused as the record's reader refuses them,
// naming the record.
ovanti_base::Result<ZelmorRequest> read(const ovanti_api::MethodMeta& method, nlohmann::json params);

// An agent's arguments to `method`, read as `read` does; they may also come
// as an array of the parameters' values in the record's order, of exactly
// that length.
ovanti_base::Result<ZelmorRequest> read_arguments(const ovanti_api::MethodMeta& method, nlohmann::json arguments);

// The record reader's refusal as a user reads it: numbers by their range, a
// record as an object.
std::string words(std::string_view reader_message);

}  // namespace zelmor_api::call_params
