#include "outside/commands.hpp"

#include "platform/paths.hpp"

namespace quill::outside_detail {

namespace {

// npm, where and the package's .cmd file are reached through cmd so that cmd
// finds npm's own command file on the process PATH, as the product does.
Command through_cmd(std::vector<std::string> args) {
    Command c;
    c.program = path_from_utf8("cmd");
    c.args.reserve(args.size() + 1);
    c.args.push_back("/c");
    for (auto& a : args) c.args.push_back(std::move(a));
    return c;
}

}  // namespace

Command npm_command(std::vector<std::string> args) {
    args.insert(args.begin(), "npm");
    Command c = through_cmd(std::move(args));
    c.ends_with_us = true;
    return c;
}

Command package_command(std::string_view command_file, std::vector<std::string> args) {
    args.insert(args.begin(), std::string(command_file));
    return through_cmd(std::move(args));
}

Command onboard_fallback_command(std::string_view command_file) {
    Command c;
    c.program = path_from_utf8("cmd.exe");
    c.args = {"/c", std::string(command_file), "onboard"};
    return c;
}

Command gateway_script_command(std::string_view script) { return through_cmd({std::string(script)}); }

Result<ProcessOutput> run_where(std::string_view program, std::chrono::milliseconds limit) noexcept {
    try {
        return run_process(through_cmd({"where", std::string(program)}), limit);
    } catch (...) {
        return make_error("where: out of memory");
    }
}

}  // namespace quill::outside_detail
