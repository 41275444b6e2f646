// Who holds the gateway's port: the owner of the listening socket judged
// first, the package's own status asked only when the owner cannot be told.
// The token goes only where this vouches for the listener, so its log lines
// carry a tag of their own ("[port]").
#include <fmt/format.h>

#include "gateway/gateway_detail.hpp"
#include "outside/node_locations.hpp"
#include "outside/package_files.hpp"
#include "common/text.hpp"
#include "platform/paths.hpp"

namespace quill {

namespace gateway_detail {

namespace {

// The program file's name without folder and ".exe", lower-cased.
std::string program_stem(std::string_view image) {
    const auto cut = image.find_last_of("/\\");
    std::string name = to_lower_ascii(cut == std::string_view::npos ? image : image.substr(cut + 1));
    if (ends_with(name, ".exe")) name.resize(name.size() - 4);
    return name;
}

// A path as compared: links resolved where it exists, '/' separators, and
// lower case for Windows, whose file names ignore case.
std::optional<std::string> comparable(std::string_view text, bool fold_case) {
    if (text.empty()) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path p = path_from_utf8(text);
    if (!p.is_absolute()) return std::nullopt;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
    if (ec) resolved = p.lexically_normal();
    std::string out = path_to_utf8(resolved);
    for (char& c : out)
        if (c == '\\') c = '/';
    return fold_case ? to_lower_ascii(out) : out;
}

}  // namespace

OwnerJudgement judge_owner(const ListenerOwner& o, const std::vector<std::string>& places, bool fold_case) {
    const std::string pid = o.pid ? fmt::format("pid {}", o.pid) : std::string("pid 未知");
    if (o.same_user && !*o.same_user) return {OwnerVerdict::Foreign, fmt::format("{}，属于其他账户", pid)};
    if (!o.image) return {OwnerVerdict::Unknown, fmt::format("{}，程序未知", pid)};
    const std::string stem = program_stem(*o.image);
    if (stem != "node" && stem != "nodejs") return {OwnerVerdict::Foreign, fmt::format("{}，程序 {}", pid, *o.image)};
    if (!o.args || !o.same_user) return {OwnerVerdict::Unknown, fmt::format("{}，node 的命令行或账户未知", pid)};
    std::vector<std::string> ours;
    for (const auto& place : places)
        if (auto c = comparable(place, fold_case)) ours.push_back(std::move(*c));
    for (std::size_t i = 1; i < o.args->size(); ++i) {
        const auto arg = comparable((*o.args)[i], fold_case);
        if (!arg) continue;
        for (const auto& place : ours)
            if (*arg == place || starts_with(*arg, place + "/"))
                return {OwnerVerdict::Gateway, fmt::format("{}，node 运行 Kestrune", pid)};
    }
    return {OwnerVerdict::Foreign, fmt::format("{}，node 运行的不是 Kestrune", pid)};
}

}  // namespace gateway_detail

std::string foreign_listener_text(std::uint16_t port) {
    return fmt::format(
        "端口 {} 已被其他程序占用，它不是 Kestrune 网关。为保护您的访问令牌，没有启动网关也没有打开控制台。"
        "请关闭占用该端口的程序后点击“重试”。",
        port);
}

namespace {

// True when a status text says anything about the gateway at all.
bool status_has_verdict(std::string_view text) {
    for (std::string_view mark : {"RPC 探测", "Probe:", "running"})
        if (text.find(mark) != std::string_view::npos) return true;
    return false;
}

// `gateway status` run by node with the package's entry, as the wizard is
// run: for a command file that printed nothing (a cmd that stops inside
// npm's command-file shim runs none of the package).
std::optional<std::string> status_through_entry(const GatewayServices& s, std::string_view command_path) {
    const auto node = node_for_gateway(s.outside.get());
    const auto entry = find_js_entry(s.outside.get(), command_path);
    if (!node || !entry) return std::nullopt;
    const std::string home = gateway_detail::package_home(s).value_or("");
    TimedRun run = s.outside.get().run_entry_module(*node, *entry, {"gateway", "status"},
                                               gateway_detail::child_env(s, home), path_from_utf8(home),
                                               s.times.entry_wait);
    if (!run.finished || !run.result || !run.result->ok()) return std::nullopt;
    return run.result->value().out + run.result->value().err;
}

// The status text of one `gateway status`, through the entry when the
// command file printed no verdict; nullopt when it failed or hit its limit.
std::optional<std::string> ask_status(const GatewayServices& s, EventSink& app, std::string_view command_path) {
    std::string text;
    auto status = s.outside.get().gateway_status(command_path);
    if (status) {
        text = status->out + status->err;
    } else {
        emit_log(app, fmt::format("[port] gateway status 失败: {}", status.error()));
    }
    if (!status_has_verdict(text))
        if (auto direct = status_through_entry(s, command_path)) return direct;
    if (!status) return std::nullopt;
    return text;
}

PortHolder vouch(const GatewayServices& s, EventSink& app, std::string_view command_path) {
    using namespace gateway_detail;
    const OutsideLayout& layout = s.outside.get().layout();
    if (s.owner) {
        if (auto owner = s.owner(s.port)) {
            const std::vector<std::string> places = {package_folder_of(layout, command_path),
                                                     gateway_script_in(layout, package_home(s).value_or(""))};
            const OwnerJudgement j = judge_owner(*owner, places, layout.separator == '\\');
            if (j.verdict == OwnerVerdict::Gateway) {
                emit_log(app, fmt::format("[port] 端口 {} 由 Kestrune 网关进程监听（{}）✓", s.port, j.why));
                return PortHolder::Gateway;
            }
            if (j.verdict == OwnerVerdict::Foreign) {
                emit_log(app, fmt::format("[port] ⚠ 端口 {} 由其他程序监听（{}），不发送 token", s.port, j.why));
                return PortHolder::Foreign;
            }
            emit_log(app, fmt::format("[port] 无法确认端口 {} 的监听进程（{}），询问 gateway status", s.port, j.why));
        } else {
            emit_log(app, fmt::format("[port] 无法确认端口 {} 的监听进程（{}），询问 gateway status", s.port,
                                      owner.error()));
        }
    }
    // The package's status probe talks to the listener as a gateway. A
    // gateway warming up is on TCP before its RPC answers: a "not ready yet"
    // is asked again until the patience runs out.
    const auto deadline = s.sleeper.get().now() + s.times.vouch_patience;
    while (true) {
        const auto text = ask_status(s, app, command_path);
        if (text) {
            emit_log(app, fmt::format("[port] status: {}", excerpt(*text, 500)));
            if (status_says_ready(*text)) return PortHolder::Gateway;
            if (status_says_none(*text)) break;
        }
        // A status that failed or hung is not asked again: it would only
        // cost its limit once more.
        if (!text || s.sleeper.get().now() + s.times.pause > deadline) break;
        s.sleeper.get().sleep_for(s.times.pause);
        if (!s.probe(s.port)) return PortHolder::Nobody;
    }
    emit_log(app, fmt::format("[port] ⚠ 端口 {} 上有程序在监听，但 Kestrune 未确认它是网关，不发送 token", s.port));
    return PortHolder::Foreign;
}

}  // namespace

PortHolder gateway_port_holder(const GatewayServices& s, EventSink& app, std::string_view command_path) noexcept {
    try {
        if (!s.probe(s.port)) return PortHolder::Nobody;
        return vouch(s, app, command_path);
    } catch (...) {
        // Not known to be the gateway: treated as another program's.
    }
    return PortHolder::Foreign;
}

}  // namespace quill
