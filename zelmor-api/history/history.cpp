/*
 * Sorts the API's operations by what they do to the setup history, filters the journal, and
 * describes the history types for JSON and the schema. Classes arrive as text from the API's list
 * and pass through one name table, which serves both the lookup of a single operation and the full
 * listing. Both therefore give the same class for an operation.
 */
#include "zelmor-api/history/history.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "zelmor-api/api.hpp"

namespace zelmor_api::history {
namespace {

// The class of each operation stands with the operation in the API's one
// list; this turns its name into the value.
OperationClass class_named(std::string_view name) {
  using C = OperationClass;
  // The texts must match the class names in the API's list letter for letter, as the comparison is
  // exact.
  constexpr std::pair<std::string_view, C> names[] = {{"Read", C::Read},
                                                      {"Edit", C::Edit},
                                                      {"Gesture", C::Gesture},
                                                      {"HistoryMove", C::HistoryMove},
                                                      {"LayerFile", C::LayerFile},
                                                      {"Performance", C::Performance},
                                                      {"SideAction", C::SideAction}};
  for (const auto& [text, cls] : names)
    if (text == name) return cls;
  // A text with no row comes back as Read, so a new class needs its row above as well as its
  // enumerator.
  return C::Read;
}

}  // namespace

// The position found by name also selects the class name, so methods and class names must share
// one order. An unknown operation returns nothing, which keeps it apart from a real Read.
std::optional<OperationClass> class_of(std::string_view name) {
  auto index = ZELMOR_API_META.index_of(name);
  if (!index) return std::nullopt;
  return class_named(operation_class_name(*index));
}

// Tests every entry instead of searching, so it does not rely on the journal being sorted. With
// entries 3, 4 and 5, a `from_seq` of 4 gives 4 and 5, and 6 gives an empty list.
JournalList listing(std::span<const JournalEntry> journal, std::optional<std::uint64_t> from_seq) {
  JournalList out;
  for (const JournalEntry& entry : journal)
    if (entry.seq >= from_seq.value_or(0)) out.entries.push_back(entry);
  return out;
}

std::span<const std::pair<std::string_view, OperationClass>> operation_classes() {
  // Built once, on the first call, and kept until the program ends, so the returned span stays
  // valid between calls. Initialization of a local static is thread-safe.
  static const auto grouped = [] {
    std::array<std::pair<std::string_view, OperationClass>, operation_count> all;
    for (std::size_t i = 0; i < operation_count; ++i)
      all[i] = {ZELMOR_API_META.methods[i].name, class_named(operation_class_name(i))};
    // Groups follow the order of the enumerators, from Read to SideAction, and the stable sort
    // keeps the API's order inside each group. Reordering the enumerators reorders this listing.
    std::ranges::stable_sort(all, {}, [](const auto& entry) { return entry.second; });
    return all;
  }();
  return grouped;
}

}  // namespace zelmor_api::history

// The descriptions from which JSON and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::history {
using namespace ovanti_serial::declare;

// Both HistoryEntry and JournalEntry carry an author, so changing a word here changes both.
constexpr auto describe(type<Author>) {
  return enumeration<Author>(
      "Author", "Who made an edit: the door it came through.",
      value(Author::hub, "hub", "The hub itself (a journal replayed with no author, a test)."),
      value(Author::gui, "gui", "The app's window."), value(Author::mcp, "mcp", "An agent over MCP."),
      value(Author::ws, "ws", "A page over `/ws` (the HTML console, a script)."),
      value(Author::ctl, "ctl", "`ovanti-zelmor ctl`."));
}
OVANTI_DEFINE(Author)

constexpr auto describe(type<HistoryEntry>) {
  using E = HistoryEntry;
  // `parent` is what makes the list a tree: entries 4 and 5 that both name parent 3 are two
  // branches from the same point.
  return record<E>(
      "HistoryEntry", "One entry of the tree.", field("id", &E::id, ""),
      field("parent", &E::parent, "The entry it was made on (0: the start)."),
      field("label", &E::label, "What it did (`offset local·audio 45 ms`, a gesture's label)."),
      field("author", &E::author, ""),
      field(
          "vibe", &E::vibe,
          "The vibe it changed (the program's, for a live edit or one of the\nmachine's): undo puts it back "
          "there, live or in its document."));
}
OVANTI_DEFINE(HistoryEntry)

constexpr auto describe(type<HistoryState>) {
  using S = HistoryState;
  // `at` is written even when it is 0, since 0 means the start. The other three keys are left out
  // when there is nothing to undo, redo or finish.
  return record<S>(
      "HistoryState", "Where the history stands (`HubState.history`, `history/…` patches).",
      field("at", &S::at,
            "The current entry's id; 0: the start, before any edit. What\n`undo {expect}` takes."),
      field("undo", &S::undo, "What `undo` would undo: the current entry's label.").omit_if_absent(),
      field("redo", &S::redo, "What `redo` would redo.").omit_if_absent(),
      field("gesture", &S::gesture,
            "A gesture open now (its label): its moves apply at once and become\none entry at `gesture_end`.")
          .omit_if_absent());
}
OVANTI_DEFINE(HistoryState)

constexpr auto describe(type<HistoryList>) {
  return record<HistoryList>("HistoryList", "The whole tree, oldest first (`history`).",
                             field("at", &HistoryList::at, "The current entry (0: the start)."),
                             field("entries", &HistoryList::entries, ""));
}
OVANTI_DEFINE(HistoryList)

constexpr auto describe(type<JournalEntry>) {
  using J = JournalEntry;
  // `seq` is the number that listing() compares with `from_seq`.
  return record<J>(
      "JournalEntry", "One accepted request of the journal.",
      field("seq", &J::seq, "Its sequence number: from 0, never reused."), field("author", &J::author, ""),
      field("vibe", &J::vibe, "The vibe current when it was accepted (a replay enters it first)."),
      field("request", &J::request,
            "The call, as on the wire: `{\"set_input_offset\": {\"input\": …, \"ms\": 45}}`."));
}
OVANTI_DEFINE(JournalEntry)

constexpr auto describe(type<JournalList>) {
  // `entries` is not marked to be left out when empty, so a client finds the key even when no
  // entry matched.
  return record<JournalList>("JournalList", "The journal from a sequence number on (`journal`).",
                             field("entries", &JournalList::entries, ""));
}
OVANTI_DEFINE(JournalList)

}  // namespace zelmor_api::history
