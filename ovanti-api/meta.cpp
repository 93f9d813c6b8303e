/*
 * Drops the root title and description from a result type's schema, leaving nested ones in place,
 * and answers null for a schema that is no object.
 */
#include "ovanti-api/meta.hpp"

namespace ovanti_api::meta {

ovanti_serial::json output_schema_for(ovanti_serial::json schema) {
  if (!schema.is_object()) return {};  // nothing to publish
  schema.erase("title");
  schema.erase("description");
  return schema;
}

std::optional<ovanti_serial::json> tool_output_schema(const MethodMeta& method) {
  if (method.unit || method.media) return std::nullopt;
  return output_schema_for(method.result_schema());
}

}  // namespace ovanti_api::meta
