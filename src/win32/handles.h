#pragma once
// Move-only owners for Win32 handles, one per handle kind; the invalid value is part of the type.
// Copying is deleted so that no handle is ever closed twice.

#include <windows.h>

#include <utility>

namespace quarn::win32 {

template <typename Traits>
class UniqueHandle {
public:
    using handle_type = typename Traits::handle_type;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(handle_type h) noexcept : h_(h) {}
    UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    handle_type get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != Traits::invalid(); }
    handle_type release() noexcept { return std::exchange(h_, Traits::invalid()); }
    void reset(handle_type h = Traits::invalid()) noexcept {
        if (h_ != Traits::invalid()) Traits::close(h_);
        h_ = h;
    }

private:
    handle_type h_ = Traits::invalid();
};

// Kernel objects that use null as "no handle" (events, mutexes, threads, processes).
struct KernelHandleTraits {
    using handle_type = HANDLE;
    static HANDLE invalid() noexcept { return nullptr; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
using unique_handle = UniqueHandle<KernelHandleTraits>;

// File handles, whose "no handle" is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
    using handle_type = HANDLE;
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
using unique_hfile = UniqueHandle<FileHandleTraits>;

struct RegKeyTraits {
    using handle_type = HKEY;
    static HKEY invalid() noexcept { return nullptr; }
    static void close(HKEY h) noexcept { ::RegCloseKey(h); }
};
using unique_hkey = UniqueHandle<RegKeyTraits>;

// A window this thread created and destroys.
struct WindowTraits {
    using handle_type = HWND;
    static HWND invalid() noexcept { return nullptr; }
    static void close(HWND h) noexcept { ::DestroyWindow(h); }
};
using unique_hwnd = UniqueHandle<WindowTraits>;

// Fonts, brushes and other GDI objects.
struct GdiObjectTraits {
    using handle_type = HGDIOBJ;
    static HGDIOBJ invalid() noexcept { return nullptr; }
    static void close(HGDIOBJ h) noexcept { ::DeleteObject(h); }
};
using unique_gdi_object = UniqueHandle<GdiObjectTraits>;

// One reference to a COM object: the owner releases the reference it was handed (from
// CoCreateInstance or QueryInterface) exactly once, on every path out of the calling code.
template <typename Interface>
struct ComTraits {
    using handle_type = Interface*;
    static Interface* invalid() noexcept { return nullptr; }
    static void close(Interface* p) noexcept { p->Release(); }
};
template <typename Interface>
using unique_com = UniqueHandle<ComTraits<Interface>>;

}  // namespace quarn::win32
