// Ownership of the platform's handles: each kind is released by its own call,
// on every path.
#pragma once

#include <utility>

#include "platform/platform.h"

namespace lu {

enum class HandleKind { Object, Find, CryptHash, CryptProvider };

template <HandleKind Kind>
class ScopedHandle {
 public:
  // `none` is the value that means "no handle" for the call that produced it:
  // 0 for most, kInvalidHandle for CreateFileA and FindFirstFileA.
  ScopedHandle(Platform& os, Handle handle, Handle none = 0)
      : os_(&os), handle_(handle), none_(none) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept
      : os_(other.os_), handle_(std::exchange(other.handle_, other.none_)), none_(other.none_) {}
  ~ScopedHandle() { Close(); }

  Handle Get() const { return handle_; }
  bool Valid() const { return handle_ != none_; }
  // Hands the handle to the caller, who then owns it.
  Handle Release() { return std::exchange(handle_, none_); }
  // Takes ownership of `handle`, releasing the one held before.
  void Reset(Handle handle) {
    Close();
    handle_ = handle;
  }
  // The release call's result is not looked at.
  void Close() {
    if (!Valid())
      return;
    const Handle handle = Release();
    if constexpr (Kind == HandleKind::Object)
      os_->CloseHandle(handle);
    if constexpr (Kind == HandleKind::Find)
      os_->FindClose(handle);
    if constexpr (Kind == HandleKind::CryptHash)
      os_->CryptDestroyHash(handle);
    if constexpr (Kind == HandleKind::CryptProvider)
      os_->CryptReleaseContext(handle);
  }

 private:
  Platform* os_;
  Handle handle_;
  Handle none_;
};

using ScopedObject = ScopedHandle<HandleKind::Object>;
using ScopedFind = ScopedHandle<HandleKind::Find>;
using ScopedCryptHash = ScopedHandle<HandleKind::CryptHash>;
using ScopedCryptProvider = ScopedHandle<HandleKind::CryptProvider>;

// A file handle from CreateFileA, whose "none" is INVALID_HANDLE_VALUE.
inline ScopedObject ScopedFile(Platform& os, Handle handle) {
  return ScopedObject(os, handle, kInvalidHandle);
}

}  // namespace lu
