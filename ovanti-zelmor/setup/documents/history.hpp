// The setup history of the documents: the undo tree of `HubTx` entries, the
// edit or gesture being recorded, the moves across the tree with every
// refusal they make, and this run's journal.
//
// An edit is recorded as the difference between a capture before it and one
// after it. A gesture (a fader drag) keeps one record open across many
// requests of its author and becomes one entry. A move captures the
// documents in force, walks the tree over that capture and hands the result
// to the store to put in place. Refusals are checked before anything moves.
//
// The store is reached through `HistoryHost`; everything runs on the plane thread
// under the store's lock.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-api/error.hpp"
#include "ovanti-history/tree.hpp"
#include "ovanti-zelmor/setup/documents/doc.hpp"
#include "ovanti-zelmor/setup/documents/journal.hpp"
#include "zelmor-api/history/history.hpp"
#include "zelmor-api/state/patch.hpp"

namespace zelmor::documents {

using ovanti_api::ApiError;
using zelmor_api::state::StatePatch;

inline constexpr std::uint64_t kHistoryLimit = 1000;

// The edit or gesture being recorded.
struct Open {
  Doc before;
  std::string label;
  // What the edit has made so far, refreshed by every commit while it is open.
  std::vector<DocOp> ops;
  // A vibe document the edit targets that is not the running vibe.
  std::optional<std::string> vibe_doc;
  bool touched_inputs = false;
  bool touched_outputs = false;
  bool gesture = false;
  Author author = Author::hub;
  // Whether the documents differ from `before`, as the last commit found.
  bool edited = false;
  // Whether they can differ from `before` only in the mixes' gains, so that
  // a gain's commit tells `edited` from the gains alone: while the last
  // commit found nothing changed, and when the record opens.
  bool values_only() const { return ops.empty(); }
};

// Lays `from`'s text of `vibe` and its routings' texts over `plain`, a
// capture made without them; false when `from` holds no text of `vibe`.
bool lay_texts(Doc& plain, const Doc& from, const std::string& vibe);

// How a moved document is put in place: whole; only the running vibe's
// document text (the entry was made on it while another vibe played); or
// with the running vibe's half kept (the entry belongs to another vibe).
enum class Mode : std::uint8_t { whole, vibe_document, other_vibe };

// What the history needs of the store that holds the documents.
class HistoryHost {
 public:
  virtual ~HistoryHost() = default;
  virtual Doc capture(bool plugin_state, bool texts) = 0;
  virtual Running running() const = 0;
  // The text an open vibe document holds, as a capture without texts has it.
  virtual std::optional<std::string> vibe_doc_text(std::string_view) const { return std::nullopt; }
  // The names documents have now, after renames.
  virtual std::string vibe_alias(std::string_view name) const { return std::string(name); }
  virtual std::string routing_alias(std::string_view name) const { return std::string(name); }
  virtual std::string inputs_alias(std::string_view name) const { return std::string(name); }
  virtual std::string outputs_alias(std::string_view name) const { return std::string(name); }
  // Whether a vibe is an open document or in the library; whether a
  // routing's file is there.
  virtual bool vibe_exists(std::string_view) const { return false; }
  virtual bool routing_exists(std::string_view) const { return false; }
  // Settles the state of plug-ins whose parameters moved into `open.before`.
  virtual void settle_moved(Open&) {}
  // Writes every routing that is not running and whose text differs.
  virtual void write_routings(const Doc& /*to*/, const Doc& /*left*/) {}
  // Why the replay routes of `to` cannot be put back, if they cannot.
  virtual std::optional<ApiError> replays_refused(const Doc& /*left*/, const Doc& /*to*/) {
    return std::nullopt;
  }
  // Puts a moved document in place; the answer lists in `skipped` what did
  // not go back.
  virtual std::expected<StatePatch, ApiError> install_walked(Mode mode, Doc to, const Doc& left) = 0;
  // Puts a document in place whole (a gesture rolled back).
  virtual std::expected<StatePatch, ApiError> install_doc(Doc doc) = 0;
  // Puts back what a refused edit changed before it was refused: only the
  // files that change touches again are written.
  virtual std::expected<StatePatch, ApiError> put_back(Doc doc) { return install_doc(std::move(doc)); }
  // A commit touching nothing.
  virtual StatePatch commit() = 0;
};

class Record {
 public:
  using Tree = ovanti_history::tree::History<Step>;

  explicit Record(std::optional<Path> journal_path = std::nullopt, std::uint64_t limit = kHistoryLimit)
      : tree_(limit), journal_(std::move(journal_path)) {}

  // ---- recording ----

  // Before an edit request: an edit of the open gesture's author joins it;
  // otherwise another's gesture is closed and a record opened on a capture.
  void begin_edit(HistoryHost& host, std::string label, Author author, bool plugin_state,
                  std::optional<std::string> vibe_doc = std::nullopt);
  // After it: the record becomes one entry when the documents changed; true then.
  bool end_edit(HistoryHost& host);
  // After it was refused: what it changed before the refusal goes back and
  // no entry is made. An edit that joined its author's gesture has no
  // capture of its own: the gesture keeps what it did.
  void refuse_edit(HistoryHost& host);
  // Every commit while a record is open: what it has made so far.
  void refresh(const Doc& now);
  // A gain's commit while the record can differ only in gains: whether the
  // gains now differ from those in `before`.
  void refresh_values(bool differ);
  // And which of this machine's files the commit wrote.
  void wrote_files(bool inputs, bool outputs);
  // Drops the record of a request that failed half-way.
  void abandon_edit();
  // Rows the edit under way made before its own change (a MIDI device
  // whose filter became a row) count as there when it began; not inside a
  // gesture, whose start stays as it was.
  void rebase_inputs(const std::vector<InputChannel>& rows);

  // ---- gestures ----
  std::expected<StatePatch, ApiError> gesture_begin(HistoryHost& host, Author author, std::string label);
  std::expected<StatePatch, ApiError> gesture_end(HistoryHost& host, Author author, bool commit);
  // Records the open gesture as one entry (none when it came back to where
  // it started) and commits.
  void close_gesture(HistoryHost& host);

  // ---- moves ----
  std::expected<StatePatch, ApiError> undo(HistoryHost& host, Author author,
                                           std::optional<std::uint64_t> expect);
  std::expected<StatePatch, ApiError> redo(HistoryHost& host, Author author,
                                           std::optional<std::uint64_t> expect);
  std::expected<StatePatch, ApiError> go_to(HistoryHost& host, Author author, std::uint64_t id);
  // The documents a move would land, walked on a copy of the tree: the
  // step back (`to` none and `back`), the step forward (`to` none), or to
  // entry `to`. None when it lands nowhere, or while a gesture is open
  // (closing it moves the history first).
  std::optional<Doc> landing(HistoryHost& host, bool back, std::optional<std::uint64_t> to) const;

  // ---- what clients see ----
  zelmor_api::history::HistoryList list() const;
  zelmor_api::history::HistoryState state() const;

  // ---- the journal ----
  // Appends the entry to the file and to this run's list.
  void journal(JournalEntry entry);
  const std::vector<JournalEntry>& entries() const { return entries_; }
  Journal& journal_file() { return journal_; }
  const std::optional<Path>& journal_path() const { return journal_.path(); }
  // Where this run journals; set once while the store is built.
  void journal_at(std::optional<Path> path) { journal_.reset(std::move(path)); }

  const Tree& tree() const { return tree_; }
  const std::optional<Open>& open() const { return open_; }
  // Entries pushed since the store was built.
  std::uint64_t edits() const { return edits_; }

 private:
  void push(Open open, const Doc& after, std::vector<DocOp> ops, const Running& running);
  const HubTx* entry(std::uint64_t id) const;
  std::string who_at() const;
  std::optional<ApiError> expected(std::optional<std::uint64_t> expect, std::string_view verb,
                                   Author author) const;
  std::optional<ApiError> agent_may(const HubTx& tx, std::string_view verb, Author author) const;
  std::expected<Mode, ApiError> where_to(const HistoryHost& host, const HubTx& tx,
                                         std::string_view verb) const;
  std::expected<std::optional<std::string>, ApiError> routing_where(const HistoryHost& host, const HubTx& tx,
                                                                    std::string_view verb) const;
  // Steps shared by every move once the tree has moved over `to`.
  std::expected<StatePatch, ApiError> land(HistoryHost& host, Mode mode, bool other_routing, Doc left, Doc to,
                                           std::uint64_t back_to);
  // The document before an edit, and what an edit left for the next one.
  Doc before_edit(HistoryHost& host, bool plugin_state);
  void left_by_edit(HistoryHost& host, const Doc& after);

  // The document as the last closed edit left it, texts and all, and what a
  // capture without texts held then besides (the running vibe's open
  // document's text): an edit that finds the store as that one left it
  // starts from it, so that it renders the texts once (when it closes).
  struct Left {
    Doc whole;
    std::string vibe;
    std::optional<std::string> vibe_doc_text;
  };
  // Whether a capture without texts finds the documents as `left_` has them.
  bool as_left(Doc plain) const;
  std::optional<Left> left_;

  Tree tree_;
  std::optional<Open> open_;
  std::uint64_t edits_ = 0;
  std::vector<JournalEntry> entries_;
  Journal journal_;
};

// An author's wire name ("ctl").
std::string wire_name(Author author);

}  // namespace zelmor::documents
