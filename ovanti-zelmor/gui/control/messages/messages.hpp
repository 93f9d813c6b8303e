// The Messages tab: a live monitor of every OSC, MIDI and controller
// message that reaches the hub, the last hundred flying by and every address
// seen with its last value, rate, count and age, narrowed by one filter.
//
// The Messages tab (`gui/control/messages`, `zelmor::gui::messages`): `Messages` keeps
// the last 100 messages and up to 2048 addresses (sorted, indexed, the least
// recently heard evicted), its texts written once; `ZelmorUi::ui` ingests the
// drained OSC frames only while the tab is open, with every-message on; `tab`
// draws the filter, the counts line and the two lists, painting only visible
// rows and cutting addresses at their start (`tail`).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "zelmor-api-rings/frames.hpp"
#include "zelmor-api/frames/meters.hpp"

struct ImDrawList;

namespace zelmor::gui::messages {

using zelmor_api::frames::Activity;
using zelmor_api::frames::OscFrame;

// One message of the recent list, its texts written once as it came.
struct Message {
  std::string address;
  std::string time;
  std::string value_text;
  std::uint64_t at = 0;
  float value = 0;
  std::uint32_t source = 0;
};

// One address heard, with what it last carried.
struct Seen {
  Activity activity;
  std::string address;
  std::string value_text;
  std::string count_text;
  std::uint64_t count = 0;
  // The count the texts were written at.
  std::uint64_t written = 0;
  float value = 0;
  std::uint32_t source = 0;
};

// The store, bounded whatever the rate: it lives as long as the window and
// keeps what it had while the tab is closed.
struct Messages {
  static constexpr std::size_t kRecent = 100;
  static constexpr std::size_t kSeen = 2048;

  // The largest time ever ingested, µs on the hub's clock.
  std::optional<std::uint64_t> newest;
  // Oldest at the front.
  std::deque<Message> recent;
  // Sorted by address, byte order; each address once.
  std::vector<Seen> seen;
  std::string filter;
  // Every address of `seen` to its position.
  std::map<std::string, std::size_t, std::less<>> index;

  // One frame's drained messages, oldest first.
  void ingest(std::span<const OscFrame> frames);
  // Brings the value and count texts of the addresses heard since up to date.
  void write_texts();
};

// "0:07.250" under an hour, "1:02:03.004" from then on.
std::string clock_words(std::uint64_t at);
// "now", "{} s ago", "{} min ago", "{} h ago".
std::string ago(std::uint64_t age);

// A list's columns: each one's left offset, width and alignment.
struct Cols {
  struct Spec {
    std::string_view title;
    // 0 takes what the others leave; below 1 a fraction of the width.
    float width = 0;
    bool right = false;
  };
  struct Col {
    float x = 0;
    float width = 0;
    bool right = false;
  };
  std::vector<Col> cols;
  static Cols make(std::span<const Spec> specs, float width);
};

// The filter as it is compared: trimmed, ASCII lower case.
std::string needle(std::string_view filter);
// Whether a row passes: the address or the input's name holds the needle,
// ASCII case aside; an empty needle passes everything.
bool matches(std::string_view needle, std::string_view address, std::string_view input);
// The text `tail` draws for `width`: whole, else "…" and its longest end
// that fits.
std::string tail_text(std::string_view text, float width, kit::Type type);
// Draws one line left-aligned and centred on `cy`, keeping its end when cut;
// a cut text's whole is kept as a tooltip.
void tail(kit::Tips& tips, ImDrawList* painter, std::string_view text, float x, float cy, float width,
          kit::Type type, kit::Rgba colour);

// Draws the tab into `body`; it only reads.
void tab(Messages& messages, const frame::Frame& frame, kit::Rect body);

}  // namespace zelmor::gui::messages
