/*
 * Runs the thread that serves the control plane. Its loop takes router events, page messages and
 * calls from a channel, applies them to the store through Exec, then sends the resulting patches
 * to the open pages and the patch sink. Page and event state has no lock of its own, because the
 * loop alone uses it until stop has joined the thread; the store is shared, so it is locked in
 * short holds that end before anything is broadcast. Slow requests leave for threads of their own,
 * and a page's answer comes back through the channel. Console starts a Plane with its web listener
 * and shuts both down.
 */
#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"

#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-zelmor/control_plane/console/endpoint.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/control_plane/plane/shim.hpp"
#include "zelmor-api/frames/seen_addr.hpp"
#include "zelmor-api/state/settings.hpp"

namespace zelmor::plane {
namespace {

// The cap the loop hands to the store's wait, so an idle plane still gets round to its tick and
// its levels.
constexpr auto kLongestSleep = std::chrono::milliseconds(100);
// Pages that asked for levels get them at most this often.
constexpr auto kLevelsEvery = std::chrono::milliseconds(100);

namespace protocol = console::protocol;
namespace client_msg = console::client_msg;

// One immutable string behind a shared pointer, so a broadcast queues the same text for many pages
// without copying it for each.
web::Text shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

// The thread is spawned last, because its loop reads the tap and the pages from its first turn and
// they must exist by then.
Plane::Plane(std::shared_ptr<Exec> exec, PlaneOptions options)
    : exec_(std::move(exec)), options_(std::move(options)) {
  // Every feed wakes the thread through its own channel, once per batch.
  auto wake = [channel = channel_, pending = wake_pending_] {
    // Only the feeder that turns the flag from false to true sends. Ten events that arrive before
    // the loop clears it cost one empty job, whose arrival alone ends the loop's wait on the
    // channel.
    if (!pending->exchange(true)) (void)channel->send(call::Job{[](Store&) {}});
  };
  tap_ = std::make_shared<router::Tap>(wake);
  pages_ = std::make_shared<console::Pages>(wake);
  osc_ = console::osc_endpoint(options_.osc_port);
  router::fix_epoch();
  thread_ = ovanti_base::threads::spawn(kPlaneThread, [this](std::stop_token stop) { loop(stop); });
}

Plane::~Plane() {
  stop();
}

// A second call returns at once, since a joined thread is no longer joinable; the destructor may
// therefore follow an explicit stop. What comes after the join relies on the loop having ended:
// settles_ and clients_ are cleared with no lock, and settle replies still held are dropped
// unanswered.
void Plane::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  channel_->close();
  thread_.join();
  tap_->close();
  pages_->close();
  settles_.clear();
  clients_.clear();
  // The files still due take each running plug-in's state as it is now,
  // read before the store is held.
  exec_->settle_states(std::nullopt, false);
  auto held = exec_->lock();
  // The last of the store's work: OSCQuery stops, the files still due are
  // written.
  held->unhost_oscquery();
  held->flush_all(Clock::now());
}

std::shared_ptr<ToApiThread> Plane::caller(Author author) const {
  return std::make_shared<ToApiThread>(channel_, author);
}

// Has a mutex of its own because the sink is called from the plane's thread. announce holds that
// mutex while the sink runs, so a sink must not call on_patches itself, and a slow one holds up
// the plane.
void Plane::on_patches(std::function<void(std::vector<StatePatch>)> sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

// A request that could not be built is handed back before anything runs. After a run, announce
// comes ahead of the error check, so whatever patches are pending go out on a refusal too, and
// before the caller gets its answer.
std::expected<nlohmann::json, ApiError> Plane::run(std::expected<ZelmorRequest, ApiError> request,
                                                   Author author) {
  if (!request) return std::unexpected(request.error());
  auto done = exec_->execute(std::move(*request), author);
  announce();
  if (!done) return std::unexpected(done.error());
  return std::move(*done).into_json();
}

namespace {

// A call that takes seconds (a latency measurement, a trial) answers from a
// thread of its own, so that the plane goes on meanwhile; one that waits on
// the plug-ins asks them from a thread of its own and runs on the plane
// once they answered. False when the request is neither.
template <class Done>
bool answered_apart(const std::shared_ptr<Exec>& exec, const std::shared_ptr<PlaneChannel>& channel,
                    const ZelmorRequest& request, Author author, Done done) {
  // Three outcomes: an error, answered further down; an empty value, which leads to the question
  // whether the plug-ins must be asked first; or work to run on a thread of its own.
  auto job = exec->apart(request);
  if (job && !*job) {
    std::optional<Exec::AskJob> asks;
    // A throw here is turned into the request's answer. The result is true, because done has been
    // used up and the caller must not answer again.
    try {
      asks = exec->asks(request);
    } catch (const std::exception& e) {
      done(std::unexpected(ApiError::failed(std::string(request.method()) + " failed: " + e.what())));
      return true;
    }
    // Here done is dropped without being called, so the caller has to run the request and answer
    // it.
    if (!asks) return false;
    // The request is copied in, since this outlives the call: it travels to the asking thread and
    // then back through the channel.
    auto asked = std::make_shared<call::Asked>(
        call::Asked{request, author, std::make_shared<AskedAnswer>(), std::move(done)});
    // Held by shared pointer, like asked, so that ask can be copied into the thread and still be
    // run from here when no thread starts.
    auto work = std::make_shared<Exec::AskJob>(std::move(*asks));
    // The answer in, the request runs in the plane's next turn. The work
    // may read states into the store: it keeps the store alive.
    const auto ask = [exec, channel, work, asked] {
      // A failure to ask is logged and the request goes on with the answer object as it was first
      // made; apply decides what to do with it.
      try {
        asked->answer->answer = (*work)();
      } catch (const std::exception& e) {
        logger::error(logs::plugins, "{}: asking the plugins failed: {}", asked->request.method(), e.what());
      }
      // send gives the message back when the channel does not take it. Its done is then called
      // from this thread, so the caller is not left waiting.
      if (auto back = channel->send(std::move(*asked)))
        std::get<call::Asked>(*back).done(std::unexpected(ApiError::failed(kStoppedMidCall)));
    };
    try {
      std::thread([ask] {
        ovanti_base::threads::set_name("zelmor plane asks");
        ask();
      }).detach();
    } catch (const std::system_error& e) {
      logger::warn(logs::plugins, "{}: no thread to ask the plugins on ({}): the plane asks them itself",
                   request.method(), e.code().message());
      // This blocks the plane while the plug-ins are asked, but the request itself still goes
      // through the channel and runs in a later turn.
      ask();
    }
    return true;
  }
  if (!job) {
    done(std::unexpected(job.error()));
    return true;
  }
  // Chooses the wording of the error below and nothing else.
  const bool trial = request.operation() == zelmor_api::Operation::VibeTry;
  // Shared between the thread and the catch below. Just one of them calls it: the catch runs only
  // if the thread never started.
  auto shared = std::make_shared<Done>(std::move(done));
  try {
    std::thread([work = std::move(**job), shared]() mutable {
      ovanti_base::threads::set_name("zelmor plane apart");
      (*shared)(work());
    }).detach();
  } catch (const std::system_error& e) {
    // Answered all the same: a caller left without an answer would wait on
    // it for ever.
    logger::error(logs::console, "console: cannot answer {} apart: {}", request.method(), e.code().message());
    (*shared)(std::unexpected(ApiError::failed(std::string(trial ? "cannot start a trial: " : "cannot start a ping: ") +
                                               e.code().message())));
  }
  // True on the failed start as well, since the error has already been sent as the answer.
  return true;
}

}  // namespace

// Runs on the plane's thread, one call at a time. Branches that may change the store end with
// announce, so that patches go out in the same turn.
void Plane::handle(PlaneCall call) {
  std::visit(
      [this](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, call::Call>) {
          // A method or parameters that do not parse skip the apart path and reach run, which
          // returns their error as the reply.
          auto request = ZelmorRequest::from_call(c.method, std::move(c.params));
          if (request) {
            // The reply moves behind a shared pointer because the callback may outlive this call.
            // If answered_apart returns false the callback was never used, so the reply is moved
            // back into c and answered below in the ordinary way.
            auto reply = std::make_shared<Reply<nlohmann::json>>(std::move(c.reply));
            if (answered_apart(exec_, channel_, *request, c.author,
                               [reply](std::expected<ZelmorResponse, ApiError> done) {
                                 if (!done) return std::move(*reply).send(std::unexpected(done.error()));
                                 std::move(*reply).send(std::move(*done).into_json());
                               }))
              return;
            c.reply = std::move(*reply);
          }
          std::move(c.reply).send(run(std::move(request), c.author));
        } else if constexpr (std::is_same_v<C, call::Typed>) {
          // The same loan of the reply as for a Call, but the answer stays typed instead of
          // becoming JSON.
          auto reply = std::make_shared<Reply<ZelmorResponse>>(std::move(c.reply));
          if (answered_apart(exec_, channel_, c.request, c.author,
                             [reply](std::expected<ZelmorResponse, ApiError> done) {
                               std::move(*reply).send(std::move(done));
                             }))
            return;
          c.reply = std::move(*reply);
          auto done = exec_->execute(std::move(c.request), c.author);
          announce();
          std::move(c.reply).send(std::move(done));
        } else if constexpr (std::is_same_v<C, call::Replay>) {
          auto done = exec_->replay(c.entries);
          announce();
          std::move(c.reply).send(std::move(done));
        } else if constexpr (std::is_same_v<C, call::Settle>) {
          // Not answered here: the loop keeps the reply until a turn finds the store's worker with
          // no jobs out.
          settles_.push_back(std::move(c.reply));
        } else if constexpr (std::is_same_v<C, call::Job>) {
          {
            // The hold ends with this block, because announce takes the lock itself.
            auto held = exec_->lock();
            c.run(held.store);
          }
          announce();
        } else if constexpr (std::is_same_v<C, call::Asked>) {
          // The second half of a request that waited on the plug-ins: its answer is handed to
          // apply with the request, and done reaches the original caller.
          auto done = exec_->apply(std::move(c.request), c.author, std::move(c.answer->answer));
          announce();
          c.done(std::move(done));
        } else if constexpr (std::is_same_v<C, call::Heard>) {
          logger::debug(logs::console, "plug-in news from {} is not taken in by this hub yet", c.name);
        }
      },
      call);
}

// ---- pages ----

// A page that stopped reading loses what does not fit; one that has gone
// (its close is on the way) loses nothing that counts.
void Plane::offer(Client& client, web::Text text) {
  if (client.out.offer(std::move(text)) == web::Outbox::Offer::full) tap_->add_drop();
}

void Plane::broadcast(const web::Text& text) {
  for (auto& [id, client] : clients_) offer(client, text);
}

// The page may have closed while its answer was being made; the text is then dropped without a
// word.
void Plane::reply(std::uint64_t id, web::Text text) {
  auto found = clients_.find(id);
  if (found != clients_.end()) offer(found->second, std::move(text));
}

std::vector<protocol::DestOut> Plane::dests(const Store& store) const {
  // The store's destinations as they are now (added, removed and renamed
  // ones included), then the devices announced to the router.
  std::vector<protocol::DestOut> out;
  for (const config::DestConfig& d : store.core().setup().dests) {
    const config::DestKind kind = d.kind_of();
    std::optional<std::string> follow;
    // Only a device has a follow value: one named in the router's follow set gives "music",
    // another device "td", and any other kind is left without.
    if (kind == config::DestKind::device)
      follow = store.core().sync().router.follow.contains(d.name) ? "music" : "td";
    out.push_back({d.name, std::string(config::name_of(kind)), std::move(follow)});
  }
  for (const std::string& device : devices_) out.push_back({device, "td", "td"});
  return out;
}

// Building the greeting also records its destinations in sent_dests_, the list announce compares
// against, so the same list is not sent again straight after.
web::Text Plane::hello() {
  protocol::Json value;
  {
    auto held = exec_->lock();
    const zelmor_api::state::HubState& state = held->patches().state();
    sent_dests_ = dests(held.store);
    value = protocol::hello_value(sent_dests_, state.signal_delay_ms, state.device_delay_ms, options_.sample_rate,
                                  osc_);
    if (auto record = held->takes().status())
      value["record"] = ovanti_serial::to_json(*record).value_or(nullptr);
    // The page says when its edits end with the hub.
    if (auto config = held->core().config_status())
      value["config"] = ovanti_serial::to_json(*config).value_or(nullptr);
  }
  return shared(protocol::text(value));
}

// Takes the pending patches under the lock and sends them after letting it go. Calling it with
// nothing pending is cheap, and the loop does so at the end of a turn to pick up changes that came
// from elsewhere, such as the store's tick.
void Plane::announce() {
  std::vector<StatePatch> patches;
  std::vector<protocol::DestOut> now;
  {
    auto held = exec_->lock();
    // Taken even when no page is open: the sink still wants them.
    patches = held->patches().take_pages();
    if (!clients_.empty() && !patches.empty()) now = dests(held.store);
  }
  if (!clients_.empty()) {
    for (const StatePatch& p : patches) broadcast(shared(protocol::state_patch(p.rev, p.changes)));
    // A full greeting already carries the destinations, so the separate list is sent only without
    // one, and only if it differs from what the pages last got.
    if (rehello_) {
      broadcast(hello());
    } else if (!patches.empty() && now != sent_dests_) {
      sent_dests_ = std::move(now);
      broadcast(shared(protocol::dests(sent_dests_)));
    }
  }
  rehello_ = false;
  if (!patches.empty()) {
    std::lock_guard lock(sink_mutex_);
    // The patches are moved out here, so this has to stay their last use.
    if (sink_) sink_(std::move(patches));
  }
}

// With levels last sent at 0 ms, a turn at 60 ms returns early and one at 100 ms sends. The time
// moves on only when some page wants levels, so the first page to ask after a quiet spell is
// served in that same turn.
void Plane::send_levels(Instant now) {
  if (levels_at_ && now - *levels_at_ < kLevelsEvery) return;
  if (std::ranges::none_of(clients_, [](const auto& c) { return c.second.levels; })) return;
  levels_at_ = now;
  // Encoded once, then shared by the pages that asked.
  web::Text text;
  {
    auto held = exec_->lock();
    text = shared(protocol::levels(held->levels()));
  }
  for (auto& [id, client] : clients_)
    if (client.levels) offer(client, text);
}

// Sends the router the whole count per address, not the change. Two pages on /a, one of them also
// on /b, give /a 2 and /b 1. It must run after a change to clients_ or to a page's watch set, or
// the router keeps the old counts.
void Plane::push_watch() {
  auto watched = std::make_shared<std::map<std::string, std::uint32_t>>();
  for (const auto& [id, client] : clients_) {
    for (const std::string& a : client.watch) ++(*watched)[a];
  }
  if (options_.router_tx) (void)options_.router_tx.send(router::command::Watch{std::move(watched)});
}

void Plane::handle_page(console::ClientMsg message) {
  if (auto* open = std::get_if<client_msg::Open>(&message)) {
    Client client;
    client.out = std::move(open->out);
    client.read_only = open->read_only;
    // Shadows the member on purpose: the client is not in clients_ yet, so its first texts go
    // straight to its own outbox. Greeting, state, destination status and seen addresses are
    // queued before it can get a broadcast.
    auto offer = [&](web::Text text) { this->offer(client, std::move(text)); };
    offer(hello());
    {
      protocol::Json state;
      {
        auto held = exec_->lock();
        state = ovanti_serial::to_json(held->patches().state()).value_or(protocol::Json());
      }
      offer(shared(protocol::state(state)));
    }
    if (last_dest_status_) offer(*last_dest_status_);
    if (!seen_.empty()) {
      // The full address list is encoded when a page first needs it and kept until a row changes
      // or goes, so several pages opening in a row share one text.
      if (!seen_full_) {
        std::vector<zelmor_api::frames::SeenAddr> list;
        list.reserve(seen_.size());
        for (const auto& [addr, row] : seen_) list.push_back(row);
        seen_full_ = shared(protocol::addrs(true, list));
      }
      offer(seen_full_);
    }
    clients_.insert_or_assign(open->id, std::move(client));
    tap_->set_pages(clients_.size());
    if (clients_.size() == 1) push_watch();
  } else if (auto* closed = std::get_if<client_msg::Closed>(&message)) {
    auto found = clients_.find(closed->id);
    // Read before the erase, which destroys the client. Closing a page that watched nothing leaves
    // the counts as they were, so the router hears of it only when it was the last page.
    const bool watched = found != clients_.end() && !found->second.watch.empty();
    if (found != clients_.end()) clients_.erase(found);
    tap_->set_pages(clients_.size());
    if (watched || clients_.empty()) push_watch();
  } else {
    auto& text = std::get<client_msg::Text>(message);
    page_text(text.id, text.text);
  }
}

// Tries the text as a call first. Only when it is readable but not a call is it parsed again as a
// page command. Calls get a result back, while a malformed command is just logged.
void Plane::page_text(std::uint64_t id, const std::string& text) {
  auto found = clients_.find(id);
  const bool read_only = found != clients_.end() && found->second.read_only;
  auto read = protocol::parse_call(text);
  if (auto* unreadable = std::get_if<protocol::Unreadable>(&read)) {
    // No message at all: the sender hears why, as for a call it could not
    // make, whatever it meant to send.
    logger::warn(logs::console, "console: bad message from page {}: {}", id, unreadable->error);
    // The id is null because none could be read from the text.
    reply(id, shared(protocol::result(nullptr, std::unexpected(ApiError::invalid_params(unreadable->error)))));
    return;
  }
  if (auto* bad = std::get_if<std::string>(&read)) {
    reply(id, shared(protocol::result(nullptr, std::unexpected(ApiError::invalid_params(*bad)))));
    return;
  }
  if (auto* c = std::get_if<protocol::Call>(&read)) {
    if (read_only) {
      logger::warn(logs::console, "console: read-only page {} sent a call; refused: {}", id, c->method);
      reply(id, shared(protocol::result(c->id,
                                        std::unexpected(ApiError::failed("this connection is read-only")))));
      return;
    }
    auto request = ZelmorRequest::from_call(c->method, std::move(c->params));
    if (request) {
      // The answer comes back to this thread, which alone writes to pages.
      auto done = [this, id, call_id = c->id, channel = channel_](std::expected<ZelmorResponse, ApiError> got) {
        // A placeholder, which both branches below replace.
        std::expected<nlohmann::json, ApiError> json = std::unexpected(ApiError::failed(""));
        if (got)
          json = std::move(*got).into_json();
        else
          json = std::unexpected(got.error());
        auto text = std::make_shared<web::Text>(shared(protocol::result(call_id, std::move(json))));
        channel->send(call::Job{[this, id, text](Store&) { reply(id, *text); }});
      };
      if (answered_apart(exec_, channel_, *request, c->author, std::move(done))) return;
    }
    // Also the way out for a request that failed to parse: run turns it into an error result under
    // the call's own id.
    reply(id, shared(protocol::result(c->id, run(std::move(request), c->author))));
    return;
  }
  auto request = protocol::parse_request(text);
  if (auto* bad = std::get_if<std::string>(&request)) {
    logger::warn(logs::console, "console: bad message from page {}: {}", id, *bad);
    return;
  }
  command(id, std::move(std::get<protocol::Command>(request)), text);
}

void Plane::command(std::uint64_t id, protocol::Command command, const std::string& text) {
  auto found = clients_.find(id);
  // Handled ahead of the read-only check, so a read-only page can still choose what it watches.
  if (auto* watch = std::get_if<protocol::command::Watch>(&command)) {
    if (found != clients_.end()) {
      // Replaces the earlier set instead of adding to it. An address listed twice collapses to one
      // entry, so a page counts once for each address in push_watch.
      found->second.watch = std::set<std::string>(watch->addresses.begin(), watch->addresses.end());
      found->second.levels = watch->levels;
    }
    push_watch();
    return;
  }
  if (found != clients_.end() && found->second.read_only) {
    logger::warn(logs::console, "console: read-only page {} sent a command; ignored: {}", id, text);
    return;
  }
  shim::Translation translated = shim::translate(std::move(command));
  if (auto* save = std::get_if<shim::Saved>(&translated)) {
    auto done = exec_->execute(std::move(save->request), Author::ws);
    if (!done) {
      logger::warn(logs::console, "console: save failed: {}", done.error().message);
      reply(id, shared(protocol::saved_error(done.error().message)));
    } else {
      auto json = std::move(*done).into_json();
      std::string path;
      // The path is checked step by step; if the answer holds no string under that key, the page
      // is told the save worked with an empty path.
      if (json && json->is_object() && json->contains("path") && (*json)["path"].is_string())
        path = (*json)["path"].get<std::string>();
      reply(id, shared(protocol::saved_ok(path)));
    }
    announce();
    return;
  }
  if (auto* list = std::get_if<shim::Requests>(&translated)) {
    // The requests run in order, and a refused one does not stop those after it.
    for (ZelmorRequest& request : list->requests) {
      // Copied out first, since the request is moved away before the log line needs its name.
      const std::string name(request.method());
      auto done = exec_->execute(std::move(request), Author::ws);
      if (!done) logger::info(logs::console, "console: {} refused: {}", name, done.error().message);
    }
    // Makes the next announce send a whole new greeting to the pages, not just a changed
    // destination list.
    if (list->touched) rehello_ = true;
    announce();
  }
}

// ---- the router's feed ----

void Plane::handle_event(router::Event event) {
  namespace ev = router::event;
  const bool pages = !clients_.empty();
  // The store keeps what the router reports of the world (announced devices,
  // reachability, solo, Link); the pages see it as it comes.
  try {
    // The store sees the event before the pages do, and a throw is caught here so that the pages
    // still get it. The hold ends with the block, because branches below lock again.
    auto held = exec_->lock();
    held->observe(event);
  } catch (const std::exception& e) {
    logger::error(logs::console, "the router's report failed: {}", e.what());
  }
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::Devices>) {
          // The event carries the full list, so devices_ is replaced, not merged. With no page
          // open nothing is sent; the next greeting builds the list afresh.
          devices_.clear();
          for (const auto& d : e.devices) devices_.push_back(d.name);
          if (pages) {
            {
              auto held = exec_->lock();
              sent_dests_ = dests(held.store);
            }
            broadcast(shared(protocol::dests(sent_dests_)));
          }
        } else if constexpr (std::is_same_v<E, ev::AudioLevels>) {
          if (pages) broadcast(shared(protocol::audio(e.ts, e.blocks)));
        } else if constexpr (std::is_same_v<E, ev::Midi>) {
          if (pages) broadcast(shared(protocol::midi(e.ts, e.addr, e.v, e.channel)));
        } else if constexpr (std::is_same_v<E, ev::Osc>) {
          // Encoded only when the first page that watches this address, or "*", is found; an event
          // nobody watches costs no encoding.
          web::Text text;
          for (auto& [id, client] : clients_) {
            if (!client.watch.contains("*") && !client.watch.contains(e.addr)) continue;
            if (!text) text = shared(protocol::osc(e.ts, e.addr, e.v, e.src, e.channel));
            offer(client, text);
          }
        } else if constexpr (std::is_same_v<E, ev::SeenAddrs>) {
          // Evictions go first, so an address both evicted and changed in one event ends up
          // present with its new row.
          for (const std::string& gone : e.evicted) seen_.erase(gone);
          for (const auto& row : e.changed) seen_[row.addr] = row;
          if (!e.evicted.empty() || !e.changed.empty()) seen_full_.reset();
          if (pages && !e.changed.empty()) broadcast(shared(protocol::addrs(false, e.changed)));
        } else if constexpr (std::is_same_v<E, ev::LinkState>) {
          if (pages) broadcast(shared(protocol::link(e.status, e.replay)));
        } else if constexpr (std::is_same_v<E, ev::DestStatus>) {
          if (pages) {
            last_dest_status_ = shared(protocol::dest_status(e.rows));
            broadcast(*last_dest_status_);
          }
        } else if constexpr (std::is_same_v<E, ev::SwitchVibe> || std::is_same_v<E, ev::SwitchRouting>) {
          // A press up to 40 ms after a bar line still takes that line.
          constexpr bool vibe = std::is_same_v<E, ev::SwitchVibe>;
          // Both kinds of event share this branch, and the event's type picks the store call. A
          // refusal can only be logged, as the event has nowhere to send a reply.
          auto held = exec_->lock();
          auto done = vibe ? held->switch_late(e.name, zelmor_api::layers::SwitchAt::next_bar, e.at_us, 40'000)
                           : held->routing_switch_late(e.name, zelmor_api::layers::SwitchAt::next_bar, e.at_us,
                                                       40'000);
          if (!done)
            logger::warn(logs::console, "controller: {} {} not switched to: {}", vibe ? "vibe" : "routing", e.name,
                         done.error().message);
        } else if constexpr (std::is_same_v<E, ev::SwitchLayer>) {
          namespace ly = zelmor_api::layers;
          std::optional<ly::Layer> layer;
          if (e.layer == "inputs") layer = ly::Layer::inputs;
          if (e.layer == "outputs") layer = ly::Layer::outputs;
          if (e.layer == "mappings") layer = ly::Layer::mappings;
          // Stays in place when the name matched none of the three layers above. Otherwise the
          // switch overwrites it, with nothing on success or with the store's message.
          std::optional<std::string> refused = "no such layer switches at once";
          if (layer) {
            auto held = exec_->lock();
            auto done = held->layer_switch(*layer, e.name, ly::SwitchAt::now, router::now_us());
            refused = done ? std::nullopt : std::optional(done.error().message);
          }
          if (refused) logger::warn(logs::console, "controller: {} {} not switched to: {}", e.layer, e.name, *refused);
        } else {
          // Plug-in parameters, solo and the live lists: kept by the store's
          // live edits once they land.
        }
      },
      event);
}

// One turn: work out how long to sleep, drain the feeds, take at most one call, tick the store,
// then announce. The sleep is worked out under the lock, but the waiting itself happens off it, so
// other threads can use the store meanwhile.
void Plane::loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::chrono::nanoseconds sleep;
    {
      auto held = exec_->lock();
      sleep = held->wait(Clock::now(), kLongestSleep);
    }
    // Cleared before the feeds are read: anything that comes after wakes the
    // next wait.
    wake_pending_->store(false);
    // Set when a feed had something. The channel is then only polled, so the tick and the
    // announcement for that work are not put off by a sleep.
    bool busy = false;
    try {
      while (auto e = tap_->take_control()) busy = true, handle_event(std::move(*e));
      while (auto m = pages_->try_recv()) busy = true, handle_page(std::move(*m));
      // Bounded, unlike the two loops above: under a steady stream of events the turn still gets
      // to the calls, the tick and the pages.
      for (std::size_t n = 0; n < router::Tap::kEvents; ++n) {
        auto e = tap_->take_event();
        if (!e) break;
        busy = true;
        handle_event(std::move(*e));
      }
      // The one place the loop sleeps. A second waiting call is taken in the next turn, after this
      // one's tick.
      if (auto call = channel_->recv_for(busy ? std::chrono::nanoseconds(0) : sleep))
        handle(std::move(*call));
      exec_->plugin_heard();
      {
        auto held = exec_->lock();
        held->tick(Clock::now());
        // Checked after the tick and in the same hold, so jobs the tick itself hands out are
        // counted before a settle is answered.
        if (!settles_.empty() && held->worker().jobs_out() == 0) {
          for (auto& settle : settles_) std::move(settle).send(std::monostate{});
          settles_.clear();
        }
      }
      announce();
      send_levels(Clock::now());
    } catch (const std::exception& e) {
      // One failing turn never ends the plane: its caller hears "mid-call".
      logger::error(logs::console, "plane: a turn failed: {}", e.what());
    }
  }
}

// ---- store jobs ----

bool StoreHandle::on_plane_thread() {
  // Goes by the thread's name, so the plane's thread has to keep the name it was spawned with and
  // no other thread may take it.
  return ovanti_base::threads::name() == kPlaneThread;
}

// The writing runs on a thread of its own so that a store lock held elsewhere, or a slow disk,
// delays the exit by no more than the given time. Exec and the promise are shared with that
// thread, which may still be running after this returns.
void flush_before_exit(const std::shared_ptr<Exec>& exec, std::chrono::milliseconds longest) {
  auto done = std::make_shared<std::promise<void>>();
  auto flushed = done->get_future();
  try {
    std::thread([exec, done] {
      {
        auto held = exec->lock();
        held->unhost_oscquery();
        held->flush_all(Clock::now());
      }
      // Set once the store's lock has been let go, so a caller that sees it ready can take the
      // store at once.
      done->set_value();
    }).detach();
  } catch (const std::system_error&) {
    return;
  }
  if (flushed.wait_for(longest) != std::future_status::ready)
    logger::warn(logs::console, "plane: the setup files were still being written when the hub quit");
}

// ---- the console ----

Console::~Console() {
  // Calling release again after an explicit one does no harm: the flag is already set and the
  // plane's stop returns early.
  release();
}

void Console::on_screenshot(parts::ScreenshotHook hook) {
  auto shared = std::make_shared<const parts::ScreenshotHook>(std::move(hook));
  (void)handle().with_store([&shared](Store& store) { store.live().set_screenshot(std::move(shared)); });
}

zelmor_api::video::Wall Console::video_wall() const {
  auto wall = handle().with_store([](Store& store) { return store.videos().wall(); });
  // Only a store that is gone refuses; its wall would show nothing anyway.
  return wall ? std::move(*wall) : zelmor_api::video::Wall();
}

video_mixes::WindowReports Console::window_reports() const {
  auto reports = handle().with_store([](Store& store) { return store.shaders().window_reports(); });
  return reports ? std::move(*reports) : video_mixes::WindowReports();
}

std::move_only_function<void(video_mixes::Device)> Console::video_gpu_to() const {
  // The handle is captured by value, so the function handed out does not refer back to this
  // Console.
  return [into = handle()](video_mixes::Device device) mutable {
    auto shared = into.with_store([&device](Store& store) { store.share_window_device(std::move(device)); });
    if (!shared) logger::warn(logs::video, "video: the window's device was not handed over: {}", shared.error());
  };
}

// The flag must be set before the connection is made: the connection is there only to wake the
// accept thread, which would otherwise find the flag unset and go on accepting.
void Console::release() {
  stop_->store(true);
  // Null when constructing the Plane threw inside start_plane and the half-built Console is being
  // destroyed.
  if (plane_) plane_->stop();
  // The accept thread sees the stop flag after its next accept.
  if (auto woken = web::Stream::connect(addr_, std::chrono::milliseconds(100)); woken) woken->close();
}

zelmor_api::state::OscQueryState Console::host_oscquery(oscquery::OscQueryOptions options,
                                                        std::unique_ptr<oscquery::Advertiser> advertiser) {
  // Weak: the store holds the switch, which must not keep the store alive.
  oscquery::Gather gather = [calls = std::weak_ptr(plane_->channel()),
                             exec =
                                 std::weak_ptr(plane_->exec())]() -> ovanti_base::Result<oscquery::Gathered> {
    // Both are needed to reach the store. If either has gone, the query gets an error instead of
    // an answer.
    auto c = calls.lock();
    auto e = exec.lock();
    if (!c || !e) return ovanti_base::fail("the hub's control plane has stopped");
    auto got = StoreHandle(std::move(c), std::move(e)).with_store([](Store& store) {
      return oscquery::Gathered{store.services().seen_addrs(), store.list_actions().actions};
    });
    if (!got) return ovanti_base::fail(got.error());
    return std::move(*got);
  };
  auto host = std::make_unique<oscquery::OscQueryHost>(std::move(gather), plane_->pages(), plane_->tap(),
                                                       std::move(options), std::move(advertiser));
  auto hosted = handle().with_store([&host](Store& store) { return store.host_oscquery(std::move(host)); });
  // An empty state stands for a store that could no longer be reached.
  if (!hosted) return {};
  return *hosted;
}

// Blocks until the worker has no jobs out. It must not be called from the plane's thread, since
// the loop that answers it would be the one waiting.
void Console::settle() {
  auto [reply, answer] = slot<std::monostate>();
  // send hands the call back when the channel does not take it; no answer would come, so there is
  // nothing to wait for.
  if (plane_->channel()->send(call::Settle{std::move(reply)})) return;
  (void)detail::await(answer);
}

// The listener is bound before the Plane is built, so a port already in use fails early, with no
// thread started.
ovanti_base::Result<std::unique_ptr<Console>> start_plane(ConsoleOptions options,
                                                          std::shared_ptr<Exec> exec) {
  auto listener = web::Listener::bind(
      web::SockAddr{ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), options.console_port});
  if (!listener) return std::unexpected(listener.error());
  // Read back from the socket because port 0 lets the system choose; release needs the real port
  // to connect to.
  auto local = listener->local();
  if (!local) return std::unexpected(local.error());
  std::unique_ptr<Console> console(new Console());
  console->addr_ = *local;
  console->plane_ = std::make_unique<Plane>(std::move(exec), std::move(options.plane));
  try {
    // The thread is detached and may outlive the Console, so it owns the listener and shares the
    // pages and the stop flag.
    std::thread([listener = std::move(*listener), pages = console->plane_->pages(),
                 stop = console->stop_]() mutable {
      ovanti_base::threads::set_name("ovanti-zelmor console accept");
      console::server::accept_loop(std::move(listener), std::move(pages), std::move(stop));
    }).detach();
  } catch (const std::system_error& e) {
    // Returning here destroys the Console, whose release stops the plane started just above.
    return ovanti_base::fail(e.what());
  }
  logger::debug(logs::console, "console: http://{}", console->addr_.to_string());
  return console;
}

}  // namespace zelmor::plane
