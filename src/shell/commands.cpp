#include "shell/commands.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>

#include "installer/install.hpp"
#include "installer/status.hpp"
#include "report/run_log.hpp"
#include "shell/product_services.hpp"

namespace quill {

namespace {

// The result completes the "must be" error text, as in "key message must be a string".
const char* type_name(ArgType t) {
    switch (t) {
        case ArgType::String: return "a string";
        case ArgType::Number: return "a number";
        case ArgType::Boolean: return "a boolean";
        case ArgType::Object: return "an object";
    }
    return "a value";
}

// Integers and fractions both fit Number; a JSON null fits no type, so a key that is present but
// null is refused.
bool fits(const nlohmann::json& v, ArgType t) {
    switch (t) {
        case ArgType::String: return v.is_string();
        case ArgType::Number: return v.is_number();
        case ArgType::Boolean: return v.is_boolean();
        case ArgType::Object: return v.is_object();
    }
    return false;
}

}  // namespace

void CommandTable::add(std::string name, std::vector<ArgSpec> args, CommandBody body) {
    // Adding a name that exists replaces its argument list and body.
    entries_[std::move(name)] = Entry{std::move(args), std::move(body)};
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, e] : entries_) out.push_back(name);
    return out;
}

void CommandTable::wrap(std::string_view name, const std::function<CommandBody(CommandBody)>& wrap) {
    const auto it = entries_.find(name);
    // The argument list stays as registered, so a wrapped command is still checked before the new
    // body runs.
    if (it != entries_.end()) it->second.body = wrap(std::move(it->second.body));
}

void CommandTable::invoke(std::string_view name, const nlohmann::json& args, std::function<void(CommandReply)> done) {
    const auto it = entries_.find(name);
    if (it == entries_.end()) {
        done(make_error(fmt::format("unknown command: {}", name)));
        return;
    }
    if (!args.is_null() && !args.is_object()) {
        done(make_error(fmt::format("invalid args for command {}: expected an object", name)));
        return;
    }
    for (const auto& arg : it->second.args) {
        if (!args.is_object() || !args.contains(arg.name)) {
            done(make_error(fmt::format("invalid args for command {}: missing required key {}", name, arg.name)));
            return;
        }
        if (!fits(args.at(arg.name), arg.type)) {
            done(make_error(fmt::format("invalid args for command {}: key {} must be {}", name, arg.name,
                                          type_name(arg.type))));
            return;
        }
    }
    CommandBody body = it->second.body;
    pool_.post([body = std::move(body), args, done = std::move(done), cmd = std::string(name)] {
        CommandReply reply{nlohmann::json(nullptr)};
        try {
            reply = body(args);
        } catch (const std::exception& e) {
            reply = make_error(fmt::format("command {} failed: {}", cmd, e.what()));
        } catch (...) {
            reply = make_error(fmt::format("command {} failed", cmd));
        }
        done(std::move(reply));
    });
}

CommandReply CommandTable::invoke_and_wait(std::string_view name, const nlohmann::json& args) {
    // std::function needs a copyable callable and a promise can only be moved, so it is shared. A
    // refusal sets it before get is reached, which then returns at once.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    invoke(name, args, [promise](CommandReply r) { promise->set_value(std::move(r)); });
    return future.get();
}

void register_page_commands(CommandTable& table, EventSink& app, UrlOpener opener, const Settings& settings) {
    // Runs on a pool worker like every command; it never fails towards the
    // page: whatever goes wrong reads as not_installed.
    table.add("check_kestrune_status", {}, [](const nlohmann::json&) -> CommandReply {
        try {
            return CommandReply(std::string(install_state_name(detect_install_state(system_outside()))));
        } catch (...) {
            return CommandReply("not_installed");
        }
    });
    // The command's own task awaits the whole run; progress reaches the page
    // only as events. The rejection is the run's error text (a second run
    // while one is busy is refused the same way).
    table.add("start_install", {}, [&app, settings](const nlohmann::json&) -> CommandReply {
        // The product's steps are chosen here, at the entry point's floor.
        auto r = guarded([&]() -> Result<void> { return run_install(app, default_install_steps(settings)); });
        if (!r) return make_error(r.error());
        return CommandReply(nullptr);
    });
    table.add("write_log", {{"message", ArgType::String}}, [](const nlohmann::json& args) -> CommandReply {
        auto r = append_page_log(args.at("message").get<std::string>());
        if (!r) return make_error(r.error());
        return CommandReply(nullptr);
    });
    table.add("open_manual", {},
              [opener = std::move(opener), url = settings.manual_url](const nlohmann::json&) -> CommandReply {
        auto r = opener(url);
        if (!r) return make_error(r.error());
        return CommandReply(nullptr);
    });
}

}  // namespace quill
