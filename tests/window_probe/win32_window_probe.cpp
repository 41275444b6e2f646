// quillomar-probe.exe: the window of quillomar.exe, built from the same
// shell, with an observer that reports what the window does on standard
// error, one "probe: …" line per fact, and takes the place of the message
// box of a failed start (nobody can click one under the tests). Only the
// window tests under Wine run it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/settings_env.hpp"
#include "shell/win32/win32_shell.hpp"

namespace {

void probe_line(const std::string& text) {
    std::fprintf(stderr, "probe: %s\n", text.c_str());
    std::fflush(stderr);
    // Beside the scripted WebView2 stand-in's record of calls, in order.
    if (const char* record = std::getenv("QUILL_WV2_RECORD")) {
        if (FILE* f = std::fopen(record, "ab")) {
            std::fprintf(f, "probe: %s\n", text.c_str());
            std::fclose(f);
        }
    }
}

// With the scripted WebView2 stand-in loaded: whether one of its callbacks
// is under way, i.e. whether the window does this inside one (a message
// box or a modal move loop there breaks the runtime's rules).
std::string in_callback() {
    HMODULE stand_in = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
    auto depth = stand_in ? reinterpret_cast<int (*)()>(
                                reinterpret_cast<void*>(GetProcAddress(stand_in, "quill_stand_in_callback_depth")))
                          : nullptr;
    return depth && depth() > 0 ? " (inside a WebView2 callback)" : "";
}

class Probe final : public quill::win32::ShellObserver {
public:
    bool start_failed(const std::string& text) noexcept override {
        probe_line("message box: " + text + in_callback());
        return true;
    }
    void window_placed(quill::win32::Shell&, int width, int height, unsigned dpi) noexcept override {
        probe_line("window " + std::to_string(width) + "x" + std::to_string(height) + " dpi " + std::to_string(dpi));
    }
    void window_shown(quill::win32::Shell&) noexcept override { probe_line("window shown"); }
    void drag_requested(quill::win32::Shell&, bool started) noexcept override {
        probe_line((started ? "drag started" : "drag refused: button up") + in_callback());
    }
    void fallback_shown(quill::win32::Shell&, const std::string& text) noexcept override { probe_line("fallback: " + text + in_callback()); }
    void dpi_changed(quill::win32::Shell&, unsigned dpi) noexcept override { probe_line("dpi changed " + std::to_string(dpi)); }
};

}  // namespace

int main() {
    static Probe probe;  // outlives the window: the process ends inside run_win32_window
    return quill::win32::run_win32_window(quill::load_settings(), &probe);
}
