// The operations that turn one capture of the documents into another: the
// history holds no other record of an edit.
#pragma once

#include <vector>

#include "ovanti-zelmor/setup/documents/doc.hpp"

namespace zelmor::documents {

// The operations that, applied in order to `before`, give `after`; their
// inverses in reverse order give `before` back. Empty when the two are the
// same in every compared respect. Neither input changes; plug-in states are
// shared with them.
//
// Two things do not come back: a routing text present on one side only
// yields no operation (a capture holds the running routing's text alone, and
// a routing switch is no edit), and the plug-in fields that item equality
// leaves out (texts, settled ids, state) travel only inside a change made
// for another reason.
std::vector<DocOp> diff(const Doc& before, const Doc& after);

}  // namespace zelmor::documents
