#pragma once
// Pieces of the gateway chain and the dashboard opening, exposed so tests
// can check each rule on its own. Callers outside src/gateway/ and the tests
// use gateway.hpp.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/gateway.hpp"
#include "outside/layout.hpp"

namespace quill::gateway_detail {

// ---- log values ------------------------------------------------------------

/// The first `n` characters of `text` with white space trimmed at both ends.
std::string excerpt(std::string_view text, std::size_t n);

// ---- launch ----------------------------------------------------------------

/// The home the package's Node.js uses (os.homedir()): the profile variable
/// when set and not empty, else the account's own profile folder; nullopt
/// when neither is known. The gateway script, the entry module's profile
/// and the dashboard token are found there.
std::optional<std::string> package_home(const GatewayServices& services);

/// The primary start's home folder: package_home, else profile_fallback_folder.
std::string primary_home_folder(const GatewayServices& services);

/// PATH, USERPROFILE, HOME (both `home`) and APPDATA for a started program;
/// a variable the program does not have is passed as "".
std::vector<EnvChange> child_env(const GatewayServices& services, const std::string& home);

/// Starts `cmd /c <command path> gateway --port <port>` detached in the home
/// folder with the child environment. Its failure is the caller's to ignore.
Result<void> start_primary(const GatewayServices& services, std::string_view command_path);

/// True when the status text (untrimmed) reports a running gateway.
bool status_says_ready(std::string_view text);

/// True when the status text says plainly that no gateway of the package
/// runs ("not running", "未运行") rather than that one is not ready yet.
bool status_says_none(std::string_view text);

/// What the socket's owner says about a listener.
enum class OwnerVerdict { Gateway, Foreign, Unknown };

struct OwnerJudgement {
    OwnerVerdict verdict;
    std::string why;  // for the log: the process and why it counts so
};

/// Judges the owner of the listening socket. `places`: the package folder
/// and the gateway script; a Node.js process (image "node", "nodejs",
/// "node.exe") of this account with an argument that is one of them or lies
/// inside one (symbolic links resolved, `fold_case` for Windows paths) is the
/// gateway; another account's process, another program or a Node.js running
/// anything else is Foreign; an owner whose account, image or command line is
/// not known is Unknown.
OwnerJudgement judge_owner(const ListenerOwner& owner, const std::vector<std::string>& places, bool fold_case);

/// Fallback 3, logging as it goes (no progress update of its own).
void run_entry_module_fallback(const GatewayServices& services, EventSink& app, std::string_view command_path);

/// The entry module relative to the package folder, from the text of
/// package.json: bin → "kestrune-cn", else main, when a string; leading
/// "./" removed and '/' written as `separator`. nullopt when the text is not
/// JSON or names no entry (the caller then takes the default).
std::optional<std::string> relative_entry(std::string_view package_json, char separator);

/// The log line of the gateway's own newest log file (its last 30 lines) or
/// the not-found line, searched in the layout's log folders.
std::string gateway_log_tail(const OutsideLayout& layout);

// ---- dashboard -------------------------------------------------------------

/// "http://127.0.0.1:{port}": the dashboard without a token.
std::string base_address(std::uint16_t port);

/// `value` percent-encoded as a query value: every byte outside RFC 3986's
/// unreserved set (letters, digits, "-._~") as %XX with upper-case hex, so a
/// token holding "&", "#", "+", a space, a quote or non-ASCII text reaches
/// the gateway unchanged once it decodes the query.
std::string encode_query_value(std::string_view value);

/// What the `dashboard --no-open` worker hands back for the program's output:
/// of the first line holding "token=", its first white-space-separated piece
/// that begins with "http"; the base address otherwise.
std::string address_from_dashboard_output(std::string_view output, std::string_view base);

/// True when `url` may be opened as the dashboard: scheme exactly "http://"
/// or "https://", host 127.0.0.1 or localhost with the gateway's port, no
/// user part, no white space, control characters or other characters that
/// an address never holds unencoded (" < > \ ^ ` { | }).
bool is_gateway_address(std::string_view url, std::uint16_t port);

/// How much of kestrune.json is read: a token lives in its first kilobytes,
/// and a file grown to many megabytes must not cost as much memory.
inline constexpr std::size_t config_read_limit = 1 << 20;

/// gateway → auth → token of the configuration file's text, when it is a
/// non-empty string. `whole` is false when the text is only the file's first
/// config_read_limit bytes: a token met before the cut then counts, while a
/// whole file must be valid JSON throughout. Read as a stream of events, so
/// no tree of the document is built.
std::optional<std::string> token_from_config(std::string_view json_text, bool whole = true);

}  // namespace quill::gateway_detail
