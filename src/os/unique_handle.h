#pragma once

#include <cstdint>
#include <utility>

namespace os {

// Owns one native handle and closes it when the owner goes or takes another one. `Traits` names
// the value that means "none" (`kInvalid`) and how to close (`Close`, defined by each backend so
// that no system header reaches the portable interface). Move-only: exactly one owner closes.
template <typename Traits>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(std::intptr_t native) : native_(native) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : native_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  bool valid() const { return native_ != Traits::kInvalid; }
  std::intptr_t get() const { return native_; }
  // Gives up ownership without closing.
  std::intptr_t Release() { return std::exchange(native_, Traits::kInvalid); }
  // Closes what is held (if anything) and holds `native` instead.
  void Reset(std::intptr_t native = Traits::kInvalid) {
    if (valid()) Traits::Close(native_);
    native_ = native;
  }

 private:
  std::intptr_t native_ = Traits::kInvalid;
};

// A file or process HANDLE on Windows (INVALID_HANDLE_VALUE for none), a descriptor on Linux.
struct NativeHandleTraits {
  static constexpr std::intptr_t kInvalid = -1;
  static void Close(std::intptr_t native);  // CloseHandle / close
};
using NativeHandle = UniqueHandle<NativeHandleTraits>;

}  // namespace os
