// Packing a turn's encoded messages into as few datagrams as fit the
// destination's size limit, order kept.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ovanti-osc/types.hpp"

namespace zelmor::bundles {

using ovanti_osc::types::Bytes;

// The datagrams for `messages` (each one encoded message), in order. Each is
// a bundle no larger than `max`, or, for a message too long to fit in a
// bundle of its own (longer than max - 20 bytes), that message's bytes alone.
std::vector<Bytes> pack(std::span<const Bytes> messages, std::size_t max);

// One bundle, time tag 1 (immediately), holding `messages` in order.
Bytes bundle_bytes(std::span<const Bytes> messages);

}  // namespace zelmor::bundles
