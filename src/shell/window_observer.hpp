#pragma once
// What a window shell tells a program that watches it from outside (the
// window tests' probes), in one vocabulary for both shells. The shipped
// programs never watch their window: they pass no observer at all.
#include <string>
#include <string_view>

#include "shell/window_config.hpp"

namespace quill {

/// Told what the window did. `Shell` is the shell's own class, so that a
/// probe can reach its toolkit's objects (the GTK web view, for one). Every
/// call is on the UI thread, except start_failed, which may come before
/// there is a window. The defaults do nothing; a shell makes the calls that
/// its toolkit has a moment for.
template <class Shell>
class WindowObserver {
public:
    virtual ~WindowObserver() = default;
    /// The window cannot be shown, for the one-line reason `text`. True: the
    /// observer has taken note, and no message box is shown.
    virtual bool start_failed(const std::string& /*text*/) noexcept { return false; }
    /// The web view exists, before anything is loaded into it.
    virtual void view_created(Shell&) noexcept {}
    /// The window was placed: its size in pixels, at `dpi`.
    virtual void window_placed(Shell&, int /*width*/, int /*height*/, unsigned /*dpi*/) noexcept {}
    /// The window was shown (once).
    virtual void window_shown(Shell&) noexcept {}
    /// The page finished loading (also after every reload).
    virtual void page_loaded(Shell&) noexcept {}
    /// A second start of the program brought the window to the front.
    virtual void presented(Shell&) noexcept {}
    /// The page asked to move the window; `held`: the primary button was
    /// still down, so the move started (otherwise it was refused).
    virtual void drag_requested(Shell&, bool /*held*/) noexcept {}
    /// The shell's own navigation rule decided on `url`.
    virtual void navigation(Shell&, NavigationVerdict, std::string_view /*url*/) noexcept {}
    /// One text was handed to the page (or would have been, with the view gone).
    virtual void delivered(Shell&, const std::string& /*text*/) noexcept {}
    /// The window moved to a screen of another `dpi`.
    virtual void dpi_changed(Shell&, unsigned /*dpi*/) noexcept {}
    /// The window shows its own opaque text screen with a retry button
    /// instead of the page, saying `text`.
    virtual void fallback_shown(Shell&, const std::string& /*text*/) noexcept {}
};

}  // namespace quill
