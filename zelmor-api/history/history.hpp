// How clients see the setup history and the journal: who made an edit, the
// entries of the history tree, where the history stands, and the journaled
// requests. Also the class of each operation of the API.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "ovanti-serial/json.hpp"
#include "zelmor-api/request.hpp"

namespace zelmor_api::history {

// Who made an edit: the door it came through.
enum class Author : std::uint8_t { hub, gui, mcp, ws, ctl };
OVANTI_DESCRIBED(Author)

// One entry of the history tree; `id` is its node's id, 0 the start.
struct HistoryEntry {
  std::uint64_t id = 0;
  std::uint64_t parent = 0;
  std::string label;
  Author author = Author::hub;
  std::string vibe;
  bool operator==(const HistoryEntry&) const = default;
};
OVANTI_DESCRIBED(HistoryEntry)

// Where the history stands (`HubState.history`).
struct HistoryState {
  std::uint64_t at = 0;
  std::optional<std::string> undo;
  std::optional<std::string> redo;
  std::optional<std::string> gesture;
  bool operator==(const HistoryState&) const = default;
};
OVANTI_DESCRIBED(HistoryState)

// The whole tree, oldest first (`history`).
struct HistoryList {
  std::uint64_t at = 0;
  std::vector<HistoryEntry> entries;
  bool operator==(const HistoryList&) const = default;
};
OVANTI_DESCRIBED(HistoryList)

// One accepted request of the journal; `request` is written in its envelope
// form, an object whose one key is the operation's name and whose value is
// its parameters object.
struct JournalEntry {
  std::uint64_t seq = 0;
  Author author = Author::hub;
  std::string vibe;
  ZelmorRequest request;
  bool operator==(const JournalEntry&) const = default;
};
OVANTI_DESCRIBED(JournalEntry)

// The journal from a sequence number on (`journal`).
struct JournalList {
  std::vector<JournalEntry> entries;
  bool operator==(const JournalList&) const = default;
};
OVANTI_DESCRIBED(JournalList)

// The `journal` listing: a copy of each entry whose `seq` is at least
// `from_seq` (every entry without one), in stored order.
JournalList listing(std::span<const JournalEntry> journal, std::optional<std::uint64_t> from_seq);

// What a call does to the setup history.
enum class OperationClass : std::uint8_t {
  Read,
  Edit,
  Gesture,
  HistoryMove,
  LayerFile,
  Performance,
  SideAction
};

// The class of the operation named exactly `name`, or nothing when no
// operation has that name. Allocates nothing.
std::optional<OperationClass> class_of(std::string_view name);

// Every operation's name with its class, grouped by class.
std::span<const std::pair<std::string_view, OperationClass>> operation_classes();

}  // namespace zelmor_api::history
