#include "ovanti-zelmor/midi/pad/engine.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zelmor::pad {

Engine::Engine(std::string_view name, const config::PadConfig& config, std::uint64_t clock_ms)
    : prefix_(fmt::format("/zelmor/local/pad/{}/", name)),
      refresh_(std::max<std::uint64_t>(config.refresh_ms, 1)),
      next_refresh_(clock_ms + refresh_),
      press_on_(config.press_on),
      press_off_(config.press_off) {}

Message Engine::message(std::string_view control, float value) const {
  return Message(prefix_ + std::string(control)).arg(value);
}

void Engine::apply(const Notice& notice, std::vector<Message>& out) {
  if (std::holds_alternative<Reading>(notice)) {
    if (active_++ == 0) out.push_back(message("active", 1.0f));
  } else if (std::holds_alternative<Stopped>(notice)) {
    if (active_ > 0 && --active_ == 0) out.push_back(message("active", 0.0f));
  } else if (const auto* s = std::get_if<Stick>(&notice)) {
    const float v = std::clamp(s->value, -1.0f, 1.0f);
    if (s->index >= sticks_.size() || v == sticks_[s->index]) return;
    sticks_[s->index] = v;
    out.push_back(message(kSticks[s->index], v));
    out.push_back(message(fmt::format("n/{}", kSticks[s->index]), (v + 1) / 2));
  } else if (const auto* t = std::get_if<Trigger>(&notice)) {
    if (t->index >= triggers_.size()) return;
    const float c = std::clamp(t->value, 0.0f, 1.0f);
    if (c != triggers_[t->index]) {
      triggers_[t->index] = c;
      out.push_back(message(kTriggers[t->index], c));
    }
    bool& armed = armed_[t->index];
    if (armed && c >= press_on_) {
      armed = false;
      out.push_back(message(fmt::format("{}/press", kTriggers[t->index]), 1.0f));
    } else if (!armed && c <= press_off_) {
      armed = true;
    }
  } else if (const auto* b = std::get_if<ButtonHeld>(&notice)) {
    if (b->index >= buttons_.size() || b->held == buttons_[b->index]) return;
    buttons_[b->index] = b->held;
    out.push_back(message(kButtons[b->index], b->held ? 1.0f : 0.0f));
    if (b->held) out.push_back(message(fmt::format("{}/press", kButtons[b->index]), 1.0f));
  }
}

void Engine::tick(std::uint64_t clock_ms, std::vector<Message>& out) {
  if (clock_ms < next_refresh_) return;
  next_refresh_ = clock_ms + refresh_;
  if (active_ == 0) {
    out.push_back(message("active", 0.0f));
    return;
  }
  out.push_back(message("active", 1.0f));
  for (std::size_t i = 0; i < sticks_.size(); ++i) {
    out.push_back(message(kSticks[i], sticks_[i]));
    out.push_back(message(fmt::format("n/{}", kSticks[i]), (sticks_[i] + 1) / 2));
  }
  for (std::size_t i = 0; i < triggers_.size(); ++i) out.push_back(message(kTriggers[i], triggers_[i]));
  for (std::size_t i = 0; i < buttons_.size(); ++i) out.push_back(message(kButtons[i], buttons_[i] ? 1.0f : 0.0f));
}

// ---- Pads --------------------------------------------------------------------

void Pads::apply(std::uint64_t id, std::string_view name, const Notice& notice, std::optional<std::uint64_t> host_ns,
                 std::uint64_t clock_ms, const shared_io::Sender& sender) {
  auto it = std::find_if(engines_.begin(), engines_.end(), [&](const Entry& e) { return e.id == id; });
  if (it == engines_.end()) {
    if (!std::holds_alternative<Reading>(notice)) return;
    engines_.push_back(Entry{id, std::make_shared<const std::string>(name), Engine(name, config_, clock_ms)});
    it = std::prev(engines_.end());
  }
  out_.clear();
  it->engine.apply(notice, out_);
  for (Message& m : out_) sender.send(shared_io::Stamped{host_ns, std::move(m), it->name});
  if (std::holds_alternative<Stopped>(notice)) engines_.erase(it);
}

bool Pads::tick(std::uint64_t clock_ms, const shared_io::Sender& sender) {
  bool open = true;
  for (Entry& e : engines_) {
    out_.clear();
    e.engine.tick(clock_ms, out_);
    for (Message& m : out_) {
      if (sender.send(shared_io::Stamped{std::nullopt, std::move(m), nullptr}) == ovanti_rt::Sent::closed) open = false;
    }
  }
  return open && !sender.closed();
}

// ---- FakePad -----------------------------------------------------------------

std::vector<Notice> FakePad::tick() {
  std::vector<Notice> out;
  if (std::exchange(first_, false)) out.push_back(Reading{});
  for (std::size_t i = 0; i < sticks_.size(); ++i) {
    const auto d = static_cast<int>(draws_.draw() % 13) - 6;
    sticks_[i] = std::clamp(sticks_[i] + static_cast<float>(d) / 100.0f, -1.0f, 1.0f);
    out.push_back(Stick{i, sticks_[i]});
  }
  l2_ += 0.05f * direction_;
  if (l2_ >= 1.0f || l2_ <= 0.0f) {
    l2_ = std::clamp(l2_, 0.0f, 1.0f);
    direction_ = -direction_;
  }
  out.push_back(Trigger{0, l2_});
  draws_.draw();
  if (draws_.state() % 4 == 0) {
    bool released = false;
    if (!held_.empty()) {
      draws_.draw();
      if (draws_.state() % 2 == 0) {
        const std::size_t i = draws_.draw() % held_.size();
        out.push_back(ButtonHeld{held_[i], false});
        held_[i] = held_.back();
        held_.pop_back();
        released = true;
      }
    }
    if (!released) {
      const std::size_t b = draws_.draw() % kButtons.size();
      if (std::find(held_.begin(), held_.end(), b) == held_.end()) {
        held_.push_back(b);
        out.push_back(ButtonHeld{b, true});
      }
    }
  }
  return out;
}

}  // namespace zelmor::pad
