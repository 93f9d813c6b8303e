// The texts the program ships, stored whole and written exactly as stored.
#pragma once

#include <string_view>

namespace zelmor::config::shipped_data {
extern const std::string_view config;
extern const std::string_view inputs;
extern const std::string_view outputs;
extern const std::string_view routing;
extern const std::string_view vibe;
}  // namespace zelmor::config::shipped_data

namespace zelmor::config::shipped {

// The example machine configuration: the built-in configuration's text.
inline std::string_view config() { return shipped_data::config; }
// This machine's inputs file and outputs file as shipped (format 1).
inline std::string_view inputs() { return shipped_data::inputs; }
inline std::string_view outputs() { return shipped_data::outputs; }
// The routing named default.
inline std::string_view routing() { return shipped_data::routing; }
// The default vibe (format 3).
inline std::string_view vibe() { return shipped_data::vibe; }

}  // namespace zelmor::config::shipped
