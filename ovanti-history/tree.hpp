// A bounded undo tree. Every node but the root holds one transaction, the
// unit one undo takes back; a new transaction becomes a child of the current
// node, so undoing and then changing something starts a branch instead of
// throwing away what was undone.
//
// Ids are creation positions: the root is 0 and each push takes the next
// number. A dropped node leaves its id unused for the tree's whole life, so
// an id a client holds never names another node.
//
// Bounding: after a push, while more non-root nodes are live than the limit,
// the oldest leaf other than the new node goes. Only leaves go, so the line
// from the root to the current node is never cut, and a history without
// branches is never cut at all: the limit bounds what abandoned branches
// keep, not how far back a straight line of edits reaches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-history/op.hpp"

namespace ovanti_history::tree {

namespace detail {
// A broken invariant is a fault of this code, never of its input: report it
// and stop.
[[noreturn]] void invariant_broken(std::string_view what);
}  // namespace detail

template <class Tx>
struct HistoryNode {
  // The node it was made on; absent only for the root.
  std::optional<std::uint64_t> parent;
  // The child a redo from here goes to.
  std::optional<std::uint64_t> redo;
  // The nodes made on it, in the order they were made.
  std::vector<std::uint64_t> children;
  // Absent only for the root.
  std::optional<Tx> tx;
};

template <op::Transaction Tx>
class History {
 public:
  using Node = HistoryNode<Tx>;

  // A tree holding its root alone, which is current.
  explicit History(std::uint64_t limit) : limit_(limit) {}

  // Records a transaction whose operations the caller has already applied
  // and makes its node current; returns its id. The state is not touched.
  std::uint64_t push(Tx tx) {
    const std::uint64_t parent = current_;
    const std::uint64_t id = end_id();
    slots_.push_back(Node{parent, std::nullopt, {}, std::move(tx)});
    ++live_;
    Node& at = live_node(parent, "live history node");
    at.children.push_back(id);
    at.redo = id;
    if (parent != 0) leaves_.erase(parent);
    leaves_.insert(id);
    current_ = id;
    bound(id);
    return id;
  }

  // Takes the current node's transaction back on `state` and moves to its
  // parent; the transaction undone, or nullptr at the root.
  template <class S>
  const Tx* undo(S& state) {
    Node* at = find(current_);
    if (at == nullptr || !at->parent) return nullptr;
    take_back(*at, state);
    live_node(*at->parent, "live history node").redo = current_;
    current_ = *at->parent;
    return &*at->tx;
  }

  // Moves the state and the current node to node `id`: undoes up to the
  // common ancestor, then redoes down to `id`. False, with nothing done,
  // when `id` names no live node.
  template <class S>
  bool go_to(std::uint64_t id, S& state) {
    if (find(id) == nullptr) return false;
    const std::vector<std::uint64_t> from = path_up(current_);
    const std::vector<std::uint64_t> to = path_up(id);
    auto ancestor = std::find_first_of(to.begin(), to.end(), from.begin(), from.end());
    if (ancestor == to.end()) detail::invariant_broken("tree nodes share at least the root");
    for (std::uint64_t up : from) {
      if (up == *ancestor) break;
      Node& n = live_node(up, "non-root live node");
      take_back(n, state);
      parent_of(n).redo = up;
    }
    for (auto down = std::make_reverse_iterator(ancestor); down != to.rend(); ++down) {
      Node& n = live_node(*down, "non-root live node");
      for (const auto& o : transaction(n).ops()) state.apply(o);
      parent_of(n).redo = *down;
    }
    current_ = id;
    return true;
  }

  // The labels a run of redos would redo, nearest first.
  std::vector<std::string> redo_labels() const {
    std::vector<std::string> labels;
    const Node* at = find(current_);
    while (at != nullptr && at->redo) {
      at = find(*at->redo);
      if (at == nullptr || !at->tx) break;
      labels.emplace_back(at->tx->label());
    }
    return labels;
  }

  std::uint64_t current() const { return current_; }
  std::uint64_t limit() const { return limit_; }
  // The node of `id`, or nullptr when it was dropped or never made.
  const Node* node(std::uint64_t id) const { return find(id); }
  bool live(std::uint64_t id) const { return find(id) != nullptr; }
  // The ids a node can have now lie in [0, end_id()): the root, then the
  // slots from first_id() on (older ones are all dropped).
  std::uint64_t first_id() const { return base_; }
  std::uint64_t end_id() const { return base_ + slots_.size(); }
  // Live nodes, the root included.
  std::uint64_t live_count() const { return live_; }

 private:
  const Node* find(std::uint64_t id) const {
    if (id == 0) return &root_;
    if (id < base_ || id - base_ >= slots_.size()) return nullptr;
    const auto& slot = slots_[id - base_];
    return slot ? &*slot : nullptr;
  }
  Node* find(std::uint64_t id) { return const_cast<Node*>(std::as_const(*this).find(id)); }

  Node& live_node(std::uint64_t id, std::string_view invariant) {
    Node* n = find(id);
    if (n == nullptr) detail::invariant_broken(invariant);
    return *n;
  }
  Node& parent_of(const Node& n) {
    if (!n.parent) detail::invariant_broken("below the ancestor");
    return live_node(*n.parent, "live history node");
  }
  static const Tx& transaction(const Node& n) {
    if (!n.tx) detail::invariant_broken("non-root node holds a transaction");
    return *n.tx;
  }

  // Applies the inverses of a node's operations, last first.
  template <class S>
  static void take_back(const Node& n, S& state) {
    const auto& ops = transaction(n).ops();
    for (auto o = std::ranges::rbegin(ops); o != std::ranges::rend(ops); ++o) {
      const auto inverse = o->invert();
      state.apply(inverse);
    }
  }

  std::vector<std::uint64_t> path_up(std::uint64_t id) const {
    std::vector<std::uint64_t> path;
    for (const Node* n = find(id); n != nullptr; n = n->parent ? find(*n->parent) : nullptr) {
      path.push_back(id);
      if (!n->parent) break;
      id = *n->parent;
    }
    return path;
  }

  void bound(std::uint64_t fresh) {
    while (live_ - 1 > limit_) {
      const auto leaf = oldest_leaf(fresh);
      if (!leaf) break;
      drop_leaf(*leaf);
    }
    while (!slots_.empty() && !slots_.front()) {
      slots_.pop_front();
      ++base_;
    }
  }

  std::optional<std::uint64_t> oldest_leaf(std::uint64_t fresh) const {
    auto it = leaves_.begin();
    if (it != leaves_.end() && *it == fresh) ++it;
    if (it == leaves_.end()) return std::nullopt;
    return *it;
  }

  void drop_leaf(std::uint64_t id) {
    Node& victim = live_node(id, "victim is live");
    const std::uint64_t up = victim.parent.value_or(0);
    Node& parent = parent_of(victim);
    std::erase(parent.children, id);
    if (parent.redo == id) {
      parent.redo = parent.children.empty() ? std::nullopt : std::optional(parent.children.back());
    }
    if (parent.children.empty() && up != 0) leaves_.insert(up);
    leaves_.erase(id);
    slots_[id - base_].reset();
    --live_;
  }

  Node root_;
  // The slots of ids base_, base_ + 1, …; empty where a node was dropped.
  std::deque<std::optional<Node>> slots_;
  std::uint64_t base_ = 1;
  std::uint64_t current_ = 0;
  std::uint64_t live_ = 1;
  // The live non-root nodes without children, oldest first: the candidates
  // for dropping, found without a scan of the slots.
  std::set<std::uint64_t> leaves_;
  std::uint64_t limit_;
};

}  // namespace ovanti_history::tree
