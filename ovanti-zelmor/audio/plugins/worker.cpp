#include "ovanti-zelmor/audio/plugins/worker.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-mix/link.hpp"
#include "ovanti-zelmor/audio/plugins/halvo.hpp"
#include "ovanti-zelmor/audio/plugins/main_side.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plugins {

namespace {
constexpr std::string_view worker_target = "zelmor::plugins";
constexpr const char* kNoEditors = "plugins run off the main thread in this hub: their editors can't open";

std::atomic<int> running{0};
}  // namespace

int workers_running() {
  return running.load(std::memory_order_acquire);
}

Worker::Worker(std::optional<Sender<Cmd>> main, InProcessList in_process, TagCounter tags, Remake remake,
               std::shared_ptr<ovanti_mix::AudioLink> link)
    : main_(std::move(main)),
      tags_(tags),
      pool_(std::move(in_process), std::move(tags), std::move(remake)),
      link_(std::move(link)) {}

Worker::~Worker() {
  // In this order: the instances, the records of those away, the main
  // side's queue, the audio engine.
  pool_.clear();
  away_.clear();
  main_.reset();
  link_.reset();
}

void Worker::run(Receiver<Cmd>& commands) {
  for (;;) {
    std::optional<Cmd> command;
    const auto wait = busy() ? std::chrono::nanoseconds(kBusyWake) : std::chrono::nanoseconds(kIdleWake);
    const Got got = commands.recv_for(wait, command);
    if (got == Got::disconnected) break;
    if (got == Got::item) handle(std::move(*command));
    tick();
  }
}

void Worker::to_main(Cmd command) {
  // Without a main side (or once it has gone) the command is dropped; the
  // main side handles what it is sent in its pump job.
  if (main_ && main_->send(std::move(command))) main_loop::post(main::pump);
}

Away* Worker::away_by_tag(std::uint64_t tag) {
  for (Away& a : away_) {
    if (a.tag == tag) return &a;
  }
  return nullptr;
}

std::optional<Cmd> Worker::forward(std::string_view slot, Cmd command) {
  auto at = std::ranges::find_if(away_, [&](const Away& a) { return a.slot && *a.slot == slot; });
  if (at == away_.end()) return command;
  if (at->moving == Moving::returning)
    at->held.push_back(std::move(command));
  else
    to_main(std::move(command));
  return std::nullopt;
}

void Worker::install(const std::shared_ptr<Seat>& seat, std::optional<Live> live,
                     std::optional<ParamProducer> producer) {
  // The processor it displaces is released here, on its own thread.
  std::optional<Live> previous = seat->install(std::move(live), transport_, std::move(producer));
  previous.reset();
}

void Worker::forget(std::string_view slot) {
  (void)pool_.forget(slot);
  forget_away(slot);
}

void Worker::rename(std::string_view from, std::string_view to) {
  if (from == to) return;
  forget(to);
  (void)pool_.rename(from, to);
  for (Away& a : away_) {
    if (!a.slot || *a.slot != from) continue;
    a.slot = std::string(to);
    to_main(cmd::Rename{std::string(from), std::string(to)});
  }
}

void Worker::forget_away(std::string_view slot) {
  auto at = std::ranges::find_if(away_, [&](const Away& a) { return a.slot && *a.slot == slot; });
  if (at == away_.end()) return;
  at->slot.reset();
  to_main(cmd::Unload{std::string(slot)});
}

void Worker::load(LoadRequest request, Sender<Result<Loaded>> reply) {
  const std::uint64_t tag = draw(tags_);
  auto seat = Seat::empty();
  if (transport_) seat->put_transport(*transport_);
  auto binary = pool_.binary_of(request.plugin.path);
  if (std::ranges::any_of(away_, [&](const Away& a) { return same_binary(a.binary, binary); })) {
    forget(request.slot);
    away_.push_back(Away{binary, request.slot, Moving::away, {}, seat, tag, false});
    to_main(cmd::LoadOnMain{std::move(reply), std::move(request), std::move(seat), tag});
    return;
  }
  // The slot's instance keeps its name until the new one is made: a load
  // that fails leaves the slot as it was, its plug-in still answering for it
  // (the pool's own instance of the slot is forgotten by a successful place).
  const std::string slot = request.slot;
  auto placed = pool_.place(std::move(request), tag, std::move(seat));
  const bool was_placed = placed.has_value();
  if (was_placed) forget_away(slot);
  // A caller that stopped waiting never gets the insert: it is released
  // here, and the load undone, so that nothing keeps the instance alive.
  if (!reply.send(std::move(placed)) && was_placed) {
    (void)pool_.forget(slot);
    (void)pool_.retire(tag);
  }
}

void Worker::move_to_main(std::string_view slot, Sender<Result<void>> reply) {
  Owned* asked = pool_.by_slot(slot);
  if (asked == nullptr) {
    (void)reply.send(ovanti_base::fail(no_slot(slot)));
    return;
  }
  const std::uint64_t asked_tag = asked->tag;
  const std::filesystem::path binary = asked->binary;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Seat>>> moving;
  for (const Owned& o : pool_.owned()) {
    if (same_binary(o.binary, binary)) moving.emplace_back(o.tag, o.seat);
  }
  std::vector<std::optional<Live>> lives;
  for (auto& [tag, seat] : moving) {
    if (!seat->settle())
      logger::warn(worker_target, "plugins: {}: a change sent while the audio stopped is lost to its move",
                   tag);
  }
  for (auto& [tag, seat] : moving) lives.push_back(seat->swap(std::nullopt));

  std::optional<Sender<Result<void>>> pending(std::move(reply));
  std::vector<Arrival> arrivals;
  for (std::size_t i = 0; i < moving.size(); ++i) {
    auto& [tag, seat] = moving[i];
    auto departed = pool_.depart(tag, std::move(lives[i]));
    if (!departed) {
      logger::warn(worker_target, "plugins: {}", departed.error().error.to_string());
      install(seat, std::move(departed.error().live), std::nullopt);
      if (tag == asked_tag && pending) {
        (void)pending->send(std::unexpected(departed.error().error));
        pending.reset();
      }
      continue;
    }
    if (tag == asked_tag && pending) {
      departed->reply = std::move(pending);
      pending.reset();
    }
    arrivals.push_back(std::move(*departed));
  }
  for (Arrival& a : arrivals) {
    away_.push_back(Away{a.binary, a.slot, Moving::sent, {}, a.seat, a.tag, a.retired});
    to_main(cmd::Arrive{std::move(a)});
  }
}

void Worker::arrive(Arrival arrival) {
  auto at = std::ranges::find_if(away_, [&](const Away& a) { return a.tag == arrival.tag; });
  if (at == away_.end()) return;  // nobody waits for it
  Away record = std::move(*at);
  if (at + 1 != away_.end()) *at = std::move(away_.back());
  away_.pop_back();
  std::vector<Cmd> held;
  if (record.moving == Moving::returning) held = std::move(record.held);
  arrival.slot = record.slot;
  if (record.retired) arrival.retired = true;
  if (!arrival.slot && arrival.retired) return;

  const std::shared_ptr<Seat> seat = arrival.seat;
  auto arrived = pool_.arrive(std::move(arrival));
  if (arrived) {
    install(seat, std::move(arrived->live), std::move(arrived->producer));
  } else if (arrived.error().arrival) {
    Arrival& back = *arrived.error().arrival;
    logger::warn(worker_target, "plugins: {}: did not load on the worker ({}): kept on the main thread",
                 slot_or_any(back.slot), arrived.error().error.to_string());
    away_.push_back(Away{back.binary, back.slot, Moving::away, {}, back.seat, back.tag, back.retired});
    to_main(cmd::Arrive{std::move(back)});
  } else {
    logger::error(worker_target, "plugins: a plugin sent back to the worker did not load here either: {}",
                  arrived.error().error.to_string());
  }
  for (Cmd& c : held) handle(std::move(c));
}

void Worker::handle(Cmd command) {
  if (std::holds_alternative<cmd::Params>(command) || std::holds_alternative<cmd::Text>(command) ||
      std::holds_alternative<cmd::SaveState>(command) || std::holds_alternative<cmd::LoadState>(command)) {
    const std::string slot = *slot_of(command);
    auto left = forward(slot, std::move(command));
    if (left) (void)pool_.answer(std::move(*left));
    return;
  }
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::Load>) {
          load(std::move(c.request), std::move(c.reply));
        } else if constexpr (std::is_same_v<C, cmd::Unload>) {
          forget(c.slot);
        } else if constexpr (std::is_same_v<C, cmd::Rename>) {
          rename(c.from, c.to);
        } else if constexpr (std::is_same_v<C, cmd::Transport>) {
          transport_ = c.state;
          for (const Owned& o : pool_.owned()) o.seat->put_transport(c.state);
          for (const Away& a : away_) a.seat->put_transport(c.state);
        } else if constexpr (std::is_same_v<C, cmd::Editor>) {
          if (std::ranges::any_of(away_, [&](const Away& a) { return a.slot && *a.slot == c.slot; })) {
            const std::string slot = c.slot;
            (void)forward(slot, std::move(command));
            return;
          }
          Owned* o = pool_.by_slot(c.slot);
          if (o == nullptr) {
            (void)c.reply.send(ovanti_base::fail(no_slot(c.slot)));
          } else if (!c.open) {
            o->instance->close_editor();
            (void)c.reply.send(Result<void>{});
          } else if (!main_) {
            (void)c.reply.send(ovanti_base::fail(kNoEditors));
          } else {
            move_to_main(c.slot, std::move(c.reply));
          }
        } else if constexpr (std::is_same_v<C, cmd::Listen>) {
          pool_.set_listener(c.listener);
          to_main(cmd::Listen{c.listener});
        } else if constexpr (std::is_same_v<C, cmd::Arrive>) {
          arrive(std::move(c.arrival));
        } else if constexpr (std::is_same_v<C, cmd::Reseat>) {
          Away* a = away_by_tag(c.tag);
          if (a == nullptr) return;
          a->moving = Moving::away;
          std::vector<Cmd> held = std::move(a->held);
          a->held.clear();
          install(a->seat, std::move(c.live), std::move(c.producer));
          for (Cmd& h : held) handle(std::move(h));
        } else if constexpr (std::is_same_v<C, cmd::Closed>) {
          Away* a = away_by_tag(c.tag);
          if (a == nullptr || a->moving != Moving::away) return;
          std::size_t count = 0;
          for (const Owned& o : pool_.owned()) count += same_binary(o.binary, a->binary) ? 1 : 0;
          for (const Away& other : away_) count += same_binary(other.binary, a->binary) ? 1 : 0;
          if (count != 1) return;
          a->moving = Moving::returning;
          a->held.clear();
          if (!a->seat->settle())
            logger::warn(worker_target,
                         "plugins: {}: a change sent while the audio stopped is lost to its move", c.tag);
          auto live = a->seat->swap(std::nullopt);
          to_main(cmd::SendBack{c.tag, std::move(live)});
        } else if constexpr (std::is_same_v<C, cmd::Gone>) {
          std::erase_if(away_, [&](const Away& a) { return a.tag == c.tag; });
        }
        // `LoadOnMain`, `SendBack` and `Retired` are the main side's.
      },
      command);
}

void Worker::tick() {
  (void)pool_.tick();
  if (!link_) return;
  for (ovanti_mix::InsertBox& insert : link_->take_let_go()) {
    const std::uint64_t tag = insert->tag();
    insert.reset();  // here, never on the mix worker
    if (pool_.by_tag(tag) != nullptr) {
      (void)pool_.retire(tag);
    } else if (Away* a = away_by_tag(tag)) {
      a->retired = true;
      to_main(cmd::Retired{tag});
    }
  }
}

Result<std::shared_ptr<HalvoHost>> spawn_remaking(std::shared_ptr<ovanti_mix::AudioLink> link,
                                                  bool main_thread, std::vector<InProcess> in_process,
                                                  OpenEditor open_editor, Remake remake) {
  auto [tx, rx] = channel<Cmd>();
  auto shared = std::make_shared<const std::vector<InProcess>>(in_process);
  auto tags = tag_counter();
  // With a main side, the worker sends to its queue, and a posted job makes
  // it on the main thread from what both sides share.
  std::optional<Sender<Cmd>> to_main;
  std::shared_ptr<WorkerLink> main_link;
  if (main_thread) {
    auto [main_tx, main_rx] = channel<Cmd>();
    to_main.emplace(std::move(main_tx));
    main_link = std::make_shared<WorkerLink>(tx);
    main_loop::post([main_link, main_rx = std::make_shared<Receiver<Cmd>>(std::move(main_rx)), shared, tags, remake,
                     open_editor = std::move(open_editor)]() mutable {
      main::adopt(std::make_unique<OnMain>(main_link, std::move(*main_rx), shared, tags, remake,
                                           std::move(open_editor)));
    });
  }
  // Inserts the mix worker lets go of wait for this thread, which owns
  // their instances.
  if (link) link->hold_let_go();
  running.fetch_add(1, std::memory_order_acq_rel);
  try {
    std::thread thread([rx = std::move(rx), to_main = std::move(to_main), shared, tags, remake = std::move(remake),
                        link]() mutable {
      ovanti_base::threads::set_name("ovanti-zelmor plugins");
      {
        Worker worker(std::move(to_main), std::move(shared), std::move(tags), std::move(remake), std::move(link));
        worker.run(rx);
      }
      running.fetch_sub(1, std::memory_order_acq_rel);
    });
    return std::make_shared<HalvoHost>(std::move(tx), std::move(in_process), main_thread, std::move(thread),
                                       std::move(main_link));
  } catch (const std::system_error& e) {
    if (main_link) main_link->close();
    running.fetch_sub(1, std::memory_order_acq_rel);
    return std::unexpected(ovanti_base::Error::system(e.code()));
  }
}

Result<std::shared_ptr<HalvoHost>> spawn_in(std::shared_ptr<ovanti_mix::AudioLink> link, bool main_thread,
                                            std::vector<InProcess> in_process) {
  return spawn_remaking(
      std::move(link), main_thread, std::move(in_process),
      [](halvo_host::host::PluginInstance& instance) { return instance.open_editor(); },
      [](halvo_host::replica::Replica replica) {
        return halvo_host::replica::Replica::load(std::move(replica));
      });
}

}  // namespace zelmor::plugins
