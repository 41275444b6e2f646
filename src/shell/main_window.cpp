// Entry point of `quillomar-window`, the Linux program's window (see
// shell/window_exec/exec_window.cpp): `quillomar` without arguments becomes
// this program. It only ever opens the window.
#include "platform/interrupt.hpp"
#include "shell/settings_env.hpp"
#include "shell/window.hpp"

int main() {
    quill::prepare_process_signals();
    return quill::run_window(quill::load_settings());
}
