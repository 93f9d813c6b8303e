// The [[input]] and [[input.channel]] tables of the configuration, the inputs
// file and routing files, described for the record readers: every key
// optional, unknown keys skipped, a wrong type, an out-of-range integer or an
// unknown enumeration word refused with the key's place.
#pragma once

#include "ovanti-record/declare.hpp"
#include "ovanti-zelmor/config/config.hpp"

namespace zelmor::config {
OVANTI_DESCRIBED(InputKind)
OVANTI_DESCRIBED(TapMute)
OVANTI_DESCRIBED(Rewrite)
OVANTI_DESCRIBED(ChannelConfig)
OVANTI_DESCRIBED(InputConfig)
}  // namespace zelmor::config
