/*
 * Owns one Win32 handle alone: a move hands it over and empties the source, and close() or the
 * destructor calls CloseHandle at most once.
 */
#pragma once
// An owned Win32 kernel handle, closed on destruction. INVALID_HANDLE_VALUE counts as none.

#include <windows.h>

#include <utility>

namespace brindle::platform::win {

class Handle {
public:
    Handle() = default;
    // INVALID_HANDLE_VALUE is stored as nullptr, so operator bool and close() test only one empty
    // value.
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            close();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    ~Handle() { close(); }
    HANDLE get() const { return h_; }
    // Gives up ownership without closing; the caller must close the result.
    HANDLE release() { return std::exchange(h_, nullptr); }
    explicit operator bool() const { return h_ != nullptr; }
    void close() {
        if (h_) CloseHandle(std::exchange(h_, nullptr));
    }

private:
    HANDLE h_ = nullptr;
};

} // namespace brindle::platform::win
