// App taps: the store's part that splits the app-capture inputs into one
// channel per app. It owns the app channel rows and the splits that failed
// and the app taps it follows; it writes no file. The inputs, the hubs'
// channels and the router's settings it reads and sets are the store's core,
// handed in by the caller. Defined in store_apps.cpp.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/model.hpp"
#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"

namespace zelmor::sources {
class AppTaps;
}

namespace zelmor::plane::parts {

class Apps {
 public:
  // The app taps followed from now on (none: the process's own).
  void set_taps(std::shared_ptr<sources::AppTaps> taps) { taps_ = std::move(taps); }

  // What a follow changed.
  struct Followed {
    // The app channel rows shown.
    bool rows = false;
    // The router's split taps or app routes in `sync`: it is to be sent
    // the settings again.
    bool sync = false;
  };
  // Starts and stops the splits the inputs of `sync` want (retried after a
  // failure with the back-off, asked again through `setup`'s board), names
  // the app channels, hands them to `hubs` and routes them in `sync`.
  Followed follow(Sync& sync, channels::Hubs& hubs, const Setup& setup, Instant now);
  // Whether the app taps changed since they were last followed.
  bool taps_changed() const;
  // The app channels and the splits that failed, into what runs now;
  // `sync` holds the inputs and the apps' offsets.
  void shown_into(Present& present, const Sync& sync) const;
  // The app-tap channels of `sync` whose taps have heard only silence while
  // an app they take played: most likely a capture permission refused.
  void heard_nothing_into(Present& present, const Sync& sync, Instant now) const;

  // The tap channels split now, in the order they were split.
  const std::vector<std::string>& apart() const { return apps_.apart; }
  // The app channels shown now.
  const std::vector<AppRowShown>& rows() const { return apps_.rows; }
  // By (tap channel, app key): the name each app channel was given.
  const std::map<std::pair<std::string, std::string>, std::string>& names() const { return apps_.names; }

  // What is remembered of each tap's apps: their names and silences.
  struct Remembered {
    std::map<std::pair<std::string, std::string>, std::string> names;
    std::map<std::pair<std::string, std::string>, Instant> gone;
  };
  // A renamed tap keeps its apps' channel names; gives what was remembered
  // before, for `put_back` when the rename is refused.
  Remembered rename_tap(const std::string& from, const std::string& to);
  void put_back(Remembered remembered);

 private:
  AppsState apps_;
  std::shared_ptr<sources::AppTaps> taps_;
};

}  // namespace zelmor::plane::parts
