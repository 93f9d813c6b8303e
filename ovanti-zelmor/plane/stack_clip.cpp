// The shader stack clipboard: a mix's stack copied and pasted onto another.
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane {}  // namespace zelmor::plane
