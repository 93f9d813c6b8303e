// Renames, rebinding, reordering and retrying. The part of the store that
// owns the rename log: every rename carried out since the plane started,
// oldest first, and how a machine file about to be written is brought up to
// it. Giving a channel, a destination or a mix a new name and carrying it
// into everything that names it (this machine's inputs and outputs files,
// the running routing and vibe with their texts, the gains and crossings,
// the video mixes' inputs and the plug-in slots) in one edit, moving what
// the routing says of a missing name onto one this machine has, moving a
// row within its list, and asking the retry keepers to try a row's
// endpoints again compose the store's parts: they are `Store` operations,
// defined in ops_rename.cpp, ops_rebind.cpp, ops_order.cpp and
// ops_retry.cpp.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/setup/rename/rename.hpp"

namespace zelmor::plane::parts {

class RenameLog {
 public:
  // Whether the setup as it runs now has a thing of the rename's kind
  // called `name`.
  using Named = std::function<bool(const rename::Rename&, std::string_view name)>;

  // A rename carried out: the newest entry of the log.
  void add(rename::Rename rename) { log_.push_back(std::move(rename)); }
  const std::vector<rename::Rename>& entries() const { return log_; }
  // `text`, a machine file about to be written, with the logged renames the
  // setup made written into it, and undone ones taken back out, newest
  // first, unless `start` (the file as the hub read it) named the new name
  // already.
  std::string on_disk(std::string_view text, std::string_view start, const Named& named) const;

 private:
  std::vector<rename::Rename> log_;
};

}  // namespace zelmor::plane::parts
