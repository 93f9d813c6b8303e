/*
 * Emits the JSON template instances here; the macro suppresses the header's extern declarations.
 */
#define OVANTI_BASE_JSON_HERE
#include "ovanti-base/json.hpp"

OVANTI_BASE_JSON_INSTANCES(template)
