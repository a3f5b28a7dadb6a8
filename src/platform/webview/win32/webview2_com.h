#pragma once
/// The two COM pieces the WebView2 adapter needs: `Com<T>`, an owning interface pointer, and
/// `Handler<I>`, our implementation of a one-method handler interface (completion handlers and
/// event handlers) around a function.
#include <atomic>
#include <functional>
#include <utility>

#include "platform/webview/win32/webview2_abi.h"

namespace qvl::webview2 {

/// Holds one reference: released when dropped or replaced.
template <class T>
class Com {
 public:
  Com() = default;
  /// Takes over a reference the caller already owns (an [out] pointer, a fresh handler).
  static Com adopt(T* p) {
    Com c;
    c.p_ = p;
    return c;
  }
  /// Adds a reference of its own (an input pointer that is to be kept).
  static Com share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Com& operator=(Com o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  /// For an [out] parameter: drops what was held and gives the slot to fill.
  T** put() {
    reset();
    return &p_;
  }
  /// Asks the object for another interface of its own; empty when it has none.
  template <class U>
  Com<U> query() const {
    Com<U> other;
    if (p_ && p_->QueryInterface(U::iid, reinterpret_cast<void**>(other.put())) != S_OK)
      other.reset();
    return other;
  }

 private:
  T* p_ = nullptr;
};

template <class Interface, class Invoke = decltype(&Interface::Invoke)>
class Handler;

/// Implements `Interface` (IUnknown + Invoke) by calling a function. It answers QueryInterface
/// for IUnknown and its own IID only, and deletes itself when its last reference goes.
template <class Interface, class Declaring, class... Args>
class Handler<Interface, HRESULT (QVL_WV2_CALL Declaring::*)(Args...)> final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  /// A new handler with one reference, owned by the returned pointer.
  static Com<Interface> make(Function fn) {
    return Com<Interface>::adopt(new Handler(std::move(fn)));
  }

  HRESULT QVL_WV2_CALL QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (same_iid(riid, IID_IUnknown) || same_iid(riid, Interface::iid)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG QVL_WV2_CALL AddRef() override { return ++refs_; }
  ULONG QVL_WV2_CALL Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QVL_WV2_CALL Invoke(Args... args) override {
    // The function may drop the last outside reference (a one-shot completion): stay alive
    // until it has returned.
    AddRef();
    HRESULT result = fn_ ? fn_(args...) : S_OK;
    Release();
    return result;
  }

 private:
  explicit Handler(Function fn) : fn_(std::move(fn)) {}
  ~Handler() = default;

  std::atomic<ULONG> refs_{1};
  Function fn_;
};

}  // namespace qvl::webview2
