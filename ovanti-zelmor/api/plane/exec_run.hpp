// How `Exec` runs one operation on the store: under the store's lock, ready
// after its first poll, an exception of the code below becoming a `failed`
// error that names the operation. Included by the files that define Exec's
// operations.
#pragma once

#include <exception>
#include <string>

#include "ovanti-zelmor/api/plane/exec.hpp"

namespace zelmor::plane {

template <class T, class F>
ApiFuture<T> Exec::run(std::string_view name, F f) {
  return ApiFuture<T>::lazy([this, name, f = std::move(f)]() mutable {
    std::expected<T, ApiError> out = std::unexpected(ApiError::failed(""));
    try {
      auto held = lock();
      out = f(held.store);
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

}  // namespace zelmor::plane
