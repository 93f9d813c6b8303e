// The add sheet's frame: a card over a scrim with the side switch, the kinds
// with their counts, the chosen kind's rows (the picked one grown with its
// option lines and live meter), the name, the "Join" check, the status line
// and Cancel and Add. Gestures change the sheet or push `Op`s; Add returns
// the checked request for the page to send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/sheets/add/add.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"

namespace zelmor::gui::add {

// What the page does after the sheet's frame.
struct Outcome {
  enum class Kind : std::uint8_t { Stay, Close, Add };
  Kind kind = Kind::Stay;
  std::optional<AddRequest> request;
};

// The option lines a picked row shows, in their order.
enum class OptLine : std::uint8_t {
  TheApp,
  ItsAudio,
  Sends,
  Clock,
  Port,
  From,
  AudioPort,
  AudioFrom,
  Channels,
  Link,
  Discord,
  Mesh,
  OverlayNote,
  MeshOffNote,
  ItsTicket,
  LetItIn,
  ItsRow,
  InTheVibe,
  File,
  Bpm,
  WhichApps,
  Apps,
  ShownAs,
  TheTake,
};

namespace sheet {

std::vector<OptLine> opts(const AddSheet& sheet, const Candidate& candidate, const view::View& view);
// Channel pills in lines of `width`: a run of one variant moves to the next
// line whole when it fits there but not in what is left. Each pill is
// (words, choice, width); `measure` gives a text's width.
struct Pill {
  std::string words;
  Channels choice;
  float width = 0;
};
std::vector<std::vector<Pill>> channel_lines(const std::vector<Channels>& choices, float width,
                                             float (*measure)(std::string_view));
// App chips in lines of `width`, without this hub itself.
std::vector<std::vector<std::pair<zelmor_api::state::AppInfo, float>>> app_lines(
    const std::vector<zelmor_api::state::AppInfo>& apps, float width, float (*measure)(std::string_view));
// The height of the picked row with its option lines.
float picked_height(const AddSheet& sheet, const Candidate& candidate, const view::View& view,
                    float pane_width);

// The JSON the share card shows: exactly what goes to Discord.
std::string share_preview(std::string_view link, std::string_view title, std::string_view session);
// The delete question over the card while the sheet holds one: "Delete"
// pushes `DeleteTake` and lets the pick go.
void confirm_delete(AddSheet& sheet, kit::Rect card, std::vector<op::Op>& pending);
// The share card over the card while the sheet holds a share title.
void confirm_share(AddSheet& sheet, kit::Rect card, std::vector<op::Op>& pending);

// One frame of the open sheet over `screen`; the sheet's own edits go onto
// `pending`.
Outcome ui(AddSheet& sheet, kit::Rect screen, const view::View& view, std::uint64_t now,
           std::vector<op::Op>& pending);

}  // namespace sheet

}  // namespace zelmor::gui::add
