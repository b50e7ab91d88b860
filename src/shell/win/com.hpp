#pragma once
// Small COM helpers for the WebView2 backend: an owning interface pointer, a reference-counted
// object base, and completion/event handlers made from callables. WRL would do this, but its
// helpers go through __uuidof, which MinGW cannot resolve for the SDK's interfaces; here every
// interface comes with the SDK header's own IID_ constant.
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace brindle::shell::win {

template <class T>
class Com {
public:
    Com() = default;
    // Takes a reference of its own.
    explicit Com(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    // Takes over a reference the caller owns.
    static Com adopt(T* p) {
        Com c;
        c.p_ = p;
        return c;
    }
    Com(const Com& o) : Com(o.p_) {}
    Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Com& operator=(Com o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Com() { reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held and hands out the slot.
    T** put() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    template <class U>
    Com<U> query(REFIID iid) const {
        Com<U> out;
        if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        return out;
    }

private:
    T* p_ = nullptr;
};

// An interface together with its IID, for ComObject and make_handler.
template <class I, const IID& Iid>
struct Iface {
    using type = I;
    static const IID& iid() { return Iid; }
};

// IUnknown for an object implementing the interfaces Faces (a list of Iface).
template <class First, class... Rest>
class ComObject : public First::type, public Rest::type... {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) *out = static_cast<IUnknown*>(static_cast<typename First::type*>(this));
        else if (IsEqualIID(iid, First::iid())) *out = static_cast<typename First::type*>(this);
        else (void)((IsEqualIID(iid, Rest::iid()) ? (*out = static_cast<typename Rest::type*>(this), true) : false) || ...);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

protected:
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};

template <class I, const IID& Iid, class Invoke = decltype(&I::Invoke)>
class Handler;

// A handler interface (one Invoke method) whose Invoke calls a function.
template <class I, const IID& Iid, class... Args>
class Handler<I, Iid, HRESULT (I::*)(Args...)> final : public ComObject<Iface<I, Iid>> {
public:
    explicit Handler(std::function<HRESULT(Args...)> f) : f_(std::move(f)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_(args...); }

private:
    std::function<HRESULT(Args...)> f_;
};

template <class I, const IID& Iid, class F>
Com<I> make_handler(F f) {
    return Com<I>::adopt(new Handler<I, Iid>(std::move(f)));
}

// make_handler<BRINDLE_COM(ICoreWebView2...Handler)>(...)
#define BRINDLE_COM(I) I, IID_##I

} // namespace brindle::shell::win
