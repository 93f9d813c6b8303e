// Lock cells shared between real-time threads and ordinary threads. A
// real-time thread only ever tries them (`grab(false)` or `try_lock`) and goes
// on without the update when they are busy; ordinary threads may wait.
//
// A guard released while its thread unwinds from an exception marks the cell
// failed: the value may be half-updated. `grab` hands such a cell out as it is,
// `lock` reports the mark so that the caller can decide.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace ovanti_rt::sync {

namespace detail {
// A plain flag: only a thread holding the cell's lock reads or writes it, so
// the lock's own acquire and release order it.
struct FailureMark {
  bool set = false;
};

// Remembers whether the taking thread was already unwinding, so that only an
// exception thrown while the guard is held marks the cell.
class Unwinding {
 public:
  Unwinding() : at_take_(std::uncaught_exceptions()) {}
  bool started_since() const { return std::uncaught_exceptions() > at_take_; }

 private:
  int at_take_;
};
}  // namespace detail

template <typename T>
class Mutex;

template <typename T>
class MutexGuard {
 public:
  MutexGuard(MutexGuard&& o) noexcept
      : cell_(std::exchange(o.cell_, nullptr)),
        unwinding_(o.unwinding_),
        failed_at_take_(o.failed_at_take_) {}
  MutexGuard& operator=(MutexGuard&&) = delete;
  ~MutexGuard() { release(); }

  T& operator*() const { return cell_->value_; }
  T* operator->() const { return &cell_->value_; }
  // Whether the cell was marked failed when this guard took it.
  bool failed() const { return failed_at_take_; }

 private:
  friend class Mutex<T>;
  MutexGuard(Mutex<T>* cell) : cell_(cell), failed_at_take_(cell->mark_.set) {}
  void release() {
    if (cell_ == nullptr) return;
    if (unwinding_.started_since()) cell_->mark_.set = true;
    cell_->lock_.unlock();
    cell_ = nullptr;
  }

  Mutex<T>* cell_;
  detail::Unwinding unwinding_;
  bool failed_at_take_ = false;
};

template <typename T>
class Mutex {
 public:
  // The cell is ready when built: glibc's mutex needs no first-use set-up, but
  // the one try-and-release keeps that promise wherever the lock would.
  Mutex() : Mutex(T{}) {}
  explicit Mutex(T value) : value_(std::move(value)) {
    if (lock_.try_lock()) lock_.unlock();
  }
  static Mutex ready(T value) { return Mutex(std::move(value)); }
  // A cell holds a lock, which cannot move; build it in place (or in a box).
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // `block` false is one try-lock and never waits: nullopt means busy.
  std::optional<MutexGuard<T>> grab(bool block) {
    if (block) {
      lock_.lock();
    } else if (!lock_.try_lock()) {
      return std::nullopt;
    }
    return MutexGuard<T>(this);
  }
  std::optional<MutexGuard<T>> try_lock() { return grab(false); }
  // Waits; the guard's `failed()` reports the failure mark.
  MutexGuard<T> lock() {
    lock_.lock();
    return MutexGuard<T>(this);
  }
  bool failed() {
    auto g = lock();
    return g.failed();
  }
  // Clears the failure mark once the caller has repaired the value.
  void clear_failed() {
    lock_.lock();
    mark_.set = false;
    lock_.unlock();
  }

 private:
  friend class MutexGuard<T>;
  std::mutex lock_;
  detail::FailureMark mark_;
  T value_;
};

template <typename T>
class RwLock;

template <typename T>
class ReadGuard {
 public:
  ReadGuard(ReadGuard&& o) noexcept
      : cell_(std::exchange(o.cell_, nullptr)), failed_at_take_(o.failed_at_take_) {}
  ReadGuard& operator=(ReadGuard&&) = delete;
  ~ReadGuard() {
    // Readers cannot have half-written the value, so unwinding does not mark it.
    if (cell_ != nullptr) cell_->lock_.unlock_shared();
  }
  const T& operator*() const { return cell_->value_; }
  const T* operator->() const { return &cell_->value_; }
  bool failed() const { return failed_at_take_; }

 private:
  friend class RwLock<T>;
  explicit ReadGuard(const RwLock<T>* cell)
      : cell_(cell), failed_at_take_(cell->failed_.load(std::memory_order_relaxed)) {}
  const RwLock<T>* cell_;
  bool failed_at_take_;
};

template <typename T>
class WriteGuard {
 public:
  WriteGuard(WriteGuard&& o) noexcept
      : cell_(std::exchange(o.cell_, nullptr)),
        unwinding_(o.unwinding_),
        failed_at_take_(o.failed_at_take_) {}
  WriteGuard& operator=(WriteGuard&&) = delete;
  ~WriteGuard() {
    if (cell_ == nullptr) return;
    if (unwinding_.started_since()) cell_->failed_.store(true, std::memory_order_relaxed);
    cell_->lock_.unlock();
  }
  T& operator*() const { return cell_->value_; }
  T* operator->() const { return &cell_->value_; }
  bool failed() const { return failed_at_take_; }

 private:
  friend class RwLock<T>;
  explicit WriteGuard(RwLock<T>* cell)
      : cell_(cell), failed_at_take_(cell->failed_.load(std::memory_order_relaxed)) {}
  RwLock<T>* cell_;
  detail::Unwinding unwinding_;
  bool failed_at_take_;
};

template <typename T>
class RwLock {
 public:
  RwLock() : RwLock(T{}) {}
  explicit RwLock(T value) : value_(std::move(value)) {
    if (lock_.try_lock()) lock_.unlock();
  }
  static RwLock ready(T value) { return RwLock(std::move(value)); }
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  std::optional<ReadGuard<T>> grab_read(bool block) const {
    if (block) {
      lock_.lock_shared();
    } else if (!lock_.try_lock_shared()) {
      return std::nullopt;
    }
    return ReadGuard<T>(this);
  }
  std::optional<WriteGuard<T>> grab_write(bool block) {
    if (block) {
      lock_.lock();
    } else if (!lock_.try_lock()) {
      return std::nullopt;
    }
    return WriteGuard<T>(this);
  }
  std::optional<ReadGuard<T>> try_read() const { return grab_read(false); }
  std::optional<WriteGuard<T>> try_write() { return grab_write(false); }
  ReadGuard<T> read() const { return *grab_read(true); }
  WriteGuard<T> write() { return *grab_write(true); }

 private:
  friend class ReadGuard<T>;
  friend class WriteGuard<T>;
  mutable std::shared_mutex lock_;
  // Atomic because shared readers read it concurrently; relaxed since the
  // lock's own acquire and release order it against the value.
  std::atomic<bool> failed_{false};
  T value_;
};

}  // namespace ovanti_rt::sync
