// This machine's inputs and outputs files as layers of their libraries.
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane {}  // namespace zelmor::plane
