// The webhooks page of the Settings card: where the hub's few signed events
// go, what has been sent, and the settings behind them. Unlike the other
// pages it calls the running webhook service directly and shows each
// change's result at once; a hub started without the service (by a test or
// an agent) gives the page none, and the page says so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "ovanti-zelmor/gui/widgets/card/card.hpp"

namespace zelmor::gui::webhooks {

using kit::Rect;

// The webhook settings: `url` empty means the maker's service.
struct Settings {
  bool enabled = false;
  std::string url;
  std::string secret;
  std::vector<std::string> events;
  bool operator==(const Settings&) const = default;
};

// How delivery goes: per target, then the deliveries waiting.
struct Target {
  std::uint64_t sent = 0;
  std::uint64_t given_up = 0;
  std::optional<std::string> last_error;
  bool operator==(const Target&) const = default;
};
struct Status {
  std::vector<Target> targets;
  std::uint64_t waiting = 0;
  bool operator==(const Status&) const = default;
};

// One change the page makes to the settings.
struct SetEnabled {
  bool value = false;
  bool operator==(const SetEnabled&) const = default;
};
struct SetEvent {
  std::string name;
  bool on = false;
  bool operator==(const SetEvent&) const = default;
};
struct SetUrl {
  std::string value;
  bool operator==(const SetUrl&) const = default;
};
struct SetSecret {
  std::string value;
  bool operator==(const SetSecret&) const = default;
};
using Change = std::variant<SetEnabled, SetEvent, SetUrl, SetSecret>;
// The settings with `change` made. Inline: the program, which runs the
// service, makes the page's changes with it too.
inline Settings applied(Settings s, const Change& change) {
  std::visit(
      [&s](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, SetEnabled>) {
          s.enabled = c.value;
        } else if constexpr (std::is_same_v<C, SetEvent>) {
          std::erase(s.events, c.name);
          if (c.on) s.events.push_back(c.name);
        } else if constexpr (std::is_same_v<C, SetUrl>) {
          s.url = c.value;
        } else {
          s.secret = c.value;
        }
      },
      change);
  return s;
}

// The running webhook service as the page reaches it, on the window's
// thread.
class Service {
 public:
  virtual ~Service() = default;
  virtual Settings settings() = 0;
  // Applies, keeps and restarts delivery; why the settings could not be kept.
  virtual std::optional<std::string> change(const Change& change) = 0;
  // The Discord member this machine is linked to.
  virtual std::optional<std::string> member() = 0;
  // Reads the Discord link again and re-targets delivery when it changed.
  virtual void refresh_link() = 0;
  virtual Status status() = 0;
};

// The events the page offers, in order, with what each carries.
struct Event {
  std::string_view name;
  std::string_view description;
};
inline constexpr Event events[] = {
    {"app.started", "zelmor starts: its version and OS"},
    {"jam.started", "a jam starts: a made-up session id, how many hubs, the host's name"},
    {"jam.ended", "the jam ends: the same session id, the most hubs at once, the host's name"},
};

// "not set", "set", or "set · ends …" with the last four characters of a
// secret longer than eleven.
std::string secret_hint(std::string_view secret);
card::Words destination_words(const Settings& settings, const std::optional<std::string>& member);
card::Words status_words(const Settings& settings, const Status& status);

struct Page {
  std::shared_ptr<Service> service;
  std::string url_draft;
  std::optional<std::string> url_seen;
  std::string secret_draft;
  bool unfolded = false;
  std::optional<std::string> error;
  std::optional<double> repaint_s;
  struct Rects {
    Rect on = card::nowhere, link = card::nowhere, fold = card::nowhere, url = card::nowhere,
         secret = card::nowhere;
    std::vector<std::pair<std::string, Rect>> events;
  } rects;

  // Draws the page in `area` and makes at most one change; true when
  // "Link…" was pressed.
  bool ui(Rect area, const card::Theme& theme);
};

}  // namespace zelmor::gui::webhooks
