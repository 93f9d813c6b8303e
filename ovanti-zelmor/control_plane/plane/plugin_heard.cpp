// What the router and the plug-ins report of the plug-in slots: parameters
// the live control engine moved, the printed values asked for on a thread
// of their own, and the plug-ins' news taken at each turn and applied item
// by item, a plug-in's own edits run as requests of its user's.
#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/plugins/plugins.hpp"

namespace zelmor::plane::parts {

struct PluginNews::Queue {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::vector<plugins::Heard>>> batches;
  // What this turn took, applied one item at a time (plane thread only).
  std::deque<std::pair<std::string, plugins::Heard>> taken;
};

plugins::Listener PluginNews::listen() {
  queue_ = std::make_shared<Queue>();
  return [queue = queue_](std::string_view slot, std::vector<plugins::Heard> heard) {
    std::lock_guard lock(queue->mutex);
    queue->batches.emplace_back(std::string(slot), std::move(heard));
  };
}

void PluginNews::take() {
  if (!queue_) return;
  std::vector<std::pair<std::string, std::vector<plugins::Heard>>> batches;
  {
    std::lock_guard lock(queue_->mutex);
    batches.swap(queue_->batches);
  }
  for (auto& [name, heard] : batches)
    for (plugins::Heard& item : heard) queue_->taken.emplace_back(name, std::move(item));
}

std::optional<std::pair<std::string, plugins::Heard>> PluginNews::next() {
  if (!queue_ || queue_->taken.empty()) return std::nullopt;
  auto item = std::move(queue_->taken.front());
  queue_->taken.pop_front();
  return item;
}

void PluginNews::begin(std::string slot) { edit_ = Edit{std::move(slot), std::nullopt, false}; }

void PluginNews::grabbed(std::uint32_t id) {
  if (edit_) edit_->param = id;
}

std::optional<bool> PluginNews::end(std::string_view slot) {
  if (!in_edit(slot)) return std::nullopt;
  const bool begun = edit_->begun;
  edit_.reset();
  return begun;
}

std::optional<std::optional<std::uint32_t>> PluginNews::open(std::string_view slot) {
  if (!in_edit(slot) || edit_->begun) return std::nullopt;
  edit_->begun = true;
  return edit_->param;
}

}  // namespace zelmor::plane::parts

namespace zelmor::plane {
namespace {
namespace zp = zelmor_api::plugins;
}  // namespace
}  // namespace zelmor::plane

namespace zelmor::plane {

// ---- what the router and the plug-ins report ----

// The router's report: parameters the live control engine moved, and the
// slots whose changes wait for room.
void Store::observe_plugin_params(const router::event::PluginParams& report) {
  bool changed = false;
  for (zp::PluginSlot& slot : plugins_.edit()) {
    const parts::Plugins::Run* run = plugins_.run(slot.name);
    const bool waiting =
        run != nullptr && std::ranges::find(report.waiting, run->key) != report.waiting.end();
    if (slot.params_waiting != waiting) slot.params_waiting = waiting, changed = true;
  }
  for (const router::ParamMove& move : report.heard) {
    zp::PluginSlot* slot = plugins_.of_key(move.slot);
    if (slot == nullptr) continue;
    auto p = std::ranges::find_if(slot->params, [&](const zp::PluginParam& x) { return x.id == move.id; });
    if (p == slot->params.end()) continue;
    p->value = std::clamp(p->normal(move.value), 0.0, 1.0);
    texts_.want({move.slot, move.id}, move.value);
    changed = true;
  }
  if (changed) (void)commit_touching(Touch::nothing);
  ask_texts();
}

void Store::ask_texts() {
  if (!texts_.ready()) return;
  const auto host = plugins_.host();
  if (!host) {
    texts_.drop();
    return;
  }
  struct Ask {
    std::uint64_t key;
    std::string slot;
    std::uint32_t id;
    double plain;
  };
  std::vector<Ask> asks;
  for (const auto& [at, plain] : texts_.take()) {
    const zp::PluginSlot* slot = plugins_.of_key(at.first);
    if (slot == nullptr) continue;
    asks.push_back(Ask{at.first, slot->name, at.second, plain});
  }
  if (asks.empty()) return;
  texts_.set_out(true);
  const std::uint64_t before = worker_.jobs_out();
  worker_.run_apart("plugin text", [host, asks = std::move(asks)]() -> Realiser::Answer {
    std::vector<parts::TextAnswer> answers;
    for (const Ask& a : asks)
      answers.push_back(parts::TextAnswer{a.key, a.id, host->text(a.slot, a.id, a.plain)});
    return [answers = std::move(answers)](Store& s) mutable {
      s.texts_.set_out(false);
      if (s.plugins_.put_texts(std::move(answers), s.texts_)) (void)s.commit_touching(Touch::nothing);
      s.ask_texts();
    };
  });
  // No thread to ask on: the asks are dropped rather than left out for ever.
  if (worker_.jobs_out() == before) texts_.set_out(false);
}

// The printed values answered, on the slots their keys still name.
bool parts::Plugins::put_texts(std::vector<TextAnswer> answers, const PluginTexts& texts) {
  bool changed = false;
  for (TextAnswer& a : answers) {
    // A newer value is asked for next: this text is already stale.
    if (texts.stale({a.key, a.id})) continue;
    zp::PluginSlot* slot = of_key(a.key);
    if (slot == nullptr) continue;
    auto p = std::ranges::find_if(slot->params, [&](const zp::PluginParam& x) { return x.id == a.id; });
    if (p == slot->params.end() || p->text == a.text) continue;
    p->text = std::move(a.text);
    changed = true;
  }
  return changed;
}

namespace {

// A value a slot's plug-in moved that is nobody's edit, as the state shows it.
void show_value(Sync& sync, parts::PluginNews& news, const std::string& slot, zp::PluginParam& param,
                double x, std::optional<std::string> text) {
  if (param.value == x && param.text == text) return;
  param.value = x;
  param.text = std::move(text);
  parts::plugin_value_to_sync(sync, slot, param.id, x);
  news.shown();
}

}  // namespace

bool Store::hear_next(parts::HeardNext& next) {
  auto taken = news_.next();
  if (!taken) {
    if (news_.settle_shown()) (void)commit_touching(Touch::nothing);
    return false;
  }
  auto& [name, item] = *taken;
  next = parts::HeardNext{name, {}, false};
  namespace h = plugins::heard;
  if (std::holds_alternative<h::Begin>(item)) {
    news_.begin(name);
    return true;
  }
  auto i = plugins_.index(name);
  if (!i) {
    if (std::holds_alternative<h::EditorClosed>(item)) (void)commit_touching(Touch::nothing);
    return true;
  }
  zp::PluginSlot& slot = plugins_.edit()[*i];
  const bool gesture_here = news_.in_edit(name);
  const std::uint32_t rate = plugins_.rate();
  if (const auto* touch = std::get_if<h::Touch>(&item)) {
    slot.touched = zp::Touched{touch->id, slot.touched ? slot.touched->n + 1 : 1};
    if (gesture_here) news_.grabbed(touch->id);
    (void)commit_touching(Touch::nothing);
  } else if (const auto* value = std::get_if<h::Value>(&item)) {
    // The plug-in's own move becomes an edit of its user's, run after the
    // store lets go.
    auto p = std::ranges::find_if(slot.params, [&](const zp::PluginParam& x) { return x.id == value->id; });
    if (p == slot.params.end()) return true;
    const double x = std::clamp(p->normal(value->value), 0.0, 1.0);
    if (std::abs(x - p->value) > 1e-9) next.sets.emplace_back(p->id, x);
  } else if (const auto* shown = std::get_if<h::Shown>(&item)) {
    auto p = std::ranges::find_if(slot.params, [&](const zp::PluginParam& x) { return x.id == shown->id; });
    if (p == slot.params.end()) return true;
    show_value(core_.edit_sync(), news_, name, *p, std::clamp(p->normal(shown->value), 0.0, 1.0),
               shown->text);
  } else if (auto* list = std::get_if<h::Params>(&item)) {
    const bool same_ids = std::ranges::equal(list->params, slot.params,
                                             [](const auto& a, const auto& b) { return a.id == b.id; });
    if (same_ids) {
      // Read again inside an edit of its user's, the values it moved are
      // that edit's; read again otherwise, they are only shown.
      for (std::size_t n = 0; n < slot.params.size(); ++n) {
        zp::PluginParam& param = slot.params[n];
        const double x = list->params[n].finite().value;
        if (!gesture_here || plugins_.output(name, param.id)) {
          show_value(core_.edit_sync(), news_, name, param, x, list->params[n].text);
          continue;
        }
        param.text = list->params[n].text;
        if (std::abs(x - param.value) > 1e-9) next.sets.emplace_back(param.id, x);
      }
    } else {
      slot.params = std::move(list->params);
      plugins_.to_sync(core_.edit_sync(), patches_.state());
    }
    (void)commit_touching(Touch::nothing);
  } else if (std::holds_alternative<h::End>(item)) {
    const std::optional<bool> ended = news_.end(name);
    if (!ended) return true;
    next.settle = true;
    next.end_gesture = *ended;
  } else if (const auto* latency = std::get_if<h::Latency>(&item)) {
    if (slot.latency_samples == latency->samples) return true;
    logger::info(logs::plugins, "plugins: {}'s latency is now {} samples", name, latency->samples);
    slot.latency_samples = latency->samples;
    slot.latency_ms = zp::latency_ms(latency->samples, rate);
    plugins_.to_sync(core_.edit_sync(), patches_.state());
    (void)commit_touching(Touch::sync);
  } else if (std::holds_alternative<h::Restart>(item)) {
    // Its state is read once the store is let go, then it loads again apart.
    next.restart = slot.status == zp::PluginStatus::ready && plugins_.run(name) != nullptr;
  } else if (std::holds_alternative<h::EditorClosed>(item)) {
    slot.editor = false;
    (void)commit_touching(Touch::nothing);
  } else if (std::holds_alternative<h::Lost>(item) || std::holds_alternative<h::NotStarted>(item)) {
    // One that plays on while it is given a state is lost as well.
    const bool plays = slot.status == zp::PluginStatus::ready ||
                       (slot.status == zp::PluginStatus::loading && plugins_.run(name) != nullptr);
    if (!plays) return true;
    const std::optional<std::vector<std::uint8_t>>* state = nullptr;
    if (const auto* lost = std::get_if<h::Lost>(&item)) {
      logger::warn(logs::plugins, "plugins: slot {} passes dry: its plugin couldn't load on either thread: {}",
                   name, lost->error);
      slot.error = "couldn't load on either thread: " + lost->error;
      state = &lost->state;
    } else {
      // The worker said so as it happened; the instance that cannot run goes.
      const auto& not_started = std::get<h::NotStarted>(item);
      slot.error = not_started.error;
      state = &not_started.state;
      if (auto host = plugins_.host()) host->unload(name);
    }
    slot.status = zp::PluginStatus::failed;
    slot.editor = false;
    // A state it was being given is the one a retry loads it with.
    const bool giving = plugins_.take_wanted(name).has_value();
    if (*state && !giving) plugins_.keep(name, **state);
    if (auto key = plugins_.drop_run(name)) senders_.to_router(router::command::Inlet{*key, std::nullopt});
    send_chains({});
    plugins_.to_sync(core_.edit_sync(), patches_.state());
    (void)commit_touching(Touch::sync);
  }
  return true;
}

std::optional<std::string> parts::PluginNews::gesture_label(const std::string& name, const Plugins& plugins) {
  const std::optional<std::optional<std::uint32_t>> grabbed = open(name);
  if (!grabbed) return std::nullopt;
  if (*grabbed) {
    auto i = plugins.index(name);
    if (i) {
      const auto& params = plugins.slots()[*i].params;
      auto p = std::ranges::find_if(
          params, [&](const zp::PluginParam& x) { return x.id == **grabbed; });
      if (p != params.end()) return name + " " + p->label;
    }
  }
  return fmt::format("{} in its editor", name);
}

// ---- a plug-in's own edits, as requests ----

void Exec::plugin_heard() {
  {
    auto held = lock();
    held->news().take();
  }
  for (;;) {
    parts::HeardNext next;
    {
      auto held = lock();
      if (!held->hear_next(next)) return;
    }
    for (const auto& [id, value] : next.sets) editor_set(next.slot, id, value);
    // Read before the gesture closes, so that its entry holds the state the
    // editor left.
    if (next.settle) settle_states(next.slot, true);
    if (next.restart) {
      settle_states(next.slot, false);
      lock()->restart_slot(next.slot);
    }
    if (next.end_gesture)
      (void)execute(ZelmorRequest(zelmor_api::ZelmorApiGestureEndParams{true}), Author::gui);
  }
}

void Exec::settle_states(std::optional<std::string> slot, bool after_editor) {
  std::vector<parts::StateRead> reads;
  {
    auto held = lock();
    reads = held->plugins().state_reads(slot);
  }
  for (parts::StateRead& read : reads) read.bytes = read.host->save_state(read.slot);
  if (reads.empty()) return;
  auto held = lock();
  for (parts::StateRead& read : reads) held->plugins().settle(std::move(read), after_editor);
}

void Exec::editor_set(const std::string& slot, std::uint32_t param, double value) {
  std::optional<std::string> label;
  {
    auto held = lock();
    label = held->news().gesture_label(slot, held->plugins());
  }
  if (label)
    (void)execute(ZelmorRequest(zelmor_api::ZelmorApiGestureBeginParams{std::move(*label)}), Author::gui);
  {
    auto held = lock();
    held->plugins().set_from_editor(true);
  }
  auto done =
      execute(ZelmorRequest(zelmor_api::ZelmorApiPluginSetParamParams{slot, param, value}), Author::gui);
  {
    auto held = lock();
    held->plugins().set_from_editor(false);
  }
  if (!done)
    logger::warn(logs::plugins, "plugins: {}'s editor set parameter {}, which zelmor can't follow: {}", slot, param,
                 done.error().message);
}

}  // namespace zelmor::plane
