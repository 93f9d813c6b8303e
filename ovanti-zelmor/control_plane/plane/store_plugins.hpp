// Plug-ins: the store's part that owns the plug-in slots, in list order, and
// what it keeps beside them: the host start-up handed over (with the audio
// it loads for), where each running slot plays, the key it is known by and
// the state it was last read at, the state bytes each dry slot kept, and
// the mark a move in a plug-in's own editor sets. What the slots answer
// alone is the part's: the slot a call names, a running slot's state, the
// slots' share of the sync state, the printed values the plug-ins answered.
// Loading, unloading and the chains handed to the audio engine compose it
// with the core and the engine, and stay on `Store` (store_plugins.cpp,
// the plug-in files beside them, plugin_heard.cpp). Defined there.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-api/error.hpp"
#include "ovanti-mix/chain.hpp"
#include "ovanti-zelmor/audio/plugins/service.hpp"
#include "ovanti-zelmor/control_plane/plane/store_plugin_texts.hpp"
#include "zelmor-api/plugins/plugins.hpp"

namespace zelmor::documents {
struct PluginState;
}
namespace zelmor::plane {
struct Sync;
}
namespace zelmor_api::state {
struct HubState;
}

namespace zelmor::plane::parts {

// What one item of a plug-in's news leaves to run as requests: values its
// own editor set, and the end of the edit it made there.
struct HeardNext {
  std::string slot;
  std::vector<std::pair<std::uint32_t, double>> sets;
  bool end_gesture = false;
  // An edit in the slot's own editor ended: its state is read again.
  bool settle = false;
  // Its plug-in asked to start again: its state is read, then it loads again.
  bool restart = false;
};

// A running slot's state read off the store's lock, so that a plug-in slow
// to save holds up no other call: the slot, the key it ran under when asked
// (a slot loaded again meanwhile takes nothing), and what it gave.
struct StateRead {
  std::string slot;
  std::uint64_t key = 0;
  std::shared_ptr<plugins::PluginHost> host;
  ovanti_base::Result<std::vector<std::uint8_t>> bytes;
};

// A load asked of the plug-ins off the store's lock, for the request that
// applies it: the slot name the host loaded into, the plug-in asked for (or
// why none could be), the instance, and the state it gave just after.
struct LoadAnswer {
  std::string slot;
  // A retry's: its slot stays when the request is refused.
  bool again = false;
  std::expected<zelmor_api::plugins::PluginInfo, ovanti_api::ApiError> plugin;
  ovanti_base::Result<plugins::Loaded> loaded = ovanti_base::fail("not asked");
  std::optional<ovanti_base::Result<std::vector<std::uint8_t>>> fresh;
};

// What a load asks of the plug-ins: the slot name it loads into, the host
// with the audio it loads for, and the load itself when the slot knows its
// plug-in (a retry; a new load names its plug-in first).
struct LoadAsk {
  std::string slot;
  plugins::Hosting hosting;
  std::optional<plugins::LoadRequest> again;
};

// An editor opened or closed off the store's lock, for the request that
// applies it.
struct EditorAnswer {
  ovanti_base::Result<void> done;
};

// The running slots' states read off the store's lock for a routing saved
// by hand, for the request that writes it.
struct StatesAnswer {
  std::vector<StateRead> reads;
};

// A load made before the request or the routing that needs it lands: the
// load it was asked as, matched when that load comes to be made
// (`Store::install`), and what it gave.
struct PreparedLoad {
  plugins::LoadRequest asked;
  LoadAnswer answer;
};
struct LoadsAnswer {
  std::vector<PreparedLoad> loads;
};
// A load to make ahead; `scan`: its plug-in is named by id alone, and the
// scan gives it first.
struct ToLoad {
  plugins::LoadRequest request;
  bool scan = false;
};
// A value the plug-in in `slot` changed itself, for the live control
// engine's targets in `sync`. Defined in store_plugins.cpp.
void plugin_value_to_sync(Sync& sync, std::string_view slot, std::uint32_t id, double value);

// A caller's one scan, as `plugins::find` fills it.
using ScanSlot = std::variant<std::monostate, zelmor_api::plugins::PluginList, std::string>;
// The loads made one after another without the store held; one whose
// plug-in the scan names none of is left out (its landing says why).
// Defined in plugin_install.cpp.
LoadsAnswer make_loads(plugins::PluginHost& host, std::vector<ToLoad> loads, ScanSlot& scan);

// What a slot listed as loading waits for, made apart and landed in a
// later turn: a load (a history move's, a routing's), or the state a history
// move gives back to its running plug-in; with the values (0..1) and texts
// a history move puts back once it lands. A later move that takes the slot
// sets what it waits for anew, and only that lands.
struct GiveState {
  std::shared_ptr<const documents::PluginState> state;
};
struct Wanted {
  std::variant<plugins::LoadRequest, GiveState> what;
  std::vector<std::pair<std::uint32_t, double>> sets;
  std::vector<std::pair<std::uint32_t, std::optional<std::string>>> texts;
};

// What the plug-ins answered for one request before it runs; none: it
// asked nothing.
using Answer = std::variant<std::monostate, LoadAnswer, EditorAnswer, StatesAnswer, LoadsAnswer>;

// Where a slot goes in the chains, and the point it was asked for.
struct Placed {
  ovanti_mix::InsertAt at = ovanti_mix::InsertAt::main();
  zelmor_api::plugins::ChainPoint point;
};

// A slot's parameters as the store has them when its plug-in does not run;
// when it does, the host to ask for them once the store lets go, as the
// plug-in prints every value while it lists them.
using ParamsFrom = std::variant<zelmor_api::plugins::PluginParams, std::shared_ptr<plugins::PluginHost>>;

// A printed value a plug-in gave for one of its parameters.
struct TextAnswer {
  std::uint64_t key = 0;
  std::uint32_t id = 0;
  std::optional<std::string> text;
};

class Plugins {
 public:
  using Slot = zelmor_api::plugins::PluginSlot;
  using Values = std::vector<std::pair<std::uint32_t, double>>;

  // Where a running slot plays: its key (kept while its name is), and the
  // engine's address of its chain.
  struct Run {
    std::uint64_t key = 0;
    ovanti_mix::InsertAt at = ovanti_mix::InsertAt::main();
    // Its read-only parameters: shown, never set, kept by no capture.
    std::vector<std::uint32_t> outputs;
    // Its state as last read (at load, after an edit in its own editor,
    // before an edit that may drop it), shared with the captures; none
    // when its plug-in gave none. A capture reads it and asks no plug-in.
    std::shared_ptr<const documents::PluginState> state;
  };

  // ---- the host ----
  // The host start-up made, with the audio it loads for (at least one channel).
  void set_hosting(plugins::Hosting hosting);
  // None: this hub hosts no plug-ins.
  const plugins::Hosting* hosting() const { return hosting_.get(); }
  std::shared_ptr<plugins::PluginHost> host() const { return hosting_ ? hosting_->host : nullptr; }
  // The sample rate loads run at; 48000 without a host.
  std::uint32_t rate() const { return hosting_ && hosting_->rate != 0 ? hosting_->rate : 48000; }

  // ---- the slots, in list order ----
  const std::vector<Slot>& slots() const { return slots_; }
  // The slots' records to edit in place; the list itself changes only below.
  std::span<Slot> edit() { return slots_; }
  // The index of the slot of that name, or the refusal that lists them all.
  std::expected<std::size_t, ovanti_api::ApiError> index(std::string_view name) const;
  // The same for a call on the slot: refused while it is listed as loading
  // (its plug-in loads as the hub starts, and takes no call until it lands).
  std::expected<std::size_t, ovanti_api::ApiError> ready_index(std::string_view name) const;
  Slot* find(std::string_view name);
  const Slot* find(std::string_view name) const;
  // The running slot of that key; null: none runs under it.
  Slot* of_key(std::uint64_t key);
  // At position min(at, number of slots).
  void insert(std::size_t at, Slot slot);
  // Whether a slot of that name was there to go.
  bool erase(std::string_view name);
  // The slot of that name to position min(to, number of slots - 1).
  void move_to(std::string_view name, std::size_t to);
  // Into the chain of its point: at the position of the chain's slot number
  // `index`, else after the chain's last slot, else at the end of the list.
  void into_chain(Slot slot, std::optional<std::size_t> index);
  // A slot loaded in place of the one of its name: in that one's place when
  // no index is given and the point is the same, else into its chain.
  void replace(Slot slot, std::optional<std::size_t> index);
  // `slot` (this part's or a copy of it) sits at the placed point, and the
  // plug-in running under its name plays there from the next chains handed
  // to the engine: the instance and its settings stay.
  void repoint(Slot& slot, const Placed& placed);

  // ---- where the running slots play ----
  const Run* run(std::string_view name) const;
  Run* run(std::string_view name);
  void set_run(const std::string& name, Run run) { runs_[name] = std::move(run); }
  // Why the slot's state could not be read after an edit in its editor:
  // true when that is not what was last said of the slot (its restarts
  // included), so it is said once per cause; none: it read.
  bool editor_read_news(std::string_view name, std::optional<std::string> why);
  // The key the slot ran under; none: it did not run.
  std::optional<std::uint64_t> drop_run(std::string_view name);
  // The key a load into that slot runs under: the one it has, else the next.
  std::uint64_t key_for(std::string_view name) const;
  // A load ran under `key`: later slots count on from it.
  void note_key(std::uint64_t key) { keys_ = std::max(keys_, key); }
  // A key no slot has had, for an instance loaded beside a running one.
  std::uint64_t next_key() { return ++keys_; }
  // Whether a running slot's parameter is read-only (a meter).
  bool output(std::string_view slot, std::uint32_t id) const;
  // A running slot's settings as (id, plain value): its writable parameters.
  Values values(const Slot& slot) const;
  // A running slot's state: those bytes at its writable parameters' values now.
  std::shared_ptr<const documents::PluginState> state_at(const Slot& slot,
                                                         const std::vector<std::uint8_t>& bytes) const;
  // The running slots whose states to read, or only the one named.
  std::vector<StateRead> state_reads(std::optional<std::string_view> slot) const;
  // The host to open or close the slot's editor on; none when no plug-in
  // runs there (the request is refused as it runs).
  std::shared_ptr<plugins::PluginHost> editor_host(std::string_view slot) const;
  // What a read gave becomes the slot's state; a failed read keeps the old
  // one, and says so after an edit in the plug-in's editor.
  void settle(StateRead read, bool after_editor);
  // A slot's parameters, or the host to ask for them once the store lets go.
  std::expected<ParamsFrom, ovanti_api::ApiError> params_from(std::string_view slot) const;
  // The printed values the plug-ins answered put on their slots, but those
  // whose values `texts` wants again; whether any changed.
  bool put_texts(std::vector<TextAnswer> answers, const PluginTexts& texts);

  // ---- the slots in the sync state ----
  // The plug-in parts of `sync` as the slots stand in `state`: each
  // channel's chain latency, the longest output path's, and the slots the
  // live control engine drives; true when any changed.
  bool to_sync(Sync& sync, const zelmor_api::state::HubState& state) const;

  // ---- the state bytes a slot that does not run kept ----
  const std::vector<std::uint8_t>* kept(std::string_view name) const;
  void keep(const std::string& name, std::vector<std::uint8_t> bytes) { kept_[name] = std::move(bytes); }
  void forget_kept(std::string_view name);

  // ---- how a running slot's state is asked for ----
  // The state bytes of a running slot, by its name, as its plug-in gives
  // them now; unset: no plug-in is asked (this hub hosts none, or the text
  // is made without waiting on one).
  using StateAsk = std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::string&)>;
  void set_state_ask(StateAsk ask) { state_ask_ = std::move(ask); }
  const StateAsk& state_ask() const { return state_ask_; }
  // The way to ask, taken (unset until it is put back).
  StateAsk take_state_ask() { return std::exchange(state_ask_, nullptr); }

  // ---- the answer the plug-ins gave for the request that runs now ----
  // What the request's own operation takes; what it leaves goes once it
  // ran (`Store::end_answer`).
  void put_answer(Answer answer) { answer_ = std::move(answer); }
  // Taken by the operation it was asked for; none: nothing was asked.
  std::optional<LoadAnswer> take_load();
  std::optional<EditorAnswer> take_editor();
  std::optional<StatesAnswer> take_states();
  // The prepared load that answers this load; none: it is made now.
  std::optional<LoadAnswer> take_prepared(const plugins::LoadRequest& load);
  // Prepared loads for what lands next (a routing switch's), outside a request.
  void put_prepared(LoadsAnswer loads);
  // The prepared load made into the host's name `slot`, whatever it asked.
  std::optional<LoadAnswer> take_prepared_named(std::string_view slot);
  // The prepared loads nothing took.
  std::vector<PreparedLoad> take_unused();
  // What the request left untaken (it was refused before its operation).
  Answer take_answer() { return std::exchange(answer_, std::monostate{}); }
  // Slot names a load was asked for and has not yet taken: no other load
  // takes them meanwhile.
  void reserve(std::string slot) { loading_.insert(std::move(slot)); }
  void release(std::string_view slot);
  bool loading(std::string_view slot) const { return loading_.find(slot) != loading_.end(); }

  // ---- what the slots listed as loading wait for ----
  void want(const std::string& slot, Wanted wanted) { wanted_.insert_or_assign(slot, std::move(wanted)); }
  Wanted* wanted(std::string_view slot);
  std::optional<Wanted> take_wanted(std::string_view slot);
  std::vector<std::string> wanting() const;

  // ---- marks ----
  // Set while a value a plug-in's own editor set runs as a request
  // (`plugin_set_param`): the plug-in has it already. Taking it clears it.
  void set_from_editor(bool on) { from_editor_ = on; }
  bool take_from_editor() { return std::exchange(from_editor_, false); }

 private:
  std::vector<Slot> slots_;
  std::map<std::string, Run, std::less<>> runs_;
  std::map<std::string, std::string, std::less<>> editor_read_told_;
  std::uint64_t keys_ = 0;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> kept_;
  bool from_editor_ = false;
  StateAsk state_ask_;
  Answer answer_;
  std::vector<PreparedLoad> prepared_;
  std::set<std::string, std::less<>> loading_;
  std::map<std::string, Wanted, std::less<>> wanted_;
  std::shared_ptr<const plugins::Hosting> hosting_;
};

}  // namespace zelmor::plane::parts
