// What the mesh service's own sources share and nothing outside uses.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <semaphore>
#include <string_view>

#include "ovanti-base/text.hpp"

namespace zelmor::mesh::inner {

// Where the mesh service's log lines go.
inline constexpr std::string_view kTarget = "zelmor_hub::mesh";

// Mesh names, tickets and key texts are taken without the white space around them.
inline std::string_view trim(std::string_view text) {
  return ovanti_base::text::trim_white_space(text);
}

// The one answer a handle waits for from the mesh thread. The thread gives
// it without ever waiting; a sender let go unanswered (the thread ended, or
// the mesh it named is gone) gives nothing, which wakes the waiter at once.
template <class T>
struct ReplyBox {
  std::binary_semaphore ready{0};
  std::atomic<bool> given{false};
  std::optional<T> answer;  // written once, before `ready` is released
};

template <class T>
struct ReplySender {
  std::shared_ptr<ReplyBox<T>> box;
  explicit ReplySender(std::shared_ptr<ReplyBox<T>> to) : box(std::move(to)) {}
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  void give(std::optional<T> answer) {
    if (box->given.exchange(true, std::memory_order_acq_rel)) return;
    box->answer = std::move(answer);
    box->ready.release();
  }
  ~ReplySender() { give(std::nullopt); }
};

}  // namespace zelmor::mesh::inner
