// Holding plug-in objects by their reference counts, and the frame of the
// reference-counted objects the host hands to plug-ins.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "halvo-host/vst3/abi.hpp"

namespace halvo_host::vst3::com {

// One counted reference to a plug-in object; releases it when let go.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns.
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Takes a further reference.
  static Ref share(T* p) {
    if (p != nullptr) p->addRef();
    return adopt(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_ != nullptr) p_->addRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) p->release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const Ref& o) const { return p_ == o.p_; }

 private:
  T* p_ = nullptr;
};

// The object's `iid` interface, or an empty reference.
template <typename T>
Ref<T> query(abi::FUnknown* object, const abi::Uid& iid) {
  if (object == nullptr) return {};
  void* out = nullptr;
  if (object->queryInterface(iid.data(), &out) != abi::kResultOk || out == nullptr) return {};
  return Ref<T>::adopt(static_cast<T*>(out));
}

// A host object implementing one interface: it answers `queryInterface` for
// FUnknown and that interface only, and deletes itself with its last
// reference. Made with a count of 1, owned by the `Ref` it is adopted into.
template <typename Interface, const abi::Uid& Iid>
class Object : public Interface {
 public:
  abi::tresult queryInterface(const abi::TUID iid, void** obj) override {
    if (obj == nullptr) return abi::kInvalidArgument;
    if (abi::kFUnknownIid.matches(iid) || Iid.matches(iid)) {
      addRef();
      *obj = static_cast<Interface*>(this);
      return abi::kResultOk;
    }
    *obj = nullptr;
    return abi::kNoInterface;
  }
  std::uint32_t addRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t release() override {
    const std::uint32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  Object() = default;
  virtual ~Object() = default;

 private:
  std::atomic<std::uint32_t> count_{1};
};

// A new host object of type T, held by its one reference.
template <typename T, typename... Args>
Ref<T> make(Args&&... args) {
  return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace halvo_host::vst3::com
