// How `Exec` runs one operation on the store: under the store's lock, ready
// after its first poll, an exception of the code below becoming a `failed`
// error that names the operation. Included by the files that define Exec's
// operations.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <type_traits>

#include "ovanti-zelmor/control_plane/plane/exec.hpp"

namespace zelmor::plane {

namespace detail {
// A store call's answer as an operation's: its value (or error) as it is,
// and a call that gives nothing, or only an error, answers `std::monostate`.
template <class T, class F>
std::expected<T, ApiError> answered(F& f, Store& store) {
  using R = std::invoke_result_t<F&, Store&>;
  if constexpr (std::is_void_v<R>) {
    f(store);
    return T{};
  } else if constexpr (std::is_same_v<R, std::expected<void, ApiError>>) {
    if (auto done = f(store); !done) return std::unexpected(std::move(done.error()));
    return T{};
  } else {
    return f(store);
  }
}
}  // namespace detail

namespace detail {
// What `f` answers, an exception of it becoming a `failed` error that names
// the operation.
template <class T, class F>
std::expected<T, ApiError> guarded(std::string_view name, F& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected(ApiError::failed(std::string(name) + " failed: " + e.what()));
  } catch (...) {
    return std::unexpected(ApiError::failed(std::string(name) + " failed"));
  }
}

// An operation that takes the store's lock itself, as often as it needs:
// `f` runs at the first poll, without the lock.
template <class T, class F>
ApiFuture<T> unlocked(std::string_view name, F f) {
  return ApiFuture<T>::lazy(
      [name, f = std::move(f)]() mutable { return ApiFuture<T>::ready(guarded<T>(name, f)); });
}
}  // namespace detail

template <class T, class F>
ApiFuture<T> Exec::run(std::string_view name, F f) {
  return ApiFuture<T>::lazy([this, name, f = std::move(f)]() mutable {
    auto locked = [&] {
      auto held = lock();
      return detail::answered<T>(f, held.store);
    };
    return ApiFuture<T>::ready(detail::guarded<T>(name, locked));
  });
}

}  // namespace zelmor::plane
