// The run every `Exec` operation shares: the store's lock taken, the store
// work done, the answer ready at the first poll; an exception becomes a
// refusal naming the operation. Included by the sources that define `Exec`'s
// operations.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "ovanti-zelmor/plane/store.hpp"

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

}  // namespace zelmor::plane
