// A latest-value mailbox from ordinary threads to one real-time reader: whole
// values (plans, feed lists) change hands by single atomic exchanges, and the
// reader never frees. The value it lets go is parked in `retired` until a
// non-real-time thread collects it.
//
//   auto [writer, reader, retired] = ovanti_rt::slot(Plan{});
//   writer.publish(new_plan);            // control thread
//   const Plan& p = reader.load();       // real-time thread, each cycle
//   retired.collect();                   // any ordinary thread, now and then
#pragma once

#include <atomic>
#include <memory>
#include <tuple>
#include <utility>

namespace ovanti_rt {

// What frees parked values off the real-time thread.
class Collect {
 public:
  virtual ~Collect() = default;
  // True when a parked value was freed.
  virtual bool collect() = 0;
};

template <typename T>
class Mailboxes {
 public:
  Mailboxes() = default;
  Mailboxes(const Mailboxes&) = delete;
  Mailboxes& operator=(const Mailboxes&) = delete;
  // The last handle frees whatever is still parked; by then no other thread can see the cells.
  ~Mailboxes() {
    delete pending_.load(std::memory_order_acquire);
    delete retired_.load(std::memory_order_acquire);
  }

 private:
  template <typename>
  friend class Writer;
  template <typename>
  friend class Reader;
  template <typename>
  friend class Retired;

  // pending: writer → reader. The writer's exchange releases the boxed value it
  // built; the reader's exchange acquires it, so the reader sees it whole. The
  // writer's exchange also acquires, because it may get back (and free) a value
  // an earlier publish built.
  std::atomic<T*> pending_{nullptr};
  // retired: reader → collector. The reader's store releases the value it has
  // finished reading; the collector's exchange acquires it before freeing, so
  // none of the reader's last reads can pass the free.
  std::atomic<T*> retired_{nullptr};
};

template <typename T>
class Writer {
 public:
  explicit Writer(std::shared_ptr<Mailboxes<T>> boxes) : boxes_(std::move(boxes)) {}

  // Allocates one box on this thread; a value the reader never took is freed here.
  void publish(T value) {
    T* fresh = new T(std::move(value));
    delete boxes_->pending_.exchange(fresh, std::memory_order_acq_rel);
  }

 private:
  std::shared_ptr<Mailboxes<T>> boxes_;
};

template <typename T>
class Reader {
 public:
  Reader(std::shared_ptr<Mailboxes<T>> boxes, std::unique_ptr<T> current)
      : boxes_(std::move(boxes)), current_(std::move(current)) {}

  // `carry(T& old, T& fresh)` moves per-item state from the value being let go
  // into the new one before it is used.
  // At most two atomic operations and no allocation or free. While the value
  // let go last time still waits to be collected, the reader keeps its
  // current one: the retired cell holds one value at most.
  template <typename Carry>
  const T& load_with(Carry&& carry) {
    // Acquire pairs with the collector's exchange: once the cell reads empty,
    // the collector is done with it and the reader may park a value there.
    if (boxes_->retired_.load(std::memory_order_acquire) != nullptr) return *current_;
    T* fresh = boxes_->pending_.exchange(nullptr, std::memory_order_acquire);
    if (fresh == nullptr) return *current_;
    std::forward<Carry>(carry)(*current_, *fresh);
    // Only the reader fills the retired cell, and it was empty above, so a plain store will do.
    boxes_->retired_.store(current_.release(), std::memory_order_release);
    current_.reset(fresh);
    return *current_;
  }
  const T& load() {
    return load_with([](T&, T&) {});
  }
  // The value of the last load, without looking for a new one.
  const T& current() const { return *current_; }

 private:
  std::shared_ptr<Mailboxes<T>> boxes_;
  std::unique_ptr<T> current_;
};

template <typename T>
class Retired final : public Collect {
 public:
  explicit Retired(std::shared_ptr<Mailboxes<T>> boxes) : boxes_(std::move(boxes)) {}
  Retired(const Retired&) = default;
  Retired(Retired&&) noexcept = default;

  bool collect() override {
    T* parked = boxes_->retired_.exchange(nullptr, std::memory_order_acq_rel);
    if (parked == nullptr) return false;
    delete parked;
    return true;
  }

 private:
  std::shared_ptr<Mailboxes<T>> boxes_;
};

template <typename T>
std::tuple<Writer<T>, Reader<T>, Retired<T>> slot(T initial) {
  auto boxes = std::make_shared<Mailboxes<T>>();
  return {Writer<T>(boxes), Reader<T>(boxes, std::make_unique<T>(std::move(initial))), Retired<T>(boxes)};
}

}  // namespace ovanti_rt
