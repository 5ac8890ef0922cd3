/*
 * Measures the X session's idle time on Linux by loading libX11 and libXss with dlopen at run time
 * and resolving the few functions it calls with dlsym, so the program builds and starts without
 * them. The constructor runs Impl::Open once. Each failure in Open records a reason in the
 * unavailable text and returns at once, leaving the later pointers null. IdleSeconds checks that
 * text before it touches any pointer, then asks the screen-saver extension about the default root
 * window and turns its milliseconds into whole seconds. Unavailable hands back the same text.
 */
#include "tools/glxvsw/session_idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <cstdlib>
#include <dlfcn.h>

namespace glx {

// The few Xlib and libXss functions used, looked up in the libraries loaded at run time.
struct SessionIdleTime::Impl {
    using OpenDisplayFn = Display* (*)(const char*);
    using CloseDisplayFn = int (*)(Display*);
    using RootWindowFn = Window (*)(Display*);
    using FreeFn = int (*)(void*);
    using QueryExtensionFn = Bool (*)(Display*, int*, int*);
    using AllocInfoFn = XScreenSaverInfo* (*)();
    using QueryInfoFn = Status (*)(Display*, Drawable, XScreenSaverInfo*);

    // Library handles from dlopen. They are never closed, not even by the destructor.
    void* x11 = nullptr;
    void* xss = nullptr;
    Display* display = nullptr;
    // One info block, allocated once by libXss and refilled by every IdleSeconds call.
    XScreenSaverInfo* info = nullptr;
    CloseDisplayFn close_display = nullptr;
    RootWindowFn root_window = nullptr;
    FreeFn free = nullptr;
    QueryInfoFn query_info = nullptr;
    // Empty while every step of Open succeeded. Any text means at least one pointer above may
    // still be null.
    std::string unavailable;

    // Casts dlsym's result to the wanted function type. A name the library lacks comes back null,
    // and Open checks all seven lookups together.
    template <typename Fn>
    Fn Symbol(void* library, const char* name) {
        return reinterpret_cast<Fn>(dlsym(library, name));
    }

    void Open(const char* display_name) {
        // An explicit name wins over the environment. The tests pass "" to force the no-display
        // case even where DISPLAY is set.
        const char* name = display_name ? display_name : std::getenv("DISPLAY");
        if (!name || !*name) {
            unavailable = "there is no X display (DISPLAY is not set)";
            return;
        }
        x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xss = dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
        // Both libraries must load. When libX11 is missing the message names it, even if libXss
        // failed as well.
        if (!x11 || !xss) {
            unavailable = std::string("the X screen-saver library cannot be loaded (") +
                          (x11 ? "libXss.so.1" : "libX11.so.6") + ")";
            return;
        }
        const auto open_display = Symbol<OpenDisplayFn>(x11, "XOpenDisplay");
        close_display = Symbol<CloseDisplayFn>(x11, "XCloseDisplay");
        root_window = Symbol<RootWindowFn>(x11, "XDefaultRootWindow");
        free = Symbol<FreeFn>(x11, "XFree");
        const auto query_extension = Symbol<QueryExtensionFn>(xss, "XScreenSaverQueryExtension");
        const auto alloc_info = Symbol<AllocInfoFn>(xss, "XScreenSaverAllocInfo");
        query_info = Symbol<QueryInfoFn>(xss, "XScreenSaverQueryInfo");
        if (!open_display || !close_display || !root_window || !free || !query_extension ||
            !alloc_info || !query_info) {
            unavailable = "the X libraries lack a screen-saver function";
            return;
        }
        // A display connection is held only when this call succeeds, so the destructor closes it
        // only then.
        display = open_display(name);
        if (!display) {
            unavailable = std::string("the X display ") + name + " cannot be opened";
            return;
        }
        int event_base = 0;
        int error_base = 0;
        if (!query_extension(display, &event_base, &error_base)) {
            unavailable = std::string("the X display ") + name + " has no screen-saver extension";
            return;
        }
        // A null block leaves the unavailable text set, so IdleSeconds never dereferences it.
        info = alloc_info();
        if (!info) {
            unavailable = "out of memory";
        }
    }

    // info and display are set only after every symbol has resolved, so free and close_display are
    // never null when they are called here.
    ~Impl() {
        if (info) {
            free(info);
        }
        if (display) {
            close_display(display);
        }
        // The libraries stay loaded: Xlib may have registered handlers that outlive the display.
    }
};

SessionIdleTime::SessionIdleTime(const char* x_display) : impl_(std::make_unique<Impl>()) {
    impl_->Open(x_display);
}

SessionIdleTime::~SessionIdleTime() = default;

std::optional<int> SessionIdleTime::IdleSeconds() {
    // This check must stay first, because on any failure in Open the pointers used below may be
    // null.
    if (!impl_->unavailable.empty()) {
        return std::nullopt;
    }
    // A query that fails now yields nothing but leaves the unavailable text empty. In that case
    // Unavailable can be empty while IdleSeconds returns nothing.
    if (!impl_->query_info(impl_->display, impl_->root_window(impl_->display), impl_->info)) {
        return std::nullopt;
    }
    // idle is in milliseconds and integer division drops the fraction: 59999 ms gives 59.
    return static_cast<int>(impl_->info->idle / 1000);
}

std::string SessionIdleTime::Unavailable() const {
    return impl_->unavailable;
}

} // namespace glx
