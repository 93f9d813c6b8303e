// This machine's [[video]] tables written back from the running outputs:
// each case is a file text, the outputs, and the text expected back.
#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/writers/machine.hpp"

namespace zelmor::writers {
namespace {

using zelmor_api::shaders::VideoOutput;

// The other fields keep their defaults, which the writer leaves out of the text: out("side") comes
// back below as a table holding just its name.
VideoOutput out(std::string name) {
  return VideoOutput{.name = std::move(name)};
}

// Carries details a plain re-render would lose: comments above tables and after values, the
// foreign key lens, and the inner spaces of [ 1280, 720 ].
const std::string kTwo =
    "# the room\n"
    "[ndi]\nmax_fps = 30\n\n"
    "# front projector\n"
    "[[video]]\nname = \"front\"   # by the door\nwindow = true\ndisplay = \"2\"\nlens = \"wide\"  # not "
    "ours\n\n"
    "# the stream\n"
    "[[video]]\nname = \"stream\"\nndi = \"Zelmor\"\nsize = [ 1280, 720 ]  # small\n";

// Mirrors the first table of kTwo, and stream() the second. They must agree with that text, or the
// unchanged case would see an edit. The lens key has no counterpart here.
VideoOutput front() {
  VideoOutput o = out("front");
  o.window = true;
  o.display = "2";
  return o;
}
VideoOutput stream() {
  VideoOutput o = out("stream");
  o.ndi = "Zelmor";
  o.size = {{1280, 720}};
  return o;
}

struct VideoCase {
  std::string name;
  std::string text;
  std::vector<VideoOutput> outputs;
  std::string expected;
};

TEST(MachineVideoWriter, KeysChangeOnlyWhereTheOutputsDo) {
  VideoOutput front_off = front();
  front_off.disabled = true;
  VideoOutput stream_big = stream();
  // A changed size is rendered afresh as [1920, 1080], without the inner spaces, while its
  // trailing comment stays. An equal size keeps the file's own spacing.
  stream_big.size = {{1920, 1080}};
  // The stream table has neither record nor max_fps, so both are appended after its last key, in
  // that order.
  stream_big.record = false;
  stream_big.max_fps = 60;
  // The outputs are matched to tables by name, not by position: in the swapped case the comments
  // and the lens key travel with their table.
  const std::vector<VideoCase> cases{
      {"unchanged: byte for byte", kTwo, {front(), stream()}, kTwo},
      {"switched off: enabled = false at the end",
       kTwo,
       {front_off, stream()},
       "# the room\n[ndi]\nmax_fps = 30\n\n# front projector\n[[video]]\nname = \"front\"   # by the door\n"
       "window = true\ndisplay = \"2\"\nlens = \"wide\"  # not ours\nenabled = false\n\n"
       "# the stream\n[[video]]\nname = \"stream\"\nndi = \"Zelmor\"\nsize = [ 1280, 720 ]  # small\n"},
      {"size, record and rate set in place",
       kTwo,
       {front(), stream_big},
       "# the room\n[ndi]\nmax_fps = 30\n\n# front projector\n[[video]]\nname = \"front\"   # by the door\n"
       "window = true\ndisplay = \"2\"\nlens = \"wide\"  # not ours\n\n"
       "# the stream\n[[video]]\nname = \"stream\"\nndi = \"Zelmor\"\nsize = [1920, 1080]  # small\n"
       "record = false\nmax_fps = 60\n"},
      {"an output gone takes its comments",
       kTwo,
       {stream()},
       "# the room\n[ndi]\nmax_fps = 30\n\n"
       "# the stream\n[[video]]\nname = \"stream\"\nndi = \"Zelmor\"\nsize = [ 1280, 720 ]  # small\n"},
      {"no outputs: no video item", kTwo, {}, "# the room\n[ndi]\nmax_fps = 30\n"},
      {"a new output between keeps the others in place",
       kTwo,
       {front(), out("side"), stream()},
       "# the room\n[ndi]\nmax_fps = 30\n\n# front projector\n[[video]]\nname = \"front\"   # by the door\n"
       "window = true\ndisplay = \"2\"\nlens = \"wide\"  # not ours\n\n[[video]]\nname = \"side\"\n"
       "\n# the stream\n[[video]]\nname = \"stream\"\nndi = \"Zelmor\"\nsize = [ 1280, 720 ]  # small\n"},
      {"swapped: renumbered into the new order",
       kTwo,
       {stream(), front()},
       "# the room\n[ndi]\nmax_fps = 30\n\n"
       "# the stream\n[[video]]\nname = \"stream\"\nndi = \"Zelmor\"\nsize = [ 1280, 720 ]  # small\n\n"
       "# front projector\n[[video]]\nname = \"front\"   # by the door\n"
       "window = true\ndisplay = \"2\"\nlens = \"wide\"  # not ours\n"},
      {"the first output on an empty file", "", {out("stage")}, "[[video]]\nname = \"stage\"\n"},
      {"a video key of another type is dropped",
       "video = 3\n",
       {out("stage")},
       "[[video]]\nname = \"stage\"\n"},
  };
  for (const VideoCase& c : cases) {
    auto written = write_machine_video(c.text, c.outputs);
    // Stops the whole test on failure, because the next line dereferences the result.
    ASSERT_TRUE(written) << c.name;
    EXPECT_EQ(*written, c.expected) << c.name;
    // What is written reads back as it was given.
    auto read = config::Config::parse(*written, "z.toml");
    ASSERT_TRUE(read) << c.name << ": " << read.error().to_string();
    // Just the count is checked after reading back, as the values are already fixed by the text
    // comparison. With no outputs the parsed list must be empty.
    EXPECT_EQ(read->video.size(), c.outputs.size()) << c.name;
  }
}

}  // namespace
}  // namespace zelmor::writers
