// The printed values of the plug-ins' parameters, asked for on a thread of
// their own so that a plug-in slow to print one never holds up the plane:
// the newest plain value wanted for each (slot key, parameter id), and
// whether an ask is out. One ask at a time; a text whose value was wanted
// again meanwhile is stale. The store's plug-in slots (store_plugins.hpp)
// find the slots the keys name and run the ask.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

namespace zelmor::plane::parts {

class PluginTexts {
 public:
  // A parameter of a running slot: (slot key, parameter id).
  using At = std::pair<std::uint64_t, std::uint32_t>;
  // The text of the plain value `plain` is wanted at `at`, in place of any
  // value wanted there before.
  void want(At at, double plain) { wanted_[at] = plain; }
  // Whether an ask may go out now: none is out and a text is wanted.
  bool ready() const { return !out_ && !wanted_.empty(); }
  // Everything wanted, taken to be asked for.
  std::map<At, double> take() { return std::exchange(wanted_, {}); }
  // Nothing is wanted any more (no plug-in runs to ask).
  void drop() { wanted_.clear(); }
  // An ask went out, or came back (or could not go: nothing is out).
  void set_out(bool out) { out_ = out; }
  // Whether a newer value is wanted at `at`, so that its text answered now
  // is already stale.
  bool stale(At at) const { return wanted_.contains(at); }

 private:
  std::map<At, double> wanted_;
  bool out_ = false;
};

}  // namespace zelmor::plane::parts
