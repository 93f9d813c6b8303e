/*
 * Owns one thread's plug-in instances as a flat list of `Owned`, which `place` and `arrive` add to
 * and `depart` and `release_gone` take from. `tick` pumps the list; news runs from an instance's
 * notices through `said` and the entry's `edits` to `hear`, which calls the listener. `forget`
 * clears the slot and `retire` sets a flag, and whichever comes second releases the entry. The
 * processor sits in a seat that others share, so it is taken out before its instance is destroyed.
 * The tag follows an instance from thread to thread, while its number is drawn again whenever it
 * is made.
 */
#include "ovanti-zelmor/audio/plugins/pool.hpp"

#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "halvo-host/binary.hpp"
#include "halvo-host/catalog.hpp"
#include "halvo-host/loadable.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/audio/plugins/apart.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plugins {

namespace hh = halvo_host::host;
namespace notice = halvo_host::notice;
using halvo_host::replica::Replica;
using ovanti_base::Error;

namespace {
constexpr std::string_view pool_target = "zelmor::plugins";

// Anything that is not VST3 is taken for CLAP, so a third format needs a case of its own here.
hh::PluginFormat host_format(zelmor_api::plugins::PluginFormat f) {
  return f == zelmor_api::plugins::PluginFormat::vst3 ? hh::PluginFormat::Vst3 : hh::PluginFormat::Clap;
}
}  // namespace

// For messages about an instance that may have been unloaded already and so has no slot to name.
std::string slot_or_any(const std::optional<std::string>& slot) {
  return slot ? *slot : "a plugin";
}

// Looks at the command's type at compile time: one without a `slot` member, or whose `slot` is of
// another type than `std::string` (an optional one, say), gives none.
std::optional<std::string> slot_of(const Cmd& command) {
  return std::visit(
      [](const auto& c) -> std::optional<std::string> {
        if constexpr (requires { c.slot; }) {
          if constexpr (std::is_same_v<decltype(c.slot), std::string>) return c.slot;
        }
        return std::nullopt;
      },
      command);
}

// Counting starts at 1, so the 0 that an `Owned` has by default is not a number drawn from here.
TagCounter tag_counter() {
  return std::make_shared<std::atomic<std::uint64_t>>(1);
}

// Gives the value before the increment: 1, then 2, and so on. Relaxed order is enough because
// threads sharing the counter need distinct numbers from it, not an order among their other
// writes.
std::uint64_t draw(const TagCounter& counter) {
  return counter->fetch_add(1, std::memory_order_relaxed);
}

std::string no_slot(std::string_view slot) {
  return "no plugin in slot " + ovanti_base::text::quoted(slot);
}

// Compares the text of the paths without touching the disk: `/a//b` equals `/a/b`, but a link and
// its target differ. `binary_of` resolves links beforehand, so compare what it returned.
bool same_binary(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::ranges::equal(a, b);
}

// A moved-from entry has neither seat nor instance, so destroying it does nothing; `take_out`,
// `release_gone` and `depart` rely on that.
Owned::~Owned() {
  // The processor belongs to this thread and goes before its instance; the
  // seat, still shared with the inlet and perhaps an insert, is left empty.
  if (seat) (void)seat->swap(std::nullopt);
  instance.reset();
}

// A null list becomes an empty one, which lets `in_process` dereference it without a check.
Pool::Pool(InProcessList in_process, TagCounter tags, Remake remake)
    : in_process_(in_process ? std::move(in_process) : std::make_shared<const std::vector<InProcess>>()),
      tags_(std::move(tags)),
      remake_(std::move(remake)) {}

const InProcess* Pool::in_process(std::string_view path) const {
  for (const InProcess& p : *in_process_) {
    if (p.path == path) return &p;
  }
  return nullptr;
}

// The pointer holds until the list next changes: adding an entry may move them all, and `take_out`
// puts another entry in the freed place.
Owned* Pool::by_tag(std::uint64_t tag) {
  for (Owned& o : owned_) {
    if (o.tag == tag) return &o;
  }
  return nullptr;
}

Owned* Pool::by_slot(std::string_view slot) {
  for (Owned& o : owned_) {
    if (o.slot && *o.slot == slot) return &o;
  }
  return nullptr;
}

// Needs `i` below the size. Does not keep the order: taking 0 out of A, B, C leaves C, B. The
// check on the last index avoids moving an entry onto itself.
Owned Pool::take_out(std::size_t i) {
  Owned out = std::move(owned_[i]);
  if (i + 1 != owned_.size()) owned_[i] = std::move(owned_.back());
  owned_.pop_back();
  return out;
}

// Moving each entry into a local releases them one at a time from the front, an order that
// clearing the vector alone does not promise.
void Pool::clear() {
  for (Owned& o : owned_) {
    Owned gone = std::move(o);
  }
  owned_.clear();
}

// Built-in plug-ins all resolve to the running executable, so they count as one binary. A path
// that can't be resolved, such as one that does not exist, comes back as it was given; if the
// executable's link can't be read the result is empty.
std::filesystem::path Pool::binary_of(std::string_view path) const {
  std::filesystem::path p(path);
  if (in_process(path) != nullptr) {
    std::error_code ec;
    p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) p.clear();
  }
  std::error_code ec;
  auto canonical = std::filesystem::canonical(p, ec);
  return ec ? p : canonical;
}

// Makes an instance and seats its processor. All that can fail the load comes before the seat is
// filled and before the slot's former instance is forgotten, so a failed load leaves both as they
// were. Parameters or a state that the plug-in refuses are logged and do not fail it.
Result<Loaded> Pool::place(LoadRequest request, std::uint64_t tag, std::shared_ptr<Seat> seat) {
  const std::string& path = request.plugin.path;
  const hh::PluginFormat format = host_format(request.plugin.format);
  const InProcess* built_in = in_process(path);

  std::vector<hh::PluginDescriptor> descriptors;
  if (built_in != nullptr) {
    descriptors.push_back(built_in->descriptor);
  } else {
    // A bundle with no live instance here has not run its entry in the hub
    // yet: the probe before its first instance may run apart.
    auto probed = halvo_host::binary::first_thread(path) ? halvo_host::catalog::probe(format, path)
                                                         : probe_for_load(format, path);
    if (!probed) return ovanti_base::fail(halvo_host::loadable::naming(path, probed.error().message()));
    descriptors = std::move(*probed);
  }

  // Points into `descriptors`, which must stay unchanged until the last use below.
  const hh::PluginDescriptor* chosen = nullptr;
  if (!request.plugin.id.empty()) {
    for (const auto& d : descriptors) {
      if (d.id == request.plugin.id) {
        chosen = &d;
        break;
      }
    }
    if (chosen == nullptr)
      return ovanti_base::fail(
          fmt::format("{} has no plugin {}", path, ovanti_base::text::quoted(request.plugin.id)));
  } else if (descriptors.size() == 1) {
    // Without an id the choice must be plain: one plug-in is taken, while a bundle holding `a` and
    // `b` fails with "holds 2 plugins: give its id (a, b)". An empty bundle fails here too.
    chosen = &descriptors.front();
  } else {
    std::string ids;
    for (const auto& d : descriptors) ids += (ids.empty() ? "" : ", ") + d.id;
    return ovanti_base::fail(
        fmt::format("{} holds {} plugins: give its id ({})", path, descriptors.size(), ids));
  }

  auto made = built_in != nullptr && built_in->make ? built_in->make()
                                                    : hh::Host::load(hh::PluginRef{path, *chosen, format});
  if (!made) return ovanti_base::fail(made.error().message());
  std::unique_ptr<hh::PluginInstance> instance = std::move(*made);

  // Set while inactive, the values are the plug-in's own before its first block.
  for (const auto& [id, value] : request.params)
    if (auto set = instance->set_param(id, value); !set)
      logger::warn(pool_target, "plugin {}: parameter {} not put back: {}", request.slot, id,
                   set.error().message());

  // A request for 0 frames activates with 1; the insert below is given the same figure as the
  // instance.
  const std::uint32_t max_frames = std::max(request.max_frames, 1u);
  const double rate = static_cast<double>(request.rate);
  auto activated = instance->activate(rate, max_frames);
  if (!activated) return ovanti_base::fail(activated.error().message());
  std::unique_ptr<hh::AudioProcessor> processor = std::move(*activated);

  // Comes after the parameters, so where both set the same value the saved state has the last
  // word.
  if (request.state) {
    if (auto loaded = instance->load_state(*request.state); !loaded)
      logger::warn(pool_target, "plugin {}: its saved state did not load: {}", request.slot,
                   loaded.error().message());
  }

  // Taken after `activate`, since the queue is there once the instance is active. On failure the
  // local processor is destroyed before the instance, having been declared after it.
  auto producer = instance->take_param_producer();
  if (!producer)
    return ovanti_base::fail(
        fmt::format("{}: no parameter queue once active", chosen->name ? *chosen->name : chosen->id));

  // The same number goes into the seated `Live` and the `Owned` entry, tying the processor to this
  // making of the instance.
  const std::uint64_t number = draw(tags_);
  (void)seat->swap(Live(std::move(processor), number));

  Owned owned;
  owned.binary = binary_of(path);
  const std::uint32_t latency = instance->latency();
  std::vector<PluginParam> list = params(*instance);

  Loaded loaded;
  loaded.info = info_of(hh::PluginRef{path, *chosen, format});
  loaded.params = list;
  loaded.insert = std::make_unique<HalvoInsert>(seat, request.channels, max_frames, tag);
  loaded.inlet = inlet_of(seat, std::move(*producer));
  loaded.latency = latency;
  loaded.outputs = outputs(*instance);
  // Tries a save straight away and keeps just the error: a plug-in that can't save still loads,
  // with the reason in `stateless`.
  if (auto saved = instance->save_state(); !saved) loaded.stateless = saved.error().message();

  // Must come before the new entry is added, or it would lose its slot as well. The former
  // instance stays in the list without a slot if its insert is still in use.
  forget(request.slot);
  owned.slot = request.slot;
  owned.instance = std::move(instance);
  owned.seat = std::move(seat);
  owned.tag = tag;
  owned.number = number;
  owned.rate = rate;
  owned.max_frames = max_frames;
  owned.outputs = loaded.outputs;
  owned.activated = true;
  owned_.push_back(std::move(owned));
  return loaded;
}

// Gives none once a command is dealt with, else the command itself for the caller to handle. The
// outcome of sending a reply is ignored, so an asker who has gone away changes nothing.
std::optional<Cmd> Pool::answer(Cmd command) {
  if (auto* c = std::get_if<cmd::Params>(&command)) {
    Owned* o = by_slot(c->slot);
    if (o == nullptr)
      (void)c->reply.send(ovanti_base::fail(no_slot(c->slot)));
    else
      (void)c->reply.send(params(*o->instance));
    return std::nullopt;
  }
  if (auto* c = std::get_if<cmd::Text>(&command)) {
    // There is no error to send here: an unknown slot is answered with no text.
    Owned* o = by_slot(c->slot);
    (void)c->reply.send(o == nullptr ? std::nullopt : o->instance->param_value_to_text(c->id, c->value));
    return std::nullopt;
  }
  if (auto* c = std::get_if<cmd::SaveState>(&command)) {
    Owned* o = by_slot(c->slot);
    // A change still waiting for a block that no mix will run is the
    // plug-in's before its state is read.
    if (o != nullptr && o->seat) (void)o->seat->deliver_idle();
    if (o == nullptr) {
      (void)c->reply.send(ovanti_base::fail(no_slot(c->slot)));
    } else if (auto saved = o->instance->save_state(); !saved) {
      (void)c->reply.send(ovanti_base::fail(saved.error().message()));
    } else {
      (void)c->reply.send(std::move(*saved));
    }
    return std::nullopt;
  }
  // Edits made before the load are passed on first, so they are still heard. What the load stirs
  // up is then collected by a second pump and filtered apart from them. The entry goes back at the
  // end of the list, and the reply is sent last, after the listener has heard the news.
  if (auto* c = std::get_if<cmd::LoadState>(&command)) {
    const auto now = Clock::now();
    auto at = std::ranges::find_if(owned_, [&](const Owned& o) { return o.slot && *o.slot == c->slot; });
    if (at == owned_.end()) {
      (void)c->reply.send(ovanti_base::fail(no_slot(c->slot)));
      return std::nullopt;
    }
    Owned o = take_out(static_cast<std::size_t>(at - owned_.begin()));
    o.instance->pump();
    (void)pass_on(o, now);
    Result<void> result;
    if (auto loaded = o.instance->load_state(c->state); !loaded)
      result =
          ovanti_base::fail(fmt::format("{}: its state did not load: {}", c->slot, loaded.error().message()));
    o.instance->pump();
    // What the load itself moved is no edit of anyone's.
    auto notices = o.instance->take_notices();
    // What is left after this can be news of latency, a restart or a closed editor, which matter
    // whatever caused them.
    std::erase_if(notices, [](const notice::Notice& n) {
      return std::holds_alternative<notice::ParamValue>(n) ||
             std::holds_alternative<notice::GestureBegin>(n) ||
             std::holds_alternative<notice::GestureEnd>(n) || std::holds_alternative<notice::Rescan>(n);
    });
    std::vector<Heard> events = said(*o.instance, std::move(notices));
    const std::optional<std::string> slot = o.slot;
    owned_.push_back(std::move(o));
    hear(slot, std::move(events));
    (void)c->reply.send(std::move(result));
    return std::nullopt;
  }
  return command;
}

// Keeps the order of the notices; kinds without a branch below are dropped.
std::vector<Heard> Pool::said(hh::PluginInstance& instance, std::vector<notice::Notice> notices) {
  std::vector<Heard> out;
  out.reserve(notices.size());
  for (const notice::Notice& n : notices) {
    std::visit(
        [&](const auto& v) {
          using N = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<N, notice::Latency>) {
            out.emplace_back(heard::Latency{v.samples});
          } else if constexpr (std::is_same_v<N, notice::ParamValue>) {
            out.emplace_back(heard::Value{v.id, v.value});
          } else if constexpr (std::is_same_v<N, notice::GestureBegin>) {
            out.emplace_back(heard::Touch{v.id});
          } else if constexpr (std::is_same_v<N, notice::GestureEnd>) {
            out.emplace_back(heard::Release{v.id});
          } else if constexpr (std::is_same_v<N, notice::Rescan>) {
            // The full parameter list is read again from the instance, so this must run on its
            // thread. A rescan with none of these four flags set gives no news.
            if (v.values || v.text || v.info || v.all) out.emplace_back(heard::Params{params(instance)});
          } else if constexpr (std::is_same_v<N, notice::Restart>) {
            out.emplace_back(heard::Restart{});
          } else if constexpr (std::is_same_v<N, notice::EditorClosed>) {
            out.emplace_back(heard::EditorClosed{});
          }
        },
        n);
  }
  return out;
}

// An instance without a slot is silent: it is still pumped until released, but its news ends here.
void Pool::hear(const std::optional<std::string>& slot, std::vector<Heard> events) {
  if (!slot || !listener_ || !*listener_ || events.empty()) return;
  (*listener_)(*slot, std::move(events));
}

// Empties the instance's notices and sends the resulting news. Call it regularly even when nothing
// is expected, because `expire` can end an edit by the passing of time alone.
bool Pool::pass_on(Owned& owned, Clock::time_point now) {
  auto notices = owned.instance->take_notices();
  // The exchange makes this apply to the first pass after activation; a restart asked for later
  // gets through.
  if (std::exchange(owned.activated, false))
    std::erase_if(notices, [](const notice::Notice& n) { return std::holds_alternative<notice::Restart>(n); });
  // Both questions are asked before the notices are moved into `said` below.
  const bool closed = std::ranges::any_of(
      notices, [](const notice::Notice& n) { return std::holds_alternative<notice::EditorClosed>(n); });
  const bool described = std::ranges::any_of(notices, [](const notice::Notice& n) {
    const auto* rescan = std::get_if<notice::Rescan>(&n);
    return rescan != nullptr && (rescan->info || rescan->all);
  });
  // Refreshed before `edits.take`, which is handed the read-only parameters along with whether an
  // editor is open.
  if (described) owned.outputs = outputs(*owned.instance);
  std::vector<Heard> events;
  if (!notices.empty())
    events = owned.edits.take(said(*owned.instance, std::move(notices)), now, {owned.outputs, owned.editor});
  // What is shown is printed here, on the instance's own thread.
  for (Heard& h : events)
    if (auto* shown = std::get_if<heard::Shown>(&h))
      shown->text = owned.instance->param_value_to_text(shown->id, shown->value);
  if (auto end = owned.edits.expire(now)) events.push_back(std::move(*end));
  hear(owned.slot, std::move(events));
  return closed;
}

// Waiting changes are delivered before the pump, so what the plug-in reports in answer can go out
// in this same round.
std::vector<std::uint64_t> Pool::tick() {
  const auto now = Clock::now();
  std::vector<std::uint64_t> closed;
  for (Owned& o : owned_) {
    if (o.seat) {
      (void)o.seat->deliver_idle();
      if (auto failed = o.seat->take_start_failure()) {
        // The state goes along with the failure when the plug-in can still save it, and is none
        // otherwise.
        std::optional<std::vector<std::uint8_t>> state;
        if (auto saved = o.instance->save_state()) state = std::move(*saved);
        hear(o.slot, {heard::NotStarted{failed->message(), std::move(state)}});
      }
    }
    o.instance->pump();
    // Clearing the flag reports a closing once: a further notice is ignored until the flag is set
    // again by an opened editor.
    if (pass_on(o, now) && o.editor) {
      o.editor = false;
      closed.push_back(o.tag);
    }
  }
  return closed;
}

// Releases the entries that have no slot and are retired; one condition alone is not enough, as
// the mix worker may still use the insert of an unloaded plug-in. The others keep their order.
std::vector<std::uint64_t> Pool::release_gone() {
  std::vector<std::uint64_t> tags;
  std::vector<Owned> gone;
  std::vector<Owned> kept;
  kept.reserve(owned_.size());
  for (Owned& o : owned_) {
    if (!o.slot && o.retired) {
      tags.push_back(o.tag);
      gone.push_back(std::move(o));
    } else {
      kept.push_back(std::move(o));
    }
  }
  // The list is whole again before any plug-in is destroyed, so the releases below don't run with
  // half-moved entries in it.
  owned_ = std::move(kept);
  for (Owned& o : gone) {
    Owned released = std::move(o);
  }
  return tags;
}

// Closes the editor and takes the slot away at once, but the instance itself lives on until
// `retire` has been called for its tag. If that happened earlier, it is released here.
std::vector<std::uint64_t> Pool::forget(std::string_view slot) {
  for (Owned& o : owned_) {
    if (!o.slot || *o.slot != slot) continue;
    o.slot.reset();
    o.editor = false;
    o.instance->close_editor();
  }
  return release_gone();
}

std::vector<std::uint64_t> Pool::rename(std::string_view from, std::string_view to) {
  // Without this, forgetting `to` would unload the very instance that is to keep its slot.
  if (from == to) return {};
  std::vector<std::uint64_t> released = forget(to);
  for (Owned& o : owned_)
    if (o.slot && *o.slot == from) o.slot = std::string(to);
  return released;
}

// An unknown tag marks nothing. An instance that still has its slot is marked and stays until
// `forget`.
std::vector<std::uint64_t> Pool::retire(std::uint64_t tag) {
  if (Owned* o = by_tag(tag)) o->retired = true;
  return release_gone();
}

// Turns the instance into an `Arrival` and destroys it on this thread as `o` goes out of scope.
// `live` is its processor if the caller holds it; on failure it is handed back and the entry stays
// in the pool.
std::expected<Arrival, Pool::NotDeparted> Pool::depart(std::uint64_t tag, std::optional<Live> live) {
  auto at = std::ranges::find_if(owned_, [&](const Owned& o) { return o.tag == tag; });
  if (at == owned_.end())
    return std::unexpected(
        NotDeparted{Error(fmt::format("no plugin with tag {} here", tag)), std::move(live)});
  Owned o = take_out(static_cast<std::size_t>(at - owned_.begin()));
  // News the instance still holds is passed on now, as its notices do not travel with the replica.
  o.instance->pump();
  (void)pass_on(o, Clock::now());
  auto replica = o.instance->replica();
  if (!replica) {
    Error error(fmt::format("{}: it can't be made again on another thread: {}", slot_or_any(o.slot),
                            replica.error().message()));
    // Back in the list, though now at its end, so the instance goes on working on this thread.
    owned_.push_back(std::move(o));
    return std::unexpected(NotDeparted{std::move(error), std::move(live)});
  }
  Arrival a;
  a.replica = std::move(*replica);
  a.latency = o.instance->latency();
  live.reset();  // its processor belongs to this thread
  a.edits = std::move(o.edits);
  a.slot = o.slot;
  a.binary = o.binary;
  a.seat = std::move(o.seat);  // travels on, not emptied
  a.tag = o.tag;
  a.rate = o.rate;
  a.max_frames = o.max_frames;
  a.retired = o.retired;
  return a;
}

// Makes the instance again from its replica, with one retry here and one bounce. Say it starts
// with `retries` 0 and not bounced: two tries fail and the arrival is given back marked as
// bounced; two more fail at the pool it is sent to, which reports `Lost` and gives nothing back.
// The new processor is returned to the caller rather than seated here.
std::expected<Pool::Arrived, Pool::NotArrived> Pool::arrive(Arrival arrival) {
  auto make = [&]() -> Result<std::pair<std::unique_ptr<hh::PluginInstance>, Arrived>> {
    if (!remake_) return ovanti_base::fail("this thread makes no plugin again");
    // Passes a copy, so the replica is still there for the retry, the bounce or the state sent
    // with `Lost`.
    auto made = remake_(arrival.replica);
    if (!made) return ovanti_base::fail(made.error().message());
    std::unique_ptr<hh::PluginInstance> instance = std::move(*made);
    auto activated = instance->activate(arrival.rate, arrival.max_frames);
    if (!activated) return ovanti_base::fail(activated.error().message());
    std::unique_ptr<hh::AudioProcessor> processor = std::move(*activated);
    auto producer = instance->take_param_producer();
    if (!producer) return ovanti_base::fail("no parameter queue once active");
    // The 0 stands in until the number is drawn below, once the making has succeeded.
    Arrived arrived{Live(std::move(processor), 0), std::move(*producer)};
    return std::pair{std::move(instance), std::move(arrived)};
  };
  auto made = make();
  if (!made && arrival.retries == 0) {
    arrival.retries = 1;
    logger::warn(pool_target, "plugins: {}: did not load on this thread ({}): trying again",
                 slot_or_any(arrival.slot), made.error().to_string());
    // Blocks the pool's thread, so its other instances are not pumped meanwhile.
    std::this_thread::sleep_for(kRetryAfter);
    made = make();
  }
  if (!made) {
    if (arrival.bounced) {
      const auto state = arrival.replica.state;
      hear(arrival.slot, {heard::Lost{made.error().to_string(), state}});
      return std::unexpected(NotArrived{made.error(), std::nullopt});
    }
    arrival.bounced = true;
    // Lets the next pool have a retry of its own.
    arrival.retries = 0;
    return std::unexpected(NotArrived{made.error(), std::move(arrival)});
  }
  auto [instance, arrived] = std::move(*made);
  const std::uint32_t latency = instance->latency();
  // News only if it changed on the way: 256 before and 512 now is heard, 256 and 256 is not.
  if (latency != arrival.latency) hear(arrival.slot, {heard::Latency{latency}});
  Owned o;
  o.edits = std::move(arrival.edits);
  o.binary = arrival.binary;
  o.slot = arrival.slot;
  o.instance = std::move(instance);
  o.seat = std::move(arrival.seat);
  o.tag = arrival.tag;
  o.number = draw(tags_);
  o.rate = arrival.rate;
  o.max_frames = arrival.max_frames;
  o.outputs = outputs(*o.instance);
  // Carried over so that a later `forget` can release the instance without waiting for a second
  // `retire`.
  o.retired = arrival.retired;
  o.activated = true;
  // Must match the entry's number, as in `place`.
  arrived.live.number = o.number;
  owned_.push_back(std::move(o));
  return std::move(arrived);
}

}  // namespace zelmor::plugins
