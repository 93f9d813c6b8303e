// The running vibe and the vibe library: open documents, saving, locking, reverting, the library's operations and offers.
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane {}  // namespace zelmor::plane
