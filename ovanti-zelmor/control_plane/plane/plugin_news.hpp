// The plug-ins' news as the store keeps it between its turns: batches of
// what each slot's plug-in was heard to do, put here on the plug-ins'
// thread and taken on the plane's; the values shown since the last commit;
// and the edit under way in a plug-in's own editor. Defined in
// plugin_heard.cpp, where the store applies the news to its slots.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ovanti-zelmor/audio/plugins/service.hpp"

namespace zelmor::plane::parts {

class Plugins;

class PluginNews {
 public:
  // ---- the news ----
  // A fresh queue, and the listener the plug-in host calls with each batch
  // on its own thread.
  plugins::Listener listen();
  // What the plug-ins reported since the last turn, taken (on the plane's
  // thread) to be applied one item at a time.
  void take();
  // The next item taken, with its slot; none when none is left.
  std::optional<std::pair<std::string, plugins::Heard>> next();

  // ---- values shown ----
  // A value nobody edits was shown in the state.
  void shown() { shown_waiting_ = true; }
  // Whether values were shown since the last call: they are published once
  // the turn's news is all applied.
  bool settle_shown() { return std::exchange(shown_waiting_, false); }

  // ---- the edit in a plug-in's own editor ----
  // The plug-in in `slot` began an edit in its editor.
  void begin(std::string slot);
  // Whether the edit under way is in `slot`.
  bool in_edit(std::string_view slot) const { return edit_ && edit_->slot == slot; }
  // The parameter the edit under way grabbed.
  void grabbed(std::uint32_t id);
  // The edit in `slot` ended: whether a history gesture was opened for it;
  // none when no edit was under way there.
  std::optional<bool> end(std::string_view slot);
  // The first change of the edit in `slot` opens its history gesture: the
  // parameter it grabbed (none: none yet), the edit marked as opened. None
  // at all once it is open, or outside such an edit.
  std::optional<std::optional<std::uint32_t>> open(std::string_view slot);
  // The label of the history gesture that first change opens: the slot and
  // the parameter it grabbed as `plugins` name them, else the slot "in its
  // editor"; none once it is open, or outside such an edit.
  std::optional<std::string> gesture_label(const std::string& slot, const Plugins& plugins);

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
  bool shown_waiting_ = false;
  // An edit under way in a plug-in's own editor: its slot, the parameter it
  // grabbed, and whether a history gesture was opened for it (at its first
  // move: a click that moves nothing leaves no entry).
  struct Edit {
    std::string slot;
    std::optional<std::uint32_t> param;
    bool begun = false;
  };
  std::optional<Edit> edit_;
};

}  // namespace zelmor::plane::parts
