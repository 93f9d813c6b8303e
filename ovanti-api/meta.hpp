// The JSON Schema documents the API publishes for its records.
#pragma once

#include "ovanti-record/json.hpp"

namespace ovanti_api::meta {

// The draft 2020-12 document of T, built afresh on every call; it shares
// nothing between calls and may run on any thread.
template <class T>
ovanti_record::json schema_of() {
  return ovanti_record::schema_of<T>();
}

// An agent tool's output schema: the result type's document without its
// "title" and "description".
ovanti_record::json output_schema_for(ovanti_record::json schema);

}  // namespace ovanti_api::meta
