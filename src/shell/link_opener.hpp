#pragma once
// Hands the page's links to the user's browser for both window shells.
// Clicks arrive on the UI thread, but the hand-over (xdg-open, ShellExecute)
// can wait for a browser to start, so it runs on a worker of its own and the
// window keeps answering meanwhile.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/task_pool.hpp"

namespace quill {

class LinkOpener {
public:
    /// A link the page names itself (an "open" command): refused at once
    /// unless its scheme is one we hand over, otherwise queued.
    Result<void> request(std::string_view url);

    /// A link the navigation rules already chose to open outside the window.
    void hand_over(std::string url);

private:
    TaskPool worker_{1};
};

}  // namespace quill
