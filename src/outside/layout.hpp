#pragma once
// Where Node.js, npm and the kestrune-cn package put things on this platform.
// The Windows values are the product's; the POSIX values are their Linux
// counterparts. Paths are UTF-8 text joined with the platform's separator,
// not std::filesystem paths, because the locating rules compare and cut
// them byte by byte.
#include <array>
#include <string>
#include <string_view>

namespace quill {

struct OutsideLayout {
    /// Separator written between path pieces ('\\' or '/').
    char separator;
    /// Appended to npm's global prefix to name the command file; also the
    /// exact suffix that find_js_entry cuts off to get the prefix back.
    std::string_view command_in_prefix;  // "\\kestrune-cn.cmd" | "/bin/kestrune-cn"
    /// Variable naming the folder of the fallback command file ("" = none).
    std::string_view fallback_folder_variable;  // "APPDATA" | ""
    /// Folder used when that variable is unset or not valid Unicode.
    std::string_view fallback_folder_default;
    /// Appended to the fallback folder to name the fallback command file.
    std::string_view fallback_command_in_folder;  // "\\npm\\kestrune-cn.cmd" | "/bin/kestrune-cn"
    /// Appended to the package prefix to name the script entry base.
    std::string_view entry_in_prefix;
    /// The user's profile folder variable ("USERPROFILE" | "HOME").
    std::string_view home_variable;
    /// Appended to the profile folder for the gateway script.
    std::string_view gateway_script_in_home;  // "\\.kestrune\\gateway.cmd" | "/.kestrune/gateway.sh"
    /// Path from the command file's folder to the package folder.
    std::string_view package_folder_from_command_folder;
    /// Entry module used when package.json names none.
    std::string_view default_entry_module;  // "dist\\index.js" | "dist/index.js"
    /// Folders searched in order for the gateway's newest *.log.
    std::array<std::string_view, 2> gateway_log_folders;  // empty entries are skipped
    /// The name `where` looks for when the gateway wants node.exe itself.
    std::string_view node_exe_name;  // "node.exe" | "node"
    /// node.exe locations tried when `where node.exe` gives nothing usable.
    std::array<std::string_view, 2> node_fallbacks;
    /// What npm and the package's command file are started through, for
    /// texts that must name the command as a process list shows it (a
    /// program ended at its time limit): "cmd /c " | "". The run log's other
    /// lines quote "cmd /c …" on every platform.
    std::string_view started_through;
};

/// `command` ("npm install -g kestrune-cn", "{file} gateway status") as
/// started on this layout's platform: started_through in front.
std::string started_command_text(const OutsideLayout& layout, std::string_view command);

/// The layout of the platform this program was built for (Windows or POSIX).
const OutsideLayout& native_layout() noexcept;

/// "{home}/.kestrune/kestrune.json": the platform configuration file, with
/// forward slashes as written (Windows accepts them). Its existence marks an
/// installation as configured.
std::string config_file_in(std::string_view home);

/// The gateway script in the profile folder `home` (may be "", which gives
/// the bare suffix, as the gateway fallback expects).
std::string gateway_script_in(const OutsideLayout& layout, std::string_view home);

/// The package folder for a command file: its parent folder joined with the
/// layout's relative path; "" when the path has no parent folder.
std::string package_folder_of(const OutsideLayout& layout, std::string_view command_file);

}  // namespace quill
