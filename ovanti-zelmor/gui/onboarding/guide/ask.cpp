/*
 * Turns each permission step into its fixed snake_case text; a value outside the enum falls
 * through to "local_network".
 */
#include "ovanti-zelmor/gui/onboarding/guide/ask.hpp"

namespace zelmor::gui::guide {

std::string_view name(Ask ask) {
  switch (ask) {
    case Ask::system_audio_recording: return "system_audio_recording";
    case Ask::camera: return "camera";
    case Ask::microphone: return "microphone";
    case Ask::screen_recording: return "screen_recording";
    case Ask::local_network: return "local_network";
  }
  return "local_network";
}

}  // namespace zelmor::gui::guide
