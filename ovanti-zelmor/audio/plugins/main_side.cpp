/*
 * Serves the plug-in instances that live on the main thread. The jobs `pump` and `tick` borrow the
 * one side kept in the cell, drain its queue in order and let its pool carry the commands out;
 * news for the worker goes back through `WorkerLink`. `tick` repeats while the pool holds
 * anything. Instances pass between the threads: `arrive` takes one in or bounces it, `send_back`
 * returns one, and `gone_` remembers the slots of the bounced ones, so that commands still coming
 * here for them are passed on.
 */
#include "ovanti-zelmor/audio/plugins/main_side.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "halvo-host/binary.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::plugins {

namespace {
constexpr std::string_view main_target = "zelmor::plugins";

// The cell lives on the main thread only; it is never destroyed at exit, so
// that no plug-in code runs while the program ends.
struct Cell {
  std::unique_ptr<OnMain> side;
  // True while a job works on the side. Code called by that job may run posted jobs in turn, and
  // those must find the side taken.
  bool borrowed = false;
};
Cell& cell() {
  static Cell* c = new Cell();
  return *c;
}

// Holds the cell for one job.
class Borrow {
 public:
  // A flag, not a count: an inner borrow would clear it too early, so `borrowed` must be looked at
  // before one is made.
  Borrow() { cell().borrowed = true; }
  ~Borrow() { cell().borrowed = false; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
};

}  // namespace

bool WorkerLink::send(Cmd command) {
  std::lock_guard lock(mutex_);
  return to_worker_ && to_worker_->send(std::move(command));
}

void WorkerLink::close() {
  // Declared before the lock and so destroyed after it: the sender goes once the mutex is free.
  std::optional<Sender<Cmd>> gone;
  std::lock_guard lock(mutex_);
  gone.swap(to_worker_);
}

OnMain::OnMain(std::shared_ptr<WorkerLink> to_worker, Receiver<Cmd> commands, InProcessList in_process,
               TagCounter tags, Remake remake, OpenEditor open_editor)
    : worker_(std::move(to_worker)),
      commands_(std::move(commands)),
      pool_(std::move(in_process), std::move(tags), std::move(remake)),
      open_editor_(std::move(open_editor)) {}

OnMain::~OnMain() {
  // Done in the body, while the link, the queue and the other members still exist.
  pool_.clear();
}

void OnMain::to_worker(Cmd command) {
  (void)worker_->send(std::move(command));
}

void OnMain::drain() {
  std::optional<Cmd> command;
  while (commands_.try_recv(command) == Got::item) {
    Cmd c = std::move(*command);
    command.reset();
    handle(std::move(c));
  }
}

// True for a slot whose instance failed to load here and went to the worker. The entry lasts until
// that tag arrives here again, the slot is unloaded or another slot is renamed to its name.
bool OnMain::is_gone(std::string_view slot) const {
  return std::ranges::any_of(gone_, [&](const auto& g) { return g.second == slot; });
}

void OnMain::gone_all(const std::vector<std::uint64_t>& tags) {
  for (std::uint64_t tag : tags) to_worker(cmd::Gone{tag});
}

void OnMain::tick() {
  // The worker gets the same message for these tags as for an editor closed by command.
  for (std::uint64_t tag : pool_.tick()) to_worker(cmd::Closed{tag});
}

void OnMain::arrive(cmd::Arrive c) {
  // Taken out first: the answer is given here, and an arrival that bounces must not carry the
  // reply along.
  std::optional<Sender<Result<void>>> reply = std::exchange(c.arrival.reply, std::nullopt);
  const std::uint64_t tag = c.arrival.tag;
  const std::optional<std::string> slot = c.arrival.slot;
  std::erase_if(gone_, [&](const auto& g) { return g.first == tag; });
  auto arrived = pool_.arrive(std::move(c.arrival));
  if (arrived) {
    // Sent before the editor is opened, so that a slow window does not hold back the processor and
    // its new producer.
    to_worker(cmd::Reseat{tag, std::move(arrived->producer), std::move(arrived->live)});
    if (reply) {
      Owned* o = pool_.by_tag(tag);
      (void)reply->send(o != nullptr ? main::editor(*o, open_editor_) : ovanti_base::fail("gone"));
    }
    return;
  }
  const ovanti_base::Error& error = arrived.error().error;
  // An arrival handed back can still be tried on the worker. Without one, neither thread could
  // load it, and its tag is reported gone below.
  if (arrived.error().arrival) {
    Arrival& back = *arrived.error().arrival;
    logger::warn(main_target, "plugins: {}: did not load on the main thread ({}): kept on the worker",
                 slot_or_any(back.slot), error.to_string());
    // Noted before `back` is moved away. An arrival without a slot needs no entry, since commands
    // are matched by slot name.
    if (back.slot) gone_.emplace_back(tag, *back.slot);
    if (reply)
      (void)reply->send(ovanti_base::fail(fmt::format("{}: couldn't open its editor's thread; kept on the worker: {}",
                                                      slot_or_any(slot), error.to_string())));
    to_worker(cmd::Arrive{std::move(back)});
    return;
  }
  logger::error(main_target, "plugins: a plugin sent back to the main thread did not load here either: {}",
                error.to_string());
  to_worker(cmd::Gone{tag});
  if (reply) (void)reply->send(std::unexpected(error.context("couldn't load on either thread")));
}

void OnMain::send_back(cmd::SendBack c) {
  // Its editor was opened again meanwhile: it stays.
  if (Owned* o = pool_.by_tag(c.tag); o != nullptr && o->editor) {
    to_worker(cmd::Reseat{c.tag, std::nullopt, std::move(c.live)});
    return;
  }
  auto departed = pool_.depart(c.tag, std::move(c.live));
  if (departed) {
    to_worker(cmd::Arrive{std::move(*departed)});
    return;
  }
  logger::warn(main_target, "plugins: {}", departed.error().error.to_string());
  // The failed departure hands the processor back. It came with the command, so it must return to
  // the worker or it would be lost to the slot.
  to_worker(cmd::Reseat{c.tag, std::nullopt, std::move(departed.error().live)});
}

void OnMain::handle(Cmd command) {
  const bool answered = std::holds_alternative<cmd::Params>(command) || std::holds_alternative<cmd::Text>(command) ||
                        std::holds_alternative<cmd::SaveState>(command) ||
                        std::holds_alternative<cmd::LoadState>(command);
  if (answered || std::holds_alternative<cmd::Editor>(command)) {
    // Relayed, not refused: the instance was handed to the worker under this slot. The five kinds
    // tested here all name a slot, which the dereference relies on.
    if (is_gone(*slot_of(command))) {
      to_worker(std::move(command));
      return;
    }
  }
  if (answered) {
    (void)pool_.answer(std::move(command));
    return;
  }
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::Unload>) {
          std::erase_if(gone_, [&](const auto& g) { return g.second == c.slot; });
          gone_all(pool_.forget(c.slot));
        } else if constexpr (std::is_same_v<C, cmd::Rename>) {
          // Entries under the new name go first. Done after the loop, this would also erase the
          // ones just renamed from `from` to `to`.
          std::erase_if(gone_, [&](const auto& g) { return g.second == c.to; });
          for (auto& g : gone_)
            if (g.second == c.from) g.second = c.to;
          gone_all(pool_.rename(c.from, c.to));
        } else if constexpr (std::is_same_v<C, cmd::Editor>) {
          Owned* o = pool_.by_slot(c.slot);
          if (o == nullptr) {
            (void)c.reply.send(ovanti_base::fail(no_slot(c.slot)));
          } else if (!c.open) {
            o->instance->close_editor();
            o->editor = false;
            to_worker(cmd::Closed{o->tag});
            (void)c.reply.send(Result<void>{});
          } else {
            (void)c.reply.send(main::editor(*o, open_editor_));
          }
        } else if constexpr (std::is_same_v<C, cmd::Listen>) {
          pool_.set_listener(c.listener);
        } else if constexpr (std::is_same_v<C, cmd::LoadOnMain>) {
          // Copied because the request is moved into the pool, and the name is needed again if the
          // caller has stopped waiting.
          const std::string slot = c.request.slot;
          auto placed = pool_.place(std::move(c.request), c.tag, std::move(c.seat));
          const bool was_placed = placed.has_value();
          // A load that failed gives its tag up at once, apart from the error the caller gets.
          if (!was_placed) to_worker(cmd::Gone{c.tag});
          // A caller that stopped waiting never gets the insert.
          if (!c.reply.send(std::move(placed)) && was_placed) {
            (void)pool_.forget(slot);
            gone_all(pool_.retire(c.tag));
          }
        } else if constexpr (std::is_same_v<C, cmd::Arrive>) {
          arrive(std::move(c));
        } else if constexpr (std::is_same_v<C, cmd::SendBack>) {
          send_back(std::move(c));
        } else if constexpr (std::is_same_v<C, cmd::Retired>) {
          gone_all(pool_.retire(c.tag));
        }
        // `Load`, `Transport`, `Reseat`, `Closed` and `Gone` are the worker's.
      },
      command);
}

namespace main {

Result<void> editor(Owned& owned, const OpenEditor& open_editor) {
  const std::filesystem::path binary = owned.instance->binary();
  const auto first = halvo_host::binary::first_thread(binary);
  // Only a warning: the editor is opened all the same. A binary with no first thread on record is
  // warned about too.
  if (!first || *first != std::this_thread::get_id())
    logger::warn(main_target,
                 "plugins: {} opens its editor on the main thread while its binary's first plugin lives "
                 "elsewhere: a JUCE editor's edits may not be heard",
                 binary.string());
  auto opened = open_editor(*owned.instance);
  if (!opened) {
    const auto& e = opened.error();
    return ovanti_base::fail(
        fmt::format("{}: {}", owned.slot ? *owned.slot : "plugin", e.text.empty() ? e.message() : e.text));
  }
  // Set only once the editor is open; `send_back` reads it to keep the instance on this thread.
  owned.editor = true;
  return {};
}

void adopt(std::unique_ptr<OnMain> side) {
  // The new side is in the cell before the old one is destroyed, so code run by that destruction
  // finds the new one.
  std::unique_ptr<OnMain> old = std::exchange(cell().side, std::move(side));
  old.reset();
  // Commands may have come before the side did.
  main_loop::post(pump);
}

void drop() {
  // Off the main thread, or while a job holds the side, the drop posts itself and tries again
  // later: destroying the side at once would pull it from under the running job.
  if (main_loop::is_main() && !cell().borrowed) {
    // Moved out first, so the cell is already empty while the instances are unloaded and a nested
    // `pump` or `tick` finds no side.
    std::unique_ptr<OnMain> gone = std::move(cell().side);
    return;
  }
  main_loop::post([] { drop(); });
}

namespace {
// Keeps a single chain of ticks: `pump` starts one only when none is scheduled, and it ends once
// the pool is empty. A later `pump` that finds instances starts it again.
void schedule_tick(OnMain& side) {
  side.tick_scheduled = !side.pool().empty();
  if (side.tick_scheduled) main_loop::post_after(OnMain::kTick, tick);
}
}  // namespace

void pump() {
  // With the side borrowed, the commands stay in the queue for a later drain.
  if (cell().borrowed || !cell().side) return;
  Borrow held;
  OnMain& side = *cell().side;
  side.drain();
  if (!side.tick_scheduled) schedule_tick(side);
}

void tick() {
  if (cell().borrowed) {
    // Posted again without touching `tick_scheduled`, which still stands for this chain.
    main_loop::post_after(OnMain::kTick, tick);
    return;
  }
  if (!cell().side) return;
  Borrow held;
  OnMain& side = *cell().side;
  // Drained before the look, so the pool is looked at with the waiting commands already carried
  // out.
  side.drain();
  side.tick();
  schedule_tick(side);
}

// Null also while a job holds the side, so a caller must read null as "not now" as well as "no
// side".
OnMain* current() {
  return cell().borrowed ? nullptr : cell().side.get();
}

}  // namespace main

}  // namespace zelmor::plugins
