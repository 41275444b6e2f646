#include "shell/bridge.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/url_opener.hpp"

namespace quill {

namespace {

// The command table's own JSON type: a reply's value goes into the reply as
// it is. Its keys come out sorted, which for a reply ("id", "ok", "value")
// is the protocol's order.
using Json = nlohmann::json;

std::string dump(const Json& j) {
    // Command values may carry child output with invalid UTF-8; replace it
    // rather than lose the reply.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string reply_text(const Json& id, bool ok, Json value) {
    Json j;
    j["id"] = id;
    j["ok"] = ok;
    j["value"] = std::move(value);
    return dump(j);
}

void post_quietly(const PageBridge::Post& post, std::string text) noexcept {
    try {
        post(std::move(text));
    } catch (...) {
        // A page that is gone cannot be told anything.
    }
}

// Window operations are the shell's, not the command table's: they must run
// where the window lives, and a missing one is not a back-end command.
using WindowOp = void (WindowControl::*)() noexcept;
struct WindowCommand {
    std::string_view name;
    WindowOp op;
};
constexpr WindowCommand kWindowCommands[] = {
    {"window_minimize", &WindowControl::minimize},
    {"window_close", &WindowControl::close},
    {"window_start_drag", &WindowControl::start_drag},
    {"window_set_focus", &WindowControl::set_focus},
};

}  // namespace

std::string event_message(const InstallProgress& payload) {
    // The payload's text already has its keys in the payload's order; the
    // envelope around it is fixed.
    return R"({"event":"install_progress","payload":)" + to_json(payload) + "}";
}

PageBridge::PageBridge(CommandTable& table, WindowControl& window, UrlOpener opener, Post post)
    : table_(table), window_(window), opener_(std::move(opener)), post_(std::move(post)) {}

void PageBridge::on_message(std::string_view json_text) noexcept {
    try {
        const Json msg = Json::parse(json_text, nullptr, false);
        if (msg.is_discarded() || !msg.is_object()) {
            post_quietly(post_, reply_text(nullptr, false, "invalid message: expected a JSON object"));
            return;
        }
        const auto id_it = msg.find("id");
        if (id_it == msg.end() || !id_it->is_number()) {
            post_quietly(post_, reply_text(nullptr, false, "invalid message: id must be a number"));
            return;
        }
        const Json id = *id_it;
        const auto cmd_it = msg.find("cmd");
        if (cmd_it == msg.end() || !cmd_it->is_string()) {
            post_quietly(post_, reply_text(id, false, "invalid message: cmd must be a string"));
            return;
        }
        const std::string cmd = cmd_it->get<std::string>();
        Json args = Json::object();
        if (const auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
            if (!a->is_object()) {
                post_quietly(post_, reply_text(id, false, fmt::format("invalid args for command {}: expected an object", cmd)));
                return;
            }
            args = *a;
        }

        for (const auto& w : kWindowCommands) {
            if (cmd == w.name) {
                (window_.*w.op)();
                post_quietly(post_, reply_text(id, true, nullptr));
                return;
            }
        }
        if (cmd == "open_external") {
            const auto url = args.find("url");
            if (url == args.end() || !url->is_string()) {
                post_quietly(post_, reply_text(id, false, "invalid args for command open_external: key url must be a string"));
                return;
            }
            const std::string address = url->get<std::string>();
            // Checked here as well as in the opener: the page is not trusted
            // to pick what the system hands a URL to.
            if (!url_scheme_allowed(address)) {
                post_quietly(post_, reply_text(id, false, fmt::format("refused to open: {}", address)));
                return;
            }
            auto r = opener_(address);
            post_quietly(post_, r ? reply_text(id, true, nullptr) : reply_text(id, false, r.error()));
            return;
        }

        // The reply may come after the bridge is gone (the window closed
        // while a command ran), so it holds its own copy of the post target.
        table_.invoke(cmd, args, [post = post_, id](CommandReply reply) noexcept {
            try {
                if (reply)
                    post_quietly(post, reply_text(id, true, std::move(*reply)));
                else
                    post_quietly(post, reply_text(id, false, reply.error()));
            } catch (...) {
                post_quietly(post, reply_text(id, false, "internal error while answering"));
            }
        });
    } catch (...) {
        post_quietly(post_, reply_text(nullptr, false, "internal error while handling a message"));
    }
}

}  // namespace quill
