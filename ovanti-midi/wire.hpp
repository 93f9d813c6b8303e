// Cutting a MIDI 1.0 byte stream into units: a whole message, one real-time
// byte, a stray data byte, or what is left of a message that another status
// byte interrupted. Every input port, output port and seed follower keeps one
// splitter per stream; a message may arrive over several chunks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ovanti_midi::wire {

// One unit: the bytes as they arrived (never empty; a running-status message
// has no status byte here) and, when the unit completes a message, that
// message with its status byte first.
struct Unit {
  std::span<const std::uint8_t> raw;
  std::span<const std::uint8_t> message;  // empty: no message
};

// How many data bytes follow a status byte (0 for the one-byte system
// messages; none for SysEx and real-time bytes, which the splitter takes
// apart).
std::uint8_t data_bytes(std::uint8_t status);

class Splitter {
 public:
  Splitter() { raw_.reserve(64); }

  // Takes the bytes in order and calls `sink(Unit)` for every unit that ends
  // among them, in stream order. SysEx (F0 to F7) makes no unit at all.
  template <typename Sink>
  void feed(std::span<const std::uint8_t> bytes, Sink&& sink) {
    for (const std::uint8_t b : bytes) step(b, sink);
  }

 private:
  enum class State : std::uint8_t { idle, collecting, sysex };

  template <typename Sink>
  void emit(std::size_t message_len, Sink& sink) {
    if (raw_.empty()) return;
    sink(Unit{std::span<const std::uint8_t>(raw_), std::span<const std::uint8_t>(msg_.data(), message_len)});
    raw_.clear();
  }

  template <typename Sink>
  void step(std::uint8_t b, Sink& sink) {
    if (b >= 0xF8) {
      // Real time: cuts the unit in two; the message it interrupted goes on.
      emit(0, sink);
      raw_.push_back(b);
      const std::array<std::uint8_t, 3> keep = msg_;
      msg_[0] = b;
      emit(1, sink);
      msg_ = keep;
      return;
    }
    if (b == 0xF0 || b == 0xF7) {
      state_ = State::idle;
      emit(0, sink);
      running_.reset();
      state_ = b == 0xF0 ? State::sysex : State::idle;
      return;
    }
    if (b >= 0x80) {
      state_ = State::idle;
      emit(0, sink);
      raw_.push_back(b);
      if (b < 0xF0) running_ = b;
      else running_.reset();
      msg_[0] = b;
      need_ = data_bytes(b);
      if (need_ == 0) {
        emit(1, sink);
        return;
      }
      status_ = b;
      count_ = 0;
      state_ = State::collecting;
      return;
    }
    switch (state_) {
      case State::sysex:
        return;
      case State::collecting:
        raw_.push_back(b);
        if (count_ < 2) msg_[1 + count_] = b;
        ++count_;
        if (count_ >= need_) {
          state_ = State::idle;
          emit(need_ + 1u, sink);
        }
        return;
      case State::idle:
        raw_.push_back(b);
        if (!running_) {
          emit(0, sink);
          return;
        }
        msg_[0] = *running_;
        status_ = *running_;
        need_ = data_bytes(status_);
        msg_[1] = b;
        count_ = 1;
        if (need_ == 1) emit(2, sink);
        else state_ = State::collecting;
        return;
    }
  }

  std::vector<std::uint8_t> raw_;
  State state_ = State::idle;
  std::uint8_t status_ = 0;
  std::uint8_t count_ = 0;
  std::uint8_t need_ = 0;
  std::optional<std::uint8_t> running_;
  std::array<std::uint8_t, 3> msg_{};
};

}  // namespace ovanti_midi::wire
