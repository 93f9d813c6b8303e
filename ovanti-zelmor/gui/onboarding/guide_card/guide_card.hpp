// The permission guide: a small card over the page that follows each
// question the system puts, from "about to ask" to done, and the short
// problem texts the other pages show. It never calls the hub: it pushes
// edits the application object carries out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/onboarding/guide/question.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

namespace zelmor::gui::guide_card {

using guide::Ask;
using guide::Button;
using guide::Card;
using guide::Hearing;
using guide::PermissionStatus;
using guide::Stage;
using Records = std::span<const PermissionStatus>;

// What the view's app-tap inputs tell of the music.
Hearing hearing(const view::View& view);
// The permission problems, in order: (0, music) then (1, camera).
std::vector<std::pair<int, std::string>> problems(const view::View& view);
// The question a problem's "Show me how" opens.
guide::Ask problem_ask(int kind);

// Where the pictures of the system's boxes lie; none ships on this system.
std::optional<std::filesystem::path> pictures_dir();
// Of the folders "{prefix}{N}" under `dir`, the one for major version
// `version` (the largest not above it, else the smallest), or the largest
// when the version is unknown.
std::optional<std::filesystem::path> pictures_for(const std::filesystem::path& dir, std::optional<int> version);

struct Guide {
  std::vector<Card> cards;
  std::optional<double> polled;
  // The answer of the last permission request.
  std::optional<std::string> message;
  std::optional<kit::Rect> anchor;
  kit::Rect card_rect, button_rect, close_rect;
  std::optional<Ask> current_ask;
  Stage current_stage = guide::kDone;
  bool before_flag = false;

  // The first-run start's asks, in order.
  void before(std::span<const Ask> asks);
  void show(Ask ask, std::optional<double> asked);
  // Marks the cards not asked yet as asked at `now`.
  void asked_now(double now);
  void close();
  // One frame's following: hearing, stages, leaving cards, the poll.
  void follow(const view::View& view, Records records, double now, std::vector<op::Op>& ops);
  // The index of the card shown.
  std::optional<std::size_t> current(Records records, Hearing hearing, double now) const;
  void press(Ask ask, Button button, double now, std::vector<op::Op>& ops);
  // What the card drawn now shows.
  std::optional<guide::Shown> shown(Records records, Hearing hearing, double now) const;
  // Follows, then draws the card within `content`.
  void ui(const view::View& view, Records records, std::vector<op::Op>& ops, double now, kit::Rect content);
};

}  // namespace zelmor::gui::guide_card
