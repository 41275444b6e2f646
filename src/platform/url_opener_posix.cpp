#include "platform/process.hpp"
#include "platform/url_opener.hpp"

namespace quill {

namespace {

// xdg-open returns once the browser has the address, except when it runs the
// browser itself (a first instance of some browsers): then it returns only
// when the user closes the browser. Past this wait the address counts as
// handed over, and the browser is left running, never ended.
constexpr std::chrono::milliseconds kHandOverWait{std::chrono::seconds(10)};

}  // namespace

Result<void> open_url(std::string_view url) noexcept {
    if (!url_scheme_allowed(url)) return make_error("不支持打开该地址: " + std::string(url));
    Command cmd;
    cmd.program = "xdg-open";
    cmd.args = {std::string(url)};
    const TimedRun run = run_process_for(cmd, kHandOverWait);
    if (!run.finished) return {};
    if (!run.result) return make_error("xdg-open 失败");
    if (!*run.result) return make_error(run.result->error());
    const auto& code = (*run.result)->exit_code;
    if (code != 0)
        return make_error("xdg-open 失败 (exit code: " + (code ? std::to_string(*code) : std::string("None")) + ")");
    return {};
}

}  // namespace quill
