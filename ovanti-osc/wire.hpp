// The wire form lives with the types it reads and writes.
#pragma once

#include "ovanti-osc/types.hpp"
