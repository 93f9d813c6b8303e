// What an inline rename applies to: one kind of renamable thing a variant,
// each carrying the thing's current name.
//
// A rename's `Target` (`rename`, with `Names::of`: the view's channel, Outputs
// column (`view::output_names`), video output, video mix and audio mix names
// that `follow` moves selections across) and a permission guide step `Ask`
// (`guide`) are the records the edits carry.
#pragma once

#include <string>
#include <variant>

namespace zelmor::gui::rename {

namespace target {
struct Input {
  std::string name;
  bool operator==(const Input&) const = default;
};
struct Destination {
  std::string name;
  bool operator==(const Destination&) const = default;
};
struct Video {
  std::string name;
  bool operator==(const Video&) const = default;
};
struct VideoMix {
  std::string name;
  bool operator==(const VideoMix&) const = default;
};
struct Vibe {
  std::string name;
  bool operator==(const Vibe&) const = default;
};
struct Shader {
  std::string mix;
  std::string slot;
  bool operator==(const Shader&) const = default;
};
struct Mix {
  std::string name;
  bool operator==(const Mix&) const = default;
};
}  // namespace target

struct Target : std::variant<target::Input, target::Destination, target::Video, target::VideoMix, target::Vibe,
                             target::Shader, target::Mix> {
  using variant::variant;
};

// `Input("mic")`, `Shader { mix: "main", slot: "blur" }`.
std::string debug(const Target& target);

}  // namespace zelmor::gui::rename
