// The API's layer operations, each branching on the layer kind.
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane {}  // namespace zelmor::plane
