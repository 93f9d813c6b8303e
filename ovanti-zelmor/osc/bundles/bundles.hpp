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
// The same datagrams written over the first elements of `out`, whose
// buffers they reuse (it grows when it has too few); how many there are.
// The router packs every turn into the same `out`, without allocating once
// its buffers have grown to the turn's sizes.
std::size_t pack_into(std::span<const Bytes> messages, std::size_t max, std::vector<Bytes>& out);

// One bundle, time tag 1 (immediately), holding `messages` in order.
Bytes bundle_bytes(std::span<const Bytes> messages);
// The same, written over `out`, whose storage it reuses.
void bundle_into(std::span<const Bytes> messages, Bytes& out);

}  // namespace zelmor::bundles
