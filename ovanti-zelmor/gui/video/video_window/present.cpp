/*
 * Puts a video window's state into words: `black` gives a full sentence or none, `words` a short
 * status. Both visit the same variant with one lambda per state, and the two states that carry a
 * reason have it joined into the text. Neither changes the state, so they can be called in any
 * order.
 */
#include "ovanti-zelmor/gui/video/video_window/present.hpp"

namespace zelmor::gui::video_window {

namespace {
// Merges the lambdas into one callable; the using line puts their call operators in one overload
// set. With no catch-all lambda among them, a state added to the variant without its own handler
// stops the build.
template <class... F>
struct Over : F... {
  using F::operator()...;
};
}  // namespace

// The lambdas spell out their return type because `std::visit` needs the same one from each; a
// bare `nullopt` would deduce a different type.
std::optional<std::string> Presenting::black() const {
  return std::visit(
      Over{[](const Opening&) -> std::optional<std::string> { return std::nullopt; },
           [](const Waiting&) -> std::optional<std::string> {
             return "The window stays black until its output renders a picture.";
           },
           [](const Showing&) -> std::optional<std::string> { return std::nullopt; },
           [](const OtherDevice&) -> std::optional<std::string> {
             return "The window stays black: its pictures are on another GPU device than the one its window presents "
                    "with.";
           },
           [](const Unread& u) -> std::optional<std::string> {
             // A value here does not mean an empty window: the last picture is still up.
             return "The window holds its last picture: the newest one couldn't be read back (" + u.why + ").";
           },
           [](const Failed& f) -> std::optional<std::string> {
             return "The window stays black: it couldn't be drawn (" + f.why + ").";
           },
           [](const WithApp&) -> std::optional<std::string> { return std::nullopt; }},
      state);
}

std::string Presenting::words() const {
  return std::visit(Over{[](const Opening&) -> std::string { return "opening"; },
                         [](const Waiting&) -> std::string { return "waiting for frames"; },
                         [](const Showing&) -> std::string { return "showing"; },
                         [](const OtherDevice&) -> std::string { return "failed: its pictures are on another GPU device"; },
                         [](const Unread& u) -> std::string { return "showing the last picture: " + u.why; },
                         [](const Failed& f) -> std::string { return "failed: " + f.why; },
                         [](const WithApp&) -> std::string { return "showing with the app's window"; }},
                    state);
}

}  // namespace zelmor::gui::video_window
