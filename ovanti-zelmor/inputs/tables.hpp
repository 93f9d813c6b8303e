// The [[input]] and [[input.channel]] tables are the configuration's own
// types, described where they are declared.
#pragma once

#include "ovanti-zelmor/config/config.hpp"
