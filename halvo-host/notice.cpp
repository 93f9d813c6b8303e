#include "halvo-host/notice.hpp"

#include "halvo-host/log.hpp"

namespace halvo_host::notice {

namespace {
constexpr std::string_view kTarget = "halvo_host::notice";
}

bool Pending::push(const Notice& n) {
  if (list.size() >= kPendingCapacity) {
    ++dropped;
    return false;
  }
  list.push_back(n);
  return true;
}

std::vector<Notice> Pending::take() {
  if (dropped != 0) {
    log::write(log::Level::warn, kTarget, "{} plugin notices dropped: {} were waiting to be taken", dropped,
               kPendingCapacity);
    dropped = 0;
  }
  return std::exchange(list, {});
}

bool NoticeSender::push(const Notice& n) {
  if (producer_.push(n)) {
    dropped_->fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void NoticeReceiver::drain_into(Pending& pending) {
  while (auto n = consumer_.pop()) pending.push(*n);
  const std::uint64_t now = dropped_->load(std::memory_order_relaxed);
  if (now > reported_) {
    log::write(log::Level::warn, kTarget,
               "{} plugin notices dropped: the ring of {} filled between two pumps", now - reported_,
               kRingCapacity);
    reported_ = now;
  }
}

std::pair<NoticeSender, NoticeReceiver> ring(std::size_t capacity) {
  auto [producer, consumer] = ovanti_rt::spsc<Notice>(capacity);
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  return {NoticeSender(std::move(producer), dropped), NoticeReceiver(std::move(consumer), dropped)};
}

}  // namespace halvo_host::notice
