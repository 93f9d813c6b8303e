// The validation error scopes of the calling thread, which both devices
// keep: between a push and its pop, the first refusal said on this thread is
// kept for the pop.
#pragma once

#include <optional>
#include <string>

namespace ovanti_platform::gpu::scopes {

void push();
// The first words said since the matching push; "no error scope is open"
// when none is.
std::optional<std::string> pop();
// True when a scope is open on this thread, which then keeps the words
// unless it holds some already.
bool take(std::string words);

}  // namespace ovanti_platform::gpu::scopes
