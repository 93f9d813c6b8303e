#include "ovanti-zelmor/gui/application/pages/pages.hpp"
