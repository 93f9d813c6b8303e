// The input tables' descriptions live with their types, in the
// configuration (ovanti-zelmor/config/input_records.cpp).
#include "ovanti-zelmor/inputs/tables.hpp"
