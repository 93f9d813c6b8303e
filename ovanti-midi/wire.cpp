#include "ovanti-midi/wire.hpp"

namespace ovanti_midi::wire {

std::uint8_t data_bytes(std::uint8_t status) {
  if (status < 0x80) return 0;
  if (status < 0xC0) return 2;
  if (status < 0xE0) return 1;
  if (status < 0xF0) return 2;
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 1;
    case 0xF2:
      return 2;
    default:
      return 0;
  }
}

}  // namespace ovanti_midi::wire
