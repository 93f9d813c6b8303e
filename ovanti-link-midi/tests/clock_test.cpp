#include "ovanti-link-midi/clock.hpp"

#include <gtest/gtest.h>
