// The JSON Schema documents the API publishes for its records.
#pragma once

#include <optional>

#include "ovanti-api/catalogue.hpp"
#include "ovanti-serial/json.hpp"

namespace ovanti_api::meta {

// The draft 2020-12 document of T, built afresh on every call; it shares
// nothing between calls and may run on any thread.
template <class T>
ovanti_serial::json schema_of() {
  return ovanti_serial::schema_of<T>();
}

// An agent tool's output schema: the result type's document without its
// "title" and "description".
ovanti_serial::json output_schema_for(ovanti_serial::json schema);

// The output schema of an operation offered as a tool: its result's document
// made an output schema; none for an operation without a result or whose
// result goes to agents as an image.
std::optional<ovanti_serial::json> tool_output_schema(const MethodMeta& method);

}  // namespace ovanti_api::meta
