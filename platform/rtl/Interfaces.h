// Reference-counted interfaces in the class library's manner: an interface
// derives from IInterface (QueryInterface, _AddRef, _Release: the first
// three operations of every interface), an implementing object from
// TInterfacedObject, and holders use TInterfaceRef, which takes a
// reference when it is assigned and releases it when it goes or is reset.
// The object frees itself when its last reference is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

inline constexpr int32_t S_OK = 0;
inline constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);

class IInterface {
 public:
  // Stores a new reference to the interface named `iid` in `*obj` and
  // answers S_OK, or answers E_NOINTERFACE and stores nullptr.
  virtual int32_t QueryInterface(std::string_view iid, void** obj) = 0;
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

 protected:
  // Only _Release frees an object.
  virtual ~IInterface() = default;
};

// Counts references; the count starts at 0, the first holder takes one.
template <class... Interfaces>
class TInterfacedObject : public Interfaces... {
 public:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;

  int32_t _AddRef() override { return ++refs_; }
  int32_t _Release() override {
    const int32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  int32_t RefCount() const { return refs_.load(); }

 protected:
  ~TInterfacedObject() override = default;

 private:
  std::atomic<int32_t> refs_{0};
};

// An interface reference (an interface variable): holds one reference.
template <class T>
class TInterfaceRef {
 public:
  TInterfaceRef() = default;
  TInterfaceRef(T* p) : p_(p) {  // NOLINT: as an interface variable is assigned
    if (p_) p_->_AddRef();
  }
  TInterfaceRef(const TInterfaceRef& o) : TInterfaceRef(o.p_) {}
  TInterfaceRef(TInterfaceRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  TInterfaceRef& operator=(TInterfaceRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~TInterfaceRef() { Reset(); }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->_Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};
