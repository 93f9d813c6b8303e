/*
 * Records edits to the documents as entries of an undo tree and moves the documents along that
 * tree. An edit opens a record on a capture, and closing it compares that with a second capture; a
 * difference becomes one entry, and no difference leaves none. Undo, redo and jumps first close an
 * open gesture, then run their checks against the host's running names, then walk a copy of the
 * current capture and hand it to a shared last step. That step can still refuse, in which case it
 * returns the tree to where it stood. The open record, the tree and the document the last edit
 * left are the state these paths share.
 */
#include "ovanti-zelmor/setup/documents/history.hpp"

#include <algorithm>
#include <type_traits>

#include "ovanti-base/text.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-zelmor/setup/documents/diff.hpp"
#include "ovanti-zelmor/setup/documents/disk.hpp"
#include "ovanti-zelmor/setup/documents/halves.hpp"

namespace zelmor::documents {
namespace {

using ovanti_base::text::q;

template <class O>
bool holds(const HubTx& tx) {
  return std::any_of(tx.ops.begin(), tx.ops.end(),
                     [](const DocOp& op) { return std::holds_alternative<O>(op.op); });
}

// `O` must have a `name`; the null test comes first because an operation of another kind gives no
// pointer to read it from.
template <class O>
bool holds_named(const HubTx& tx, std::string_view name) {
  return std::any_of(tx.ops.begin(), tx.ops.end(), [&](const DocOp& op) {
    const O* o = std::get_if<O>(&op.op);
    return o != nullptr && o->name == name;
  });
}

bool blank(std::string_view text) {
  return ovanti_base::text::trim_white_space(text).empty();
}

}  // namespace

std::string wire_name(Author author) {
  auto json = ovanti_serial::to_json(author);
  // An author that doesn't serialize to a string is written as "hub".
  return json && json->is_string() ? json->get<std::string>() : "hub";
}

// ---- recording ----

void Record::begin_edit(HistoryHost& host, std::string label, Author author, bool plugin_state,
                        std::optional<std::string> vibe_doc) {
  // Joining leaves the open record as it is: this request's label and vibe document are dropped,
  // and the gesture's stand.
  if (open_ && open_->gesture && open_->author == author) return;
  // Must come before the capture below, or the other gesture's changes would not be recorded
  // before this edit's starting point is taken.
  close_gesture(host);
  open_ = Open{before_edit(host, plugin_state),
               std::move(label),
               {},
               std::move(vibe_doc),
               false,
               false,
               false,
               author};
}

bool Record::end_edit(HistoryHost& host) {
  if (!open_ || open_->gesture) return false;
  // The record is taken out and `open_` emptied before the host is called, so the history no
  // longer counts as recording while the edit is settled and captured.
  Open record = std::move(*open_);
  open_.reset();
  // Settling may change `record.before`, so it has to precede the diff.
  host.settle_moved(record);
  const Doc after = host.capture(false, true);
  // Done even when nothing changed, so that the next edit can start from this capture.
  left_by_edit(host, after);
  std::vector<DocOp> ops = diff(record.before, after);
  if (ops.empty()) return false;
  push(std::move(record), after, std::move(ops), host.running());
  return true;
}

void Record::refuse_edit(HistoryHost& host) {
  if (!open_ || open_->gesture) return;
  Open record = std::move(*open_);
  open_.reset();
  // With no difference there is nothing to put back, and the host isn't asked to write.
  if (diff(record.before, host.capture(false, true)).empty()) return;
  (void)host.put_back(std::move(record.before));
}

namespace {

// The documents' equality leaves out the plug-ins' texts and state bytes,
// which the routing's text writes: here they count too.
bool same_to_the_byte(const Doc& a, const Doc& b) {
  // Goes first also because the loop indexes `b.plugins` by the size of `a.plugins`, and so relies
  // on equal documents having equally many plug-ins.
  if (!(a == b)) return false;
  for (std::size_t i = 0; i < a.plugins.size(); ++i) {
    const PluginItem &x = a.plugins[i], &y = b.plugins[i];
    // Two null states or one shared pointer match at once; bytes are compared only when both
    // exist, and a state on one side only is a difference.
    const bool same_state = x.state == y.state || (x.state && y.state && *x.state == *y.state);
    if (!same_state || x.texts != y.texts || x.settled_ids != y.settled_ids) return false;
  }
  return true;
}

}  // namespace

// Rendering the routing's and the vibe's texts is most of a capture; the
// capture without them says whether anything moved since the last edit. An
// edit that keeps the plug-ins' state (it may drop one) reads them afresh.
Doc Record::before_edit(HistoryHost& host, bool plugin_state) {
  // The tests run from cheap to dear: without a left document, with plug-in state asked for, or
  // with another vibe running, not even the capture without texts is made.
  if (left_ && !plugin_state && host.running().vibe == left_->vibe && as_left(host.capture(false, false)))
    return left_->whole;
  return host.capture(plugin_state, true);
}

// A capture without texts differs from one with them only in the running
// vibe's text and the routings' texts: those compared apart, the rest
// compares with what the edit left.
bool Record::as_left(Doc plain) const {
  const auto own = plain.vibe_texts.find(left_->vibe);
  const std::optional<std::string> text =
      own == plain.vibe_texts.end() ? std::nullopt : std::optional<std::string>(own->second);
  // The open vibe document's text is compared before the texts are laid over `plain`, which would
  // overwrite it.
  if (text != left_->vibe_doc_text) return false;
  // When the left document holds no text of this vibe, the one in `plain` has already been
  // compared and is removed, or it alone would make the two unequal.
  if (!lay_texts(plain, left_->whole, left_->vibe)) plain.vibe_texts.erase(left_->vibe);
  return same_to_the_byte(plain, left_->whole);
}

bool lay_texts(Doc& plain, const Doc& from, const std::string& vibe) {
  // The routings' texts are laid even when the result is false; only the vibe's text is then left
  // alone.
  plain.routing_texts = from.routing_texts;
  const auto text = from.vibe_texts.find(vibe);
  if (text == from.vibe_texts.end()) return false;
  plain.vibe_texts.insert_or_assign(text->first, text->second);
  return true;
}

void Record::left_by_edit(HistoryHost& host, const Doc& after) {
  const std::string vibe = host.running().vibe;
  left_ = Left{after, vibe, host.vibe_doc_text(vibe)};
}

void Record::refresh(const Doc& now) {
  if (!open_) return;
  // The diff is always against the start, not the last commit, so an edit that returns to its
  // start reads as unedited again.
  open_->ops = diff(open_->before, now);
  open_->edited = !open_->ops.empty();
}

void Record::refresh_values(bool differ) {
  // `ops` stays empty here, so later gain commits still qualify: a gain moved from 0 to 3 sets
  // `edited`, and moved back to 0 clears it. Once a full refresh has found operations, this does
  // nothing.
  if (open_ && open_->values_only()) open_->edited = differ;
}

void Record::wrote_files(bool inputs, bool outputs) {
  if (!open_) return;
  // Flags only gather: a later commit that writes neither file doesn't clear them, since the entry
  // covers the whole record.
  open_->touched_inputs = open_->touched_inputs || inputs;
  open_->touched_outputs = open_->touched_outputs || outputs;
}

void Record::rebase_inputs(const std::vector<InputChannel>& rows) {
  // With the rows in `before` as well, the diff at the end doesn't count them as part of the edit.
  if (open_ && !open_->gesture) open_->before.inputs = rows;
}

void Record::abandon_edit() {
  if (open_ && !open_->gesture) open_.reset();
}

// `ops` must be the diff from `open.before` to `after`. The running names are stored with the
// entry because where_to and routing_where later compare them with what runs then. The inputs and
// outputs names are stored only if those files were written, so other entries can be moved over
// whichever file is in use.
void Record::push(Open open, const Doc& after, std::vector<DocOp> ops, const Running& running) {
  HubTx tx;
  tx.label = std::move(open.label);
  tx.named_vibe = open.vibe_doc.has_value();
  tx.vibe = open.vibe_doc.value_or(running.vibe);
  // An entry on a named vibe document counts as touching the vibe even if the running vibe's half
  // is equal on both sides.
  tx.touches_vibe = tx.named_vibe || vibe_differs(open.before, after);
  tx.routing = running.routing;
  tx.mappings = running.mappings;
  if (open.touched_inputs) tx.inputs = running.inputs;
  if (open.touched_outputs) tx.outputs = running.outputs;
  tx.ops = std::move(ops);
  tx.author = open.author;
  tree_.push(Step{std::move(tx)});
  ++edits_;
}

// ---- gestures ----

std::expected<StatePatch, ApiError> Record::gesture_begin(HistoryHost& host, Author author,
                                                          std::string label) {
  // Checked before anything is closed, so a refused label leaves an open gesture running.
  if (blank(label))
    return std::unexpected(ApiError::invalid_params("a gesture needs a label (what the history calls it)"));
  close_gesture(host);
  open_ = Open{host.capture(false, true), std::move(label), {}, std::nullopt, false, false, true, author};
  return host.commit();
}

// Does nothing for a plain edit's record. `left_` isn't renewed here: if the gesture moved
// something, the next edit finds the mismatch and captures in full.
void Record::close_gesture(HistoryHost& host) {
  if (!open_ || !open_->gesture) return;
  Open record = std::move(*open_);
  open_.reset();
  host.settle_moved(record);
  const Doc after = host.capture(false, true);
  std::vector<DocOp> ops = diff(record.before, after);
  if (!ops.empty()) push(std::move(record), after, std::move(ops), host.running());
  (void)host.commit();
}

std::expected<StatePatch, ApiError> Record::gesture_end(HistoryHost& host, Author author, bool commit) {
  if (!open_ || !open_->gesture || open_->author != author)
    return std::unexpected(ApiError::failed("no gesture of " + wire_name(author) + " is open"));
  if (commit) {
    close_gesture(host);
    // close_gesture drops the patch of its own commit, so the caller's answer comes from this
    // second one.
    return host.commit();
  }
  // Taken out before the reset, which destroys the record it lives in. A gesture rolled back
  // leaves no entry.
  Doc before = std::move(open_->before);
  open_.reset();
  return host.install_doc(std::move(before));
}

// ---- refusals ----

const HubTx* Record::entry(std::uint64_t id) const {
  // Null both for an id the tree doesn't hold and for a node without an entry, such as the start.
  const auto* node = tree_.node(id);
  return node != nullptr && node->tx ? &node->tx->tx : nullptr;
}

std::string Record::who_at() const {
  const HubTx* tx = entry(tree_.current());
  if (tx == nullptr) return "nothing (the start)";
  return q(tx->label) + " by " + wire_name(tx->author);
}

// None means the move may go on. An `expect` is checked for every author: 7 passed while the
// history is at 9 is refused. Leaving it out is refused only for `Author::mcp`.
std::optional<ApiError> Record::expected(std::optional<std::uint64_t> expect, std::string_view verb,
                                         Author author) const {
  const std::string at = std::to_string(tree_.current());
  if (expect) {
    if (*expect == tree_.current()) return std::nullopt;
    return ApiError::failed("refused, nothing to " + std::string(verb) + ": the history moved since " +
                            std::to_string(*expect) + "; it is at " + at + " now, " + who_at());
  }
  if (author != Author::mcp) return std::nullopt;
  return ApiError::invalid_params("refused, nothing to " + std::string(verb) +
                                  ": an agent must pass expect, the history.at it last read, so it can't " +
                                  std::string(verb) + " an edit it hasn't seen; it is at " + at + " now, " +
                                  who_at());
}

std::optional<ApiError> Record::agent_may(const HubTx& tx, std::string_view verb, Author author) const {
  if (author != Author::mcp) return std::nullopt;
  const std::optional<std::string> what = main_change(tx);
  if (!what) return std::nullopt;
  const std::string v(verb);
  return ApiError::failed("refused, nothing moved: " + q(tx.label) + " by " + wire_name(tx.author) +
                          " changed main (" + *what + "), and an agent can't " + v +
                          " an edit to main; a person can " + v + " it from the window");
}

// Answers how the entry can be put in place, or why it can't. The files it depends on are checked
// first, the vibe last, since only the vibe decides the mode.
std::expected<Mode, ApiError> Record::where_to(const HistoryHost& host, const HubTx& tx,
                                               std::string_view verb) const {
  const Running running = host.running();
  const std::string v(verb);
  if (holds<Edit<Saved>>(tx) && tx.mappings != running.mappings)
    return std::unexpected(ApiError::failed(
        "refused: " + q(tx.label) + " was made in mapping set " + q(tx.mappings) + ", and this is " +
        q(running.mappings) + "; switch to it first (layer_switch {layer: \"mappings\", name: " +
        q(tx.mappings) + "}), then " + v + " it"));
  if (tx.inputs) {
    // The stored name is turned into today's before comparing: an entry made in "stage", since
    // renamed "hall", passes while "hall" runs.
    const std::string now = host.inputs_alias(*tx.inputs);
    if (now != running.inputs)
      return std::unexpected(ApiError::failed(
          "refused: " + q(tx.label) + " was made in inputs file " + q(now) + ", and this is " +
          q(running.inputs) + "; switch to it first (layer_switch {layer: \"inputs\", name: " + q(now) +
          "}), then " + v + " it"));
  }
  if (tx.outputs) {
    const std::string now = host.outputs_alias(*tx.outputs);
    if (now != running.outputs)
      return std::unexpected(ApiError::failed(
          "refused: " + q(tx.label) + " was made in outputs file " + q(now) + ", and this is " +
          q(running.outputs) + "; switch to it first (layer_switch {layer: \"outputs\", name: " + q(now) +
          "}), then " + v + " it"));
  }
  const std::string vibe = host.vibe_alias(tx.vibe);
  if (vibe == running.vibe) return tx.named_vibe ? Mode::vibe_document : Mode::whole;
  // Another vibe's entry may move if it left the vibe alone, or if it carries that vibe's text and
  // the vibe still exists. The text is looked up by the name stored in the entry, the vibe's
  // existence by its present name.
  if (!tx.touches_vibe || (holds_named<VibeTextOp>(tx, tx.vibe) && host.vibe_exists(vibe)))
    return Mode::other_vibe;
  return std::unexpected(ApiError::failed(
      "refused: " + q(tx.label) + " was made in vibe " + q(vibe) + ", and this is " + q(running.vibe) +
      "; switch to it first (vibe_switch {name: " + q(vibe) + "}), then " + v + " it"));
}

std::expected<std::optional<std::string>, ApiError> Record::routing_where(const HistoryHost& host,
                                                                          const HubTx& tx,
                                                                          std::string_view verb) const {
  const Running running = host.running();
  const std::string now = host.routing_alias(tx.routing);
  // None means the entry's routing is the running one; a name means another routing, which land
  // treats apart. An entry without that routing's text passes even if the routing is gone.
  if (now == running.routing) return std::nullopt;
  if (holds_named<RoutingTextOp>(tx, tx.routing) && !host.routing_exists(now))
    return std::unexpected(ApiError::failed("refused: " + q(tx.label) + " was made in routing " + q(now) +
                                            ", which is not there any more, and this is " +
                                            q(running.routing) + "; switch to it first, then " +
                                            std::string(verb) + " it"));
  return now;
}

// ---- moves ----

std::expected<StatePatch, ApiError> Record::land(HistoryHost& host, Mode mode, bool other_routing, Doc left,
                                                 Doc to, std::uint64_t back_to) {
  // The tree has already moved when this is called, so a refusal must walk it back. `back` is a
  // throwaway copy that go_to needs to walk over; nothing in it is installed.
  if (std::optional<ApiError> refused = host.replays_refused(left, to)) {
    Doc back = left;
    tree_.go_to(back_to, back);
    return std::unexpected(std::move(*refused));
  }
  // Walked operations bring texts back under the names of their time. They are rekeyed before the
  // steps below, which look texts up by present names.
  to.vibe_texts = rekey(std::move(to.vibe_texts), [&](std::string_view n) { return host.vibe_alias(n); });
  to.routing_texts =
      rekey(std::move(to.routing_texts), [&](std::string_view n) { return host.routing_alias(n); });
  if (other_routing) {
    // The other routings are written from the walked document first. Then the running routing's
    // half is restored from `left`, so that the other routing's gains and plug-ins don't land in
    // this one.
    host.write_routings(to, left);
    keep_routing_half(to, left, host.running().routing);
  }
  return host.install_walked(mode, std::move(to), left);
}

std::expected<StatePatch, ApiError> Record::undo(HistoryHost& host, Author author,
                                                 std::optional<std::uint64_t> expect) {
  // Closing may push an entry, so it precedes the check of `expect`: the gesture just closed is
  // what gets undone, and an `expect` read before it no longer matches.
  close_gesture(host);
  if (auto refused = expected(expect, "undo", author)) return std::unexpected(std::move(*refused));
  const HubTx* tx = entry(tree_.current());
  if (tx == nullptr) return std::unexpected(ApiError::failed("nothing to undo"));
  if (auto refused = agent_may(*tx, "undo", author)) return std::unexpected(std::move(*refused));
  auto mode = where_to(host, *tx, "undo");
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto routing = routing_where(host, *tx, "undo");
  if (!routing) return std::unexpected(std::move(routing.error()));
  // `left` stays as the documents were while `to` is walked; land needs both, and `back_to` in
  // case it refuses.
  Doc left = host.capture(false, true);
  const std::uint64_t back_to = tree_.current();
  Doc to = left;
  tree_.undo(to);
  return land(host, *mode, routing->has_value(), std::move(left), std::move(to), back_to);
}

std::expected<StatePatch, ApiError> Record::redo(HistoryHost& host, Author author,
                                                 std::optional<std::uint64_t> expect) {
  close_gesture(host);
  if (auto refused = expected(expect, "redo", author)) return std::unexpected(std::move(*refused));
  // Read after the gesture is closed, because a new entry there moves the current position.
  const auto* at = tree_.node(tree_.current());
  const HubTx* tx = at != nullptr && at->redo ? entry(*at->redo) : nullptr;
  if (tx == nullptr || tx->ops.empty()) return std::unexpected(ApiError::failed("nothing to redo"));
  if (auto refused = agent_may(*tx, "redo", author)) return std::unexpected(std::move(*refused));
  auto mode = where_to(host, *tx, "redo");
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto routing = routing_where(host, *tx, "redo");
  if (!routing) return std::unexpected(std::move(routing.error()));
  Doc left = host.capture(false, true);
  const std::uint64_t back_to = tree_.current();
  Doc to = left;
  tree_.go_to(*at->redo, to);
  return land(host, *mode, routing->has_value(), std::move(left), std::move(to), back_to);
}

std::expected<StatePatch, ApiError> Record::go_to(HistoryHost& host, Author author, std::uint64_t id) {
  close_gesture(host);
  const HubTx* target = entry(id);
  // Id 0 is the start and needs no entry; other ids need one with operations.
  if (id != 0 && (target == nullptr || target->ops.empty()))
    return std::unexpected(ApiError::invalid_params("no history entry " + std::to_string(id)));
  const auto path_up = [this](std::uint64_t from) {
    std::vector<std::uint64_t> path;
    for (const auto* n = tree_.node(from); n != nullptr;) {
      path.push_back(from);
      if (!n->parent) break;
      from = *n->parent;
      n = tree_.node(from);
    }
    return path;
  };
  const std::vector<std::uint64_t> up = path_up(tree_.current());
  const std::vector<std::uint64_t> down = path_up(id);
  // Entries on both paths are shared ancestors and aren't crossed. With 1, 2, 3 in a row and 4
  // branching off 1, going from 3 to 4 compares 3, 2, 1 with 4, 1 and passes 3, 2 and 4.
  std::vector<std::uint64_t> passed;
  for (std::uint64_t n : up)
    if (std::find(down.begin(), down.end(), n) == down.end()) passed.push_back(n);
  for (std::uint64_t n : down)
    if (std::find(up.begin(), up.end(), n) == up.end()) passed.push_back(n);

  bool this_vibe = false;
  bool other_vibe = false;
  bool this_routing = false;
  bool other_routing = false;
  // One refused entry stops the whole jump, and the tree hasn't moved yet.
  for (std::uint64_t n : passed) {
    const HubTx* tx = entry(n);
    if (tx == nullptr) continue;
    if (auto refused = agent_may(*tx, "go past", author)) return std::unexpected(std::move(*refused));
    auto routing = routing_where(host, *tx, "pass");
    if (!routing) return std::unexpected(std::move(routing.error()));
    auto mode = where_to(host, *tx, "pass");
    if (!mode) return std::unexpected(std::move(mode.error()));
    (routing->has_value() ? other_routing : this_routing) = true;
    // The jump is installed under a single mode, either whole or with the vibe half kept, so an
    // entry that needs the vibe document mode can't be part of it.
    if (*mode == Mode::vibe_document)
      return std::unexpected(ApiError::failed("refused: " + q(tx->label) + " was made in " + q(tx->vibe) +
                                              " while it was not playing: undo or redo to it step by step"));
    if (*mode == Mode::other_vibe) other_vibe = true;
    if (*mode == Mode::whole && tx->touches_vibe) this_vibe = true;
  }
  // Entries made in this vibe that left its half alone don't set `this_vibe`, so they can be
  // passed together with another vibe's. For routings, below, each passed entry counts.
  if (this_vibe && other_vibe)
    return std::unexpected(
        ApiError::failed("refused: that passes edits of this vibe and of others: undo or redo step by step"));
  if (this_routing && other_routing)
    return std::unexpected(ApiError::failed(
        "refused: that passes edits made in this routing and in others: undo or redo step by step"));
  Doc left = host.capture(false, true);
  const std::uint64_t back_to = tree_.current();
  Doc to = left;
  tree_.go_to(id, to);
  return land(host, other_vibe ? Mode::other_vibe : Mode::whole, other_routing, std::move(left),
              std::move(to), back_to);
}

std::optional<Doc> Record::landing(HistoryHost& host, bool back, std::optional<std::uint64_t> to) const {
  if (open_) return std::nullopt;
  const auto* at = tree_.node(tree_.current());
  if (at == nullptr) return std::nullopt;
  if (!to) {
    // A step back needs an entry at the current position, a step forward a redo target. The
    // forward step then becomes a walk to that id.
    if (back ? entry(tree_.current()) == nullptr : !at->redo) return std::nullopt;
    if (!back) to = *at->redo;
  }
  Doc walked = host.capture(false, true);
  // The walk moves the tree it runs on, so it uses a copy and the real position stays. The
  // refusals of the moves aren't applied here.
  Tree copy = tree_;
  if (!to) return copy.undo(walked) != nullptr ? std::optional<Doc>(std::move(walked)) : std::nullopt;
  if (*to != 0 && entry(*to) == nullptr) return std::nullopt;
  return copy.go_to(*to, walked) ? std::optional<Doc>(std::move(walked)) : std::nullopt;
}

// ---- what clients see ----

zelmor_api::history::HistoryList Record::list() const {
  zelmor_api::history::HistoryList list;
  list.at = tree_.current();
  for (std::uint64_t id = tree_.first_id(); id < tree_.end_id(); ++id) {
    const auto* node = tree_.node(id);
    // Ids without a node or an entry are skipped, so the listed ids may have gaps; an entry
    // without a parent is listed under 0.
    if (node == nullptr || !node->tx) continue;
    const HubTx& tx = node->tx->tx;
    list.entries.push_back({id, node->parent.value_or(0), tx.label, tx.author, tx.vibe});
  }
  return list;
}

zelmor_api::history::HistoryState Record::state() const {
  zelmor_api::history::HistoryState state;
  if (open_ && open_->edited) {
    // The entry the open record will become, under the id it will take.
    state.at = tree_.end_id();
    state.undo = open_->label;
  } else {
    state.at = tree_.current();
    if (const HubTx* tx = entry(tree_.current())) state.undo = tx->label;
    if (auto redo = tree_.redo_labels(); !redo.empty()) state.redo = redo.front();
  }
  if (open_ && open_->gesture) state.gesture = open_->label;
  return state;
}

void Record::journal(JournalEntry entry) {
  // The file gets the entry before the list does, because the next line moves it away.
  journal_.append(entry);
  entries_.push_back(std::move(entry));
}

}  // namespace zelmor::documents
