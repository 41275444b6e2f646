#include "shell/window_host.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "installer/install.hpp"
#include "platform/url_opener.hpp"

namespace quill {

struct WindowHost::Page {
    explicit Page(WindowBackEnd& b) noexcept : back_end(b) {}

    // Queues a text for the page and wakes its thread once per batch. Any
    // thread. Dropped once the page is gone.
    void post(std::string text) noexcept {
        try {
            std::lock_guard lock(m);
            if (gone) return;
            texts.push_back(std::move(text));
            if (wake_pending) return;
            wake_pending = true;
            // Under the lock, so that a page going away on its thread is
            // never woken after it said so.
            back_end.wake_ui();
        } catch (...) {
            // A page that cannot take more is not told anything.
        }
    }

    WindowBackEnd& back_end;
    std::mutex m;
    std::deque<std::string> texts;
    bool wake_pending = false;
    bool gone = false;
    std::unique_ptr<PageBridge> bridge;
};

WindowHost::WindowHost(const Settings& settings, UrlOpener manual, UrlOpener links,
                       const CommandAdditions& additions)
    : links_opener_(std::move(links)) {
    register_commands(settings, std::move(manual), additions);
}

WindowHost::WindowHost(WindowBackEnd& back_end, const Settings& settings)
    : links_opener_([this](std::string_view url) { return links_.request(url); }) {
    register_commands(settings, [](std::string_view url) { return open_url(url); }, {});
    window_page_ = attach(back_end);
}

// Out of line: Page is complete only here.
WindowHost::~WindowHost() = default;

void WindowHost::register_commands(const Settings& settings, UrlOpener manual, const CommandAdditions& additions) {
    register_page_commands(table_, *this, std::move(manual), settings);
    if (additions) additions(table_, watch_);
    // After the additions: a replaced start_install is counted too.
    watch_install_runs(table_, watch_);
}

std::shared_ptr<WindowHost::Page> WindowHost::attach(WindowBackEnd& back_end) {
    auto page = std::make_shared<Page>(back_end);
    // The answers may come after the page is gone (the window closed, the
    // stream ended while a command ran): they hold the page only weakly.
    std::weak_ptr<Page> weak = page;
    page->bridge = std::make_unique<PageBridge>(table_, back_end, links_opener_, [weak](std::string text) {
        if (auto p = weak.lock()) p->post(std::move(text));
    });
    std::lock_guard lock(pages_m_);
    pages_.push_back(page);
    return page;
}

void WindowHost::on_page_message(Page& page, std::string_view json_text) noexcept {
    page.bridge->on_message(json_text);
}

void WindowHost::drain_outbox(Page& page) noexcept {
    std::deque<std::string> texts;
    {
        std::lock_guard lock(page.m);
        texts.swap(page.texts);
        page.wake_pending = false;
        if (page.gone) return;
    }
    // Outside the lock: a text posted meanwhile wakes the page's thread again.
    for (const auto& text : texts) page.back_end.deliver_to_page(text);
}

void WindowHost::page_gone(Page& page) noexcept {
    {
        std::lock_guard lock(page.m);
        page.gone = true;
        page.texts.clear();
    }
    std::lock_guard lock(pages_m_);
    pages_.erase(std::remove_if(pages_.begin(), pages_.end(), [&](const auto& p) { return p.get() == &page; }),
                 pages_.end());
}

void WindowHost::post(std::string text) noexcept { window_page_->post(std::move(text)); }

void WindowHost::emit(const InstallProgress& payload) noexcept { watch_.emit(payload); }

void WindowHost::ToPages::emit(const InstallProgress& payload) noexcept {
    try {
        const std::string text = event_message(payload);
        std::lock_guard lock(host.pages_m_);
        for (const auto& page : host.pages_) page->post(text);
    } catch (...) {
    }
}

void end_window_run(EventSink& events, int status) noexcept {
    const int code = interrupt_install_run(events) ? 1 : status;
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace quill
