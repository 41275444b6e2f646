#include <filesystem>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "gateway/gateway_detail.hpp"
#include "outside/package_files.hpp"
#include "outside/node_locations.hpp"
#include "platform/paths.hpp"

namespace quill::gateway_detail {

namespace {

using nlohmann::json;

std::optional<json> parse(std::string_view text) {
    json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

std::string json_text(const json& j, const char* key) {
    if (!j.is_object() || !j.contains(key)) return "null";
    return j[key].dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> entry_of(const json& j) {
    if (!j.is_object()) return std::nullopt;
    if (auto bin = j.find("bin"); bin != j.end() && bin->is_object()) {
        if (auto k = bin->find("kestrune-cn"); k != bin->end() && k->is_string()) return k->get<std::string>();
    }
    if (auto main = j.find("main"); main != j.end() && main->is_string()) return main->get<std::string>();
    return std::nullopt;
}

// True when `entry`, with ".." and links resolved, lies below `folder`
// (resolved likewise: an npm-linked package folder is itself a link).
bool inside_folder(const std::string& entry, const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec1, ec2;
    const fs::path e = fs::weakly_canonical(path_from_utf8(entry), ec1);
    const fs::path f = fs::weakly_canonical(path_from_utf8(folder), ec2);
    if (ec1 || ec2) return false;
    auto fi = f.begin(), ei = e.begin();
    for (; fi != f.end(); ++fi, ++ei) {
        // A trailing separator gives an empty last element; it matches anything.
        if (fi->empty() && std::next(fi) == f.end()) break;
        if (ei == e.end() || *fi != *ei) return false;
    }
    return ei != e.end();
}

struct Variant {
    std::vector<std::string> args;
    std::string joined;
};

const std::vector<Variant>& variants() {
    static const std::vector<Variant> v = {
        {{"serve"}, "serve"}, {{"gateway", "run"}, "gateway run"}, {{"gateway"}, "gateway"}};
    return v;
}

}  // namespace

std::optional<std::string> relative_entry(std::string_view package_json, char separator) {
    auto j = parse(package_json);
    if (!j) return std::nullopt;
    auto entry = entry_of(*j);
    if (!entry) return std::nullopt;
    std::string_view rest = *entry;
    while (starts_with(rest, "./")) rest.remove_prefix(2);
    std::string out(rest);
    for (char& c : out)
        if (c == '/') c = separator;
    return out;
}

void run_entry_module_fallback(const GatewayServices& s, EventSink& app, std::string_view command_path) {
    emit_log(app, "[dashboard] 备用③: node.exe 直接运行入口模块");
    const OutsideLayout& layout = s.outside.get().layout();
    const std::string package = package_folder_of(layout, command_path);
    if (package.empty()) {
        emit_log(app, "[node-direct] 无法推断模块目录");
        return;
    }
    const std::string sep(1, layout.separator);
    std::optional<std::string> rel;
    // Read up to a bound: a package.json grown huge costs no more, and one
    // past it is not read as the package's (the default entry stands).
    if (auto head = read_file_head(package + sep + "package.json", config_read_limit)) {
        if (!head->whole) {
            emit_log(app, fmt::format("[node-direct] package.json 超过 {} MiB，不读取", config_read_limit >> 20));
        } else if (auto j = parse(head->bytes)) {
            emit_log(app, fmt::format("[node-direct] package.json bin={} main={}", json_text(*j, "bin"),
                                      json_text(*j, "main")));
            rel = relative_entry(head->bytes, layout.separator);
        }
    }
    const std::string entry = package + sep + rel.value_or(std::string(layout.default_entry_module));
    const bool entry_exists = path_exists(entry);
    const auto node = node_for_gateway(s.outside.get());
    emit_log(app, fmt::format("[node-direct] entry={}, exists={}, node={}", quote_text(entry), entry_exists,
                              optional_text(node)));
    if (!node) {
        emit_log(app, "[node-direct] node.exe 未找到");
        return;
    }
    if (!entry_exists) {
        emit_log(app, "[node-direct] 入口文件不存在");
        return;
    }
    if (!inside_folder(entry, package)) {
        // package.json is the package's to write, but a `bin` such as
        // "../../../../bin/sh" would have this program run any file of the
        // machine with the user's rights.
        emit_log(app, fmt::format("[node-direct] 入口文件不在包目录内，拒绝运行: {}", quote_text(entry)));
        return;
    }
    const std::string home = package_home(s).value_or("");
    for (const Variant& v : variants()) {
        // A variant that runs the gateway never ends: it and its worker are
        // left running past the 8-second wait by design, never stopped.
        TimedRun run = s.outside.get().run_entry_module(*node, entry, v.args, child_env(s, home), path_from_utf8(package),
                                                   s.times.entry_wait);
        if (!run.finished || !run.result) {
            emit_log(app, fmt::format("[node-direct] ({}) 进程持续运行（可能是服务器）", v.joined));
            return;
        }
        if (!run.result->ok()) {
            // Not started is not "still running": report it and try the next form.
            emit_log(app, fmt::format("[node-direct] ({}) 启动失败: {}", v.joined, run.result->error()));
            continue;
        }
        const ProcessOutput& out = run.result->value();
        emit_log(app, fmt::format("[node-direct] ({}) 快速退出 {}: stdout={} stderr={}", v.joined,
                                  optional_code_text(out.exit_code), excerpt(out.out, 300), excerpt(out.err, 300)));
    }
}

}  // namespace quill::gateway_detail
