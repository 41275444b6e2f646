#include "shell/window_host.hpp"

#include "platform/url_opener.hpp"

namespace quill {

WindowHost::WindowHost(WindowBackEnd& back_end, const Settings& settings)
    : back_end_(back_end),
      bridge_(table_, back_end,
              [this](std::string_view url) { return links_.request(url); },
              [this](std::string text) { post(std::move(text)); }) {
    register_page_commands(table_, *this, [](std::string_view url) { return open_url(url); }, settings);
    watch_install_runs(table_, watch_);
}

void WindowHost::on_page_message(std::string_view json_text) noexcept { bridge_.on_message(json_text); }

void WindowHost::post(std::string text) noexcept {
    try {
        std::lock_guard lock(m_);
        if (gone_) return;
        texts_.push_back(std::move(text));
        if (wake_pending_) return;
        wake_pending_ = true;
        // Under the lock, so that a window going away on the UI thread is
        // never woken after it said so.
        back_end_.wake_ui();
    } catch (...) {
        // A page that cannot take more is not told anything.
    }
}

void WindowHost::drain_outbox() noexcept {
    std::deque<std::string> texts;
    {
        std::lock_guard lock(m_);
        texts.swap(texts_);
        wake_pending_ = false;
        if (gone_) return;
    }
    // Outside the lock: a text posted meanwhile wakes the UI thread again.
    for (const auto& text : texts) back_end_.deliver_to_page(text);
}

void WindowHost::window_gone() noexcept {
    std::lock_guard lock(m_);
    gone_ = true;
    texts_.clear();
}

void WindowHost::emit(const InstallProgress& payload) noexcept { watch_.emit(payload); }

void WindowHost::ToPage::emit(const InstallProgress& payload) noexcept {
    try {
        host.post(event_message(payload));
    } catch (...) {
    }
}

}  // namespace quill
