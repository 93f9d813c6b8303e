// The variant behind `Op`, for the places that handle every kind of edit.
// Its kinds are kept in groups of 16, a variant of variants: a flat variant
// of 150 kinds builds each alternative through a chain as deep as its
// place, so construction, access and visits cost the square of the count,
// where two short levels cost a few steps each.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "ovanti-zelmor/gui/application/op/op.hpp"

namespace zelmor::gui::op {

namespace detail {

inline constexpr std::size_t kGroup = 16;

// Cuts the kinds, closed by `void`, into variants of `kGroup`.
template <bool Full, typename Groups, typename Current, typename... Rest>
struct Cut;
// The list is done: the last group, when it has kinds, closes it.
template <typename... G, typename... C>
struct Cut<false, std::variant<G...>, std::variant<C...>, void> {
  using type = std::conditional_t<sizeof...(C) == 0, std::variant<G...>, std::variant<G..., std::variant<C...>>>;
};
template <typename... G, typename... C, typename Head, typename... Rest>
struct Cut<false, std::variant<G...>, std::variant<C...>, Head, Rest...>
    : Cut<sizeof...(C) + 1 == kGroup, std::variant<G...>, std::variant<C..., Head>, Rest...> {};
// The group is full: it joins the others and a new one starts.
template <typename... G, typename... C, typename... Rest>
struct Cut<true, std::variant<G...>, std::variant<C...>, Rest...>
    : Cut<false, std::variant<G..., std::variant<C...>>, std::variant<>, Rest...> {};

#define X(Name, shape, fields) Name,
using Grouped = Cut<false, std::variant<>, std::variant<>, ZELMOR_GUI_OPS(X) void>::type;
#undef X

template <typename T, typename Group>
struct In;
template <typename T, typename... K>
struct In<T, std::variant<K...>> : std::bool_constant<(std::is_same_v<T, K> || ...)> {};

// The group that holds `T`.
template <typename T, typename Groups>
struct GroupOf;
template <typename T, typename... G>
struct GroupOf<T, std::variant<G...>> {
  static constexpr std::size_t index = [] {
    constexpr bool in[] = {In<T, G>::value...};
    for (std::size_t i = 0; i < sizeof...(G); ++i)
      if (in[i]) return i;
    return sizeof...(G);
  }();
  static_assert(index < sizeof...(G), "not a kind of edit");
};

}  // namespace detail

struct Variant : detail::Grouped {
  using Groups = detail::Grouped;
  using Groups::Groups;

  template <typename T>
  static constexpr std::size_t group_of = detail::GroupOf<T, Groups>::index;

  template <typename T>
  explicit Variant(std::in_place_type_t<T>, T edit)
      : Groups(std::in_place_index<group_of<T>>, std::in_place_type<T>, std::move(edit)) {}

  const Groups& groups() const { return *this; }
  Groups& groups() { return *this; }

  template <typename T>
  const T* get_if() const {
    const auto* group = std::get_if<group_of<T>>(&groups());
    return group != nullptr ? std::get_if<T>(group) : nullptr;
  }
  template <typename T>
  T* get_if() {
    auto* group = std::get_if<group_of<T>>(&groups());
    return group != nullptr ? std::get_if<T>(group) : nullptr;
  }
  // The kind's place in the list.
  std::size_t kind() const {
    return groups().index() * detail::kGroup + std::visit([](const auto& g) { return g.index(); }, groups());
  }
};

// Calls `f` with the edit as its own kind; `f` answers one type for every
// kind, as with std::visit.
template <typename F>
decltype(auto) visit(F&& f, const Op& op) {
  return std::visit([&](const auto& group) -> decltype(auto) { return std::visit(f, group); },
                    op.variant().groups());
}
template <typename F>
decltype(auto) visit(F&& f, Op& op) {
  return std::visit([&](auto& group) -> decltype(auto) { return std::visit(f, group); }, op.variant().groups());
}

}  // namespace zelmor::gui::op
