// A `SurfaceOut` that keeps every message it is given, for tests and
// benchmarks of drivers; it can be told to fail chosen sends.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "ovanti-surface/surface.hpp"

namespace ovanti_surface {

class Recorder : public SurfaceOut {
 public:
  using Bytes = std::vector<std::uint8_t>;

  Result<void> send(std::size_t port, std::span<const std::uint8_t> bytes) override {
    const std::size_t call = calls++;
    if (fail_all || failing.contains(call)) return std::unexpected(SurfaceError{"the port is gone"});
    ports.push_back(port);
    sent.emplace_back(bytes.begin(), bytes.end());
    return {};
  }

  std::vector<Bytes> sent;  // what went out, one entry a call
  std::vector<std::size_t> ports;
  std::size_t calls = 0;          // failed calls included
  std::set<std::size_t> failing;  // call numbers (from 0) that fail
  bool fail_all = false;
};

}  // namespace ovanti_surface
