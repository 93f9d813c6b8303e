// What the undo tree asks of the things it keeps: an operation that can give
// its inverse, a state that applies operations, and a transaction that names
// itself and lists its operations.
#pragma once

#include <concepts>
#include <ranges>
#include <string_view>

namespace ovanti_history::op {

// A reversible operation: `invert` yields a new operation that undoes this
// one and leaves this one as it was.
template <class O>
concept Op = std::copy_constructible<O> && requires(const O& o) {
  { o.invert() } -> std::convertible_to<O>;
};

// What operations act on: `apply` carries out one operation, by reference.
template <class S, class O>
concept State = requires(S& state, const O& op) {
  state.apply(op);
};

// Something with a history label: a request, a transaction.
template <class T>
concept OpMeta = requires(const T& t) {
  { t.label() } -> std::convertible_to<std::string_view>;
};

// One entry of a history: a label and its operations in the order they were
// applied to the state.
template <class Tx>
concept Transaction = OpMeta<Tx> && requires(const Tx& tx) {
  { tx.ops() } -> std::ranges::bidirectional_range;
  requires Op<std::ranges::range_value_t<decltype(tx.ops())>>;
};

}  // namespace ovanti_history::op
