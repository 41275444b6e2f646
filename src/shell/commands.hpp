#pragma once
// The commands the page invokes by name with a JSON argument object. Every
// front end (window shell, serve mode, tests) dispatches through this table.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "common/settings.hpp"
#include "report/progress.hpp"
#include "shell/task_pool.hpp"

namespace quill {

/// Answer to one invocation: a JSON value (null for commands that resolve
/// with nothing), or the error whose text the page's catch handler receives.
using CommandReply = Result<nlohmann::json>;

enum class ArgType { String, Number, Boolean, Object };

struct ArgSpec {
    std::string name;
    ArgType type;
};

using CommandBody = std::function<CommandReply(const nlohmann::json& args)>;

class CommandTable {
public:
    explicit CommandTable(std::size_t workers = 4) : pool_(workers) {}

    /// Registers a command. Its arguments are checked before the body runs.
    void add(std::string name, std::vector<ArgSpec> args, CommandBody body);

    /// Runs the command as its own task on the pool and hands the reply to
    /// `done` on that worker. Unknown names and arguments that do not fit are
    /// answered with an error without running any body.
    void invoke(std::string_view name, const nlohmann::json& args, std::function<void(CommandReply)> done);

    /// invoke, waiting for the reply (for the terminal front end and tests).
    CommandReply invoke_and_wait(std::string_view name, const nlohmann::json& args);

    std::vector<std::string> names() const;

    /// Replaces the body of `name` by `wrap(old body)`; nothing when there is
    /// no such command. Registration time only (not while invoking).
    void wrap(std::string_view name, const std::function<CommandBody(CommandBody)>& wrap);

private:
    struct Entry {
        std::vector<ArgSpec> args;
        CommandBody body;
    };
    std::map<std::string, Entry, std::less<>> entries_;
    TaskPool pool_;
};

/// Opens an address in the default browser; the window shell registers one.
using UrlOpener = std::function<Result<void>(std::string_view url)>;

/// Registers the page's commands: `check_kestrune_status`, `start_install`
/// (whose events go to `app`, which must outlive the table; the run uses
/// `settings`), `write_log` and `open_manual` (the manual address of `settings`).
void register_page_commands(CommandTable& table, EventSink& app, UrlOpener opener, const Settings& settings);

}  // namespace quill
