// The browser tests' back end: the page server of `quillomar serve`, with the
// status and install commands replayed from a script (scripted_back_end.hpp)
// and two routes that steer the replay. Built only with the tests, so the
// shipped programs carry neither.
//
//   quillomar-scripted-serve --script FILE [--port N]
//
// Prints the address with its token as `quillomar serve` does. Besides the
// page server's routes, behind the same token, Host and Origin checks:
//   POST /script/continue      lets one paused run step go on
//   POST /script/drop-events   ends every open /events stream (a lost
//                              connection; the pages reconnect)
//   GET  /window-ops           the window operations the pages asked for so
//                              far, oldest first (a JSON list)
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/paths.hpp"
#include "platform/terminal.hpp"
#include "platform/url_opener.hpp"
#include "scripted_back_end.hpp"
#include "shell/serve.hpp"
#include "shell/settings_env.hpp"

int main(int argc, char** argv) {
    using namespace quill;
    prepare_console_output();
    ServeOptions options(load_settings());
    std::string script_file;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--script" && has_value) {
            script_file = args[++i];
        } else if (args[i] == "--port" && has_value) {
            options.port = static_cast<std::uint16_t>(std::strtoul(args[++i].c_str(), nullptr, 10));
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", args[i].c_str());
            return 2;
        }
    }
    if (script_file.empty()) {
        std::fprintf(stderr, "usage: quillomar-scripted-serve --script FILE [--port N]\n");
        return 2;
    }
    auto script = ScriptedBackEnd::load(path_from_utf8(script_file));
    if (!script) {
        std::fprintf(stderr, "%s\n", script.error().c_str());
        return 1;
    }
    std::shared_ptr<ScriptedBackEnd> back_end = *script;

    // Outlive the server: main never returns while it runs.
    static std::mutex ops_m;
    static std::vector<std::string> ops;
    ServeAdditions additions;
    additions.commands = [back_end](CommandTable& table, EventSink& events) { back_end->install(table, events); };
    additions.window_operation = [](std::string_view op) {
        std::lock_guard lock(ops_m);
        ops.emplace_back(op);
    };
    additions.post_routes = {
        {"/script/continue",
         [back_end] {
             back_end->release();
             return AfterRoute::Nothing;
         }},
        {"/script/drop-events", [] { return AfterRoute::EndEventStreams; }},
    };
    additions.get_routes = {{"/window-ops", [] {
                                 std::lock_guard lock(ops_m);
                                 return nlohmann::json(ops).dump();
                             }}};
    auto started = PageServer::start(options, [](std::string_view url) { return open_url(url); }, std::move(additions));
    if (!started) {
        std::fprintf(stderr, "serve: %s\n", started.error().c_str());
        return 1;
    }
    std::printf("Quillomar 页面服务已启动（仅本机）: %s\n", (*started)->address().c_str());
    std::fflush(stdout);
    (*started)->wait();
    // A paused run would keep the server's destructor waiting for it.
    back_end->abort();
    return 1;
}
