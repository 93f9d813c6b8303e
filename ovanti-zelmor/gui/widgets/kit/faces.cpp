// The font files, embedded whole at build time and read in place.
#include <cstdint>
#include <span>

#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

// The end label stands before the extra zero byte, so end minus begin is the file's exact length.
// `.previous` goes back to the section that was current, or what follows would land in `.rodata`.
// `file` must be a string literal, since it is joined into the assembly text.
#define ZELMOR_EMBED(name, file)                                                            \
  __asm__(".section .rodata\n.balign 16\n.global " #name "_begin\n" #name "_begin:\n.incbin \"" file \
          "\"\n.global " #name "_end\n" #name "_end:\n.byte 0\n.previous\n");                 \
  extern "C" const std::uint8_t name##_begin[];                                             \
  extern "C" const std::uint8_t name##_end[];

ZELMOR_EMBED(zelmor_face_inter, ZELMOR_FACE_INTER)
ZELMOR_EMBED(zelmor_face_inter_medium, ZELMOR_FACE_INTER_MEDIUM)
ZELMOR_EMBED(zelmor_face_inter_semibold, ZELMOR_FACE_INTER_SEMIBOLD)
ZELMOR_EMBED(zelmor_face_mono, ZELMOR_FACE_MONO)
ZELMOR_EMBED(zelmor_face_mono_medium, ZELMOR_FACE_MONO_MEDIUM)
ZELMOR_EMBED(zelmor_face_fraunces_italic, ZELMOR_FACE_FRAUNCES_ITALIC)
ZELMOR_EMBED(zelmor_face_fallback, ZELMOR_FACE_FALLBACK)

namespace zelmor::gui::kit::typeface {

namespace {
// Both labels must come from the same embedded file, as their distance is the length. The span
// owns nothing; its bytes last as long as the program.
std::span<const std::uint8_t> bytes(const std::uint8_t* begin, const std::uint8_t* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}
}  // namespace

// `install` finds a face by comparing these family names exactly, so a renamed one is no longer
// found there.
Definitions definitions(bool as_default) {
  Definitions d;
  d.faces = {
      {"inter", bytes(zelmor_face_inter_begin, zelmor_face_inter_end), false},
      {"inter-medium", bytes(zelmor_face_inter_medium_begin, zelmor_face_inter_medium_end), false},
      {"inter-semibold", bytes(zelmor_face_inter_semibold_begin, zelmor_face_inter_semibold_end), false},
      {"mono", bytes(zelmor_face_mono_begin, zelmor_face_mono_end), true},
      {"mono-medium", bytes(zelmor_face_mono_medium_begin, zelmor_face_mono_medium_end), true},
      {"fraunces-italic", bytes(zelmor_face_fraunces_italic_begin, zelmor_face_fraunces_italic_end), false},
  };
  // `install` merges this into each font it makes, or uses it alone where the family is missing.
  d.fallback = bytes(zelmor_face_fallback_begin, zelmor_face_fallback_end);
  d.as_default = as_default;
  if (as_default) {
    d.proportional = {"inter"};
    d.monospace = {"mono"};
  }
  return d;
}

}  // namespace zelmor::gui::kit::typeface
