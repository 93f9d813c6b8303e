#include "ovanti-zelmor/gui/pages/pages.hpp"
