// A service's catalogue: its operations as constant data, laid down before the
// program runs, with their names, descriptions, parameters, result names,
// schema builders and flags. Read from any thread without a lock.
#pragma once

#include <cstddef>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ovanti_api {

// One parameter of an operation, in its parameter record's field order.
struct ParamMeta {
  std::string_view name;  // also its key in the record's JSON form
  std::string_view description;
  bool optional = false;
};

// One operation.
struct MethodMeta {
  using SchemaBuilder = nlohmann::json (*)();

  std::string_view name;
  std::string_view description;
  std::string_view tier = {};  // the tool tier; empty for every operation of the hub
  std::span<const ParamMeta> params = {};
  std::string_view result = {};  // the result type's name; "()" for none
  SchemaBuilder params_schema = nullptr;
  SchemaBuilder result_schema = nullptr;
  bool tool = false;   // offered to agents as a tool
  bool unit = false;   // returns nothing
  bool media = false;  // the result goes to agents as an image
  // How long its work may wait on another hub or on the mesh thread (a
  // dial, a goodbye), in seconds: a caller's wait for the answer adds it.
  unsigned wait_s = 0;
};

struct ServiceMeta {
  std::string_view name;
  std::span<const MethodMeta> methods;

  // The first operation whose name is `name` exactly (case counts, nothing
  // is trimmed).
  const MethodMeta* method(std::string_view name) const {
    for (const MethodMeta& m : methods)
      if (m.name.size() == name.size() && m.name == name) return &m;
    return nullptr;
  }
  std::optional<std::size_t> index_of(std::string_view name) const {
    const MethodMeta* m = method(name);
    if (!m) return std::nullopt;
    return static_cast<std::size_t>(m - methods.data());
  }

  // The operations offered as tools, in catalogue order.
  auto tools() const {
    return methods | std::views::filter([](const MethodMeta& m) { return m.tool; });
  }
  // The tools of one tier, worked out while walked; keeps its own copy of the
  // tier text.
  auto tier(std::string_view tier) const {
    return methods |
           std::views::filter([t = std::string(tier)](const MethodMeta& m) { return m.tool && m.tier == t; });
  }
};

}  // namespace ovanti_api
