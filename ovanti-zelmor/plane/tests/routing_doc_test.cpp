#include <gtest/gtest.h>

#include "ovanti-zelmor/plane/store.hpp"
