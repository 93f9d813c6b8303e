#include "ovanti-api/meta.hpp"

namespace ovanti_api::meta {

ovanti_record::json output_schema_for(ovanti_record::json schema) {
  if (!schema.is_object()) return {};  // nothing to publish
  schema.erase("title");
  schema.erase("description");
  return schema;
}

}  // namespace ovanti_api::meta
