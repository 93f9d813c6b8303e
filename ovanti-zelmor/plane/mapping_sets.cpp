// Mapping sets: the controller mappings kept as a layer of their own.
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane {}  // namespace zelmor::plane
