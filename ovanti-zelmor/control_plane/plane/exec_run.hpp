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

template <class T, class F>
ApiFuture<T> Exec::run(std::string_view name, F f) {
  return ApiFuture<T>::lazy([this, name, f = std::move(f)]() mutable {
    std::expected<T, ApiError> out = std::unexpected(ApiError::failed(""));
    try {
      auto held = lock();
      out = detail::answered<T>(f, held.store);
    } catch (const std::exception& e) {
      out = std::unexpected(ApiError::failed(std::string(name) + " failed: " + e.what()));
    } catch (...) {
      out = std::unexpected(ApiError::failed(std::string(name) + " failed"));
    }
    return ApiFuture<T>::ready(std::move(out));
  });
}

template <auto Operation, class P>
ApiFuture<StatePatch> Exec::pass(std::string_view name, P params) {
  return run<StatePatch>(name,
                         [p = std::move(params)](Store& s) mutable { return (s.*Operation)(std::move(p)); });
}

namespace detail {
template <class R>
struct Answered {
  using type = R;
};
template <class T>
struct Answered<std::expected<T, ApiError>> {
  using type = T;
};
}  // namespace detail

template <class M, class... A>
auto Exec::call(std::string_view name, M operation, A... args) {
  using T = typename detail::Answered<std::decay_t<std::invoke_result_t<M, Store&, A&&...>>>::type;
  return run<T>(name, [operation, ... args = std::move(args)](Store& s) mutable -> std::expected<T, ApiError> {
    return std::invoke(operation, s, std::move(args)...);
  });
}

}  // namespace zelmor::plane
