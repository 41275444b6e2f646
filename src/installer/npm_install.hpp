#pragma once
// Installing the kestrune-cn package globally through npm from the mirror,
// with npm's whole output kept in the run log for support.
#include <optional>
#include <string>

#include "common/result.hpp"
#include "outside/outside.hpp"
#include "report/progress.hpp"

namespace quill {

/// Called by the install run once Node.js is there. Logs "[npm] 开始 npm
/// install -g kestrune-cn", sends (installing_kestrune, 72, "正在安装
/// Kestrune（约需1分钟）..."), logs the last 800 bytes of PATH and where npm
/// and node resolve, runs `npm install -g kestrune-cn --registry <mirror>`
/// (at most the outside's npm_install limit), writing every line it prints
/// to the run log only as it comes ("[npm-stdout] …", "[npm-stderr] …"),
/// then its exit code, and logs the exit code with the last 500 bytes of
/// both. Exit code 0: sends (installing_kestrune, 80, "Kestrune 安装完成 ✓")
/// and succeeds, warnings on standard error notwithstanding. Otherwise it
/// sends the error report and returns the same text: "npm 安装失败（退出码
/// Some({})）：{last 300 bytes}", "npm 安装失败（{command} 超过 15 分钟仍未
/// 结束，已被终止）：{last 300 bytes}" when npm had to be ended, or, when npm
/// cannot be started, "无法启动 npm 安装命令（{}）。可能原因：…". Blocks the
/// install worker; holds only the tails of npm's output in memory.
/// `registry_url` is the mirror setting.
Result<void> npm_install_package(EventSink& app, Outside& outside, std::string_view registry_url) noexcept;

}  // namespace quill
