#include "ovanti-zelmor/midi/midi_out/output.hpp"
