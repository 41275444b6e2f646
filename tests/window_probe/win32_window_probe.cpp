// quillomar-probe.exe: the window of quillomar.exe, built from the same
// shell, with an observer that reports what the window does on standard
// error, one "probe: …" line per fact, and takes the place of the message
// box of a failed start (nobody can click one under the tests). Only the
// window tests under Wine run it.
#include <cstdio>
#include <string>

#include "shell/settings_env.hpp"
#include "shell/win32/win32_shell.hpp"

namespace {

void probe_line(const std::string& text) {
    std::fprintf(stderr, "probe: %s\n", text.c_str());
    std::fflush(stderr);
}

class Probe final : public quill::win32::ShellObserver {
public:
    bool start_failed(const std::string& text) noexcept override {
        probe_line("message box: " + text);
        return true;
    }
    void window_placed(int width, int height, unsigned dpi) noexcept override {
        probe_line("window " + std::to_string(width) + "x" + std::to_string(height) + " dpi " + std::to_string(dpi));
    }
    void window_shown() noexcept override { probe_line("window shown"); }
    void drag(bool started) noexcept override { probe_line(started ? "drag started" : "drag refused: button up"); }
    void dpi_changed(unsigned dpi) noexcept override { probe_line("dpi changed " + std::to_string(dpi)); }
};

}  // namespace

int main() {
    static Probe probe;  // outlives the window: the process ends inside run_win32_window
    return quill::win32::run_win32_window(quill::load_settings(), &probe);
}
