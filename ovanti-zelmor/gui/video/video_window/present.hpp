// What a video output's window reports while it presents, and the words a
// window that stays black says for itself.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace zelmor::gui::video_window {

struct Presenting {
  // Made, not yet drawn.
  struct Opening {
    bool operator==(const Opening&) const = default;
  };
  // Drawn, but the output has given no picture yet.
  struct Waiting {
    bool operator==(const Waiting&) const = default;
  };
  // Pictures reach the display.
  struct Showing {
    bool operator==(const Showing&) const = default;
  };
  // The output's pictures are on a device the window cannot read.
  struct OtherDevice {
    bool operator==(const OtherDevice&) const = default;
  };
  // The newest picture could not be read back; the last one stays.
  struct Unread {
    std::string why;
    bool operator==(const Unread&) const = default;
  };
  // The window or its drawing could not be made.
  struct Failed {
    std::string why;
    bool operator==(const Failed&) const = default;
  };
  // Drawn by the main window's frame, with no thread of its own.
  struct WithApp {
    bool operator==(const WithApp&) const = default;
  };
  using State = std::variant<Opening, Waiting, Showing, OtherDevice, Unread, Failed, WithApp>;

  State state = Opening{};

  // Why the window stays black, or none while it shows (or is about to).
  std::optional<std::string> black() const;
  // The few words the output's status row carries: "opening", "showing",
  // "waiting for frames", "failed: …".
  std::string words() const;
  bool operator==(const Presenting&) const = default;
};

}  // namespace zelmor::gui::video_window
