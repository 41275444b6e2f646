#pragma once
// A scripted back end for the page server (the browser tests' program
// quillomar-scripted-serve), so that they can walk the page through every
// stage without installing anything. It replaces `check_kestrune_status`
// and `start_install`; `write_log` and `open_manual` stay real.
//
// The file is JSON:
//   {"status": ["not_installed", {"fail": "text"}, "installed_configured"],
//    "runs": [[{"emit": {"status": "checking", "progress": 5, "detail": "…"}},
//              {"pause": "oauth"}, {"sleep_ms": 50}, {"reject": "text"}], …]}
// Each status query takes the next answer (the last one repeats); {"fail"}
// rejects. Each `start_install` plays the next run (the last one repeats):
// `emit` sends a payload (missing fields take their empty values), `pause`
// waits for one `release`, `reject` ends the command with an error, and the
// end of the list (or `resolve`) resolves it with null.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/commands.hpp"

namespace quill {

class ScriptedBackEnd {
public:
    /// Reads and checks the script file; errors name what is wrong.
    static Result<std::shared_ptr<ScriptedBackEnd>> load(const std::filesystem::path& file) noexcept;
    static Result<std::shared_ptr<ScriptedBackEnd>> from_json(const nlohmann::json& script) noexcept;

    /// Registers the scripted `check_kestrune_status` and `start_install` in
    /// `table` (replacing the real ones); their events go to `sink`, which
    /// must outlive the table.
    void install(CommandTable& table, EventSink& sink);

    /// Lets one paused step (now or the next one reached) go on.
    void release() noexcept;
    /// Ends every pause now and later: runs play on without waiting.
    void abort() noexcept;

private:
    explicit ScriptedBackEnd(nlohmann::json script) : script_(std::move(script)) {}
    CommandReply next_status();
    CommandReply play_next_run(EventSink& sink);
    void wait_for_release();

    nlohmann::json script_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t status_calls_ = 0;
    std::size_t runs_played_ = 0;
    std::size_t releases_ = 0;
    bool aborted_ = false;
};

}  // namespace quill
