#pragma once
// One whole wizard run as @clack/prompts draws it (escape sequences
// included), one entry per key action: the chunks printed before it. With
// the host names of kWizardHosts it leads from Init to Done with the keys
// "↑⏎", "⏎", "↓⏎", "⏎", "⏎", "↓⏎", "↓⏎", "↓ ⏎", "↓⏎".
#include <string>
#include <string_view>
#include <vector>

#include "onboard/state_machine.hpp"

namespace quill::test {

inline const OnboardHosts kWizardHosts{"chat.provider.test", "portal.provider.test", "open.feishu.test"};

// Collects the warnings the screen readers report through their C-style
// callback, so that a test can say which lines were warned about.
struct WarningLines {
    std::vector<std::string> lines;
    static void sink(std::string_view line, void* ctx) { static_cast<WarningLines*>(ctx)->lines.emplace_back(line); }
};

inline const std::vector<std::vector<std::string>> kWizardRun = {
    {"\x1b[?25l\x1b[90m┌\x1b[39m  Kestrune\r\n\x1b[36m◆\x1b[39m  我了解风险，继续吗？\r\n",
     "\x1b[36m│\x1b[39m  \x1b[2m○\x1b[22m \x1b[2mYes\x1b[22m \x1b[2m/\x1b[22m \x1b[32m●\x1b[39m No\r\n└\r\n"},
    {"◇  继续吗？\r\n│  Yes\r\n◆  安装引导模式\r\n│  \x1b[32m●\x1b[39m 快速开始 (推荐)\r\n│  ○ 手动\r\n└\r\n"},
    {"◆  模型/认证提供商\r\n│  ● OpenAI\r\n│  ○ Qwen\r\n│  ○ Google\r\n└\r\n"},
    {"◆  Qwen 认证方法\r\n│  ● OAuth\r\n│  ○ 返回\r\n└\r\n"},
    {"│  打开 https://chat.provider.test/authorize?code=1\r\n", "◇  Qwen OAuth完成\r\n",
     "◆  默认模型\r\n│  ● 保持当前\r\n│  ○ 其他\r\n└\r\n"},
    {"◆  选择通道\r\n│  ● Telegram\r\n│  ○ 暂时跳过\r\n└\r\n"},
    {"◆  现在配置技能？\r\n│  ● Yes / ○ No\r\n└\r\n"},
    {"◆  启用钩子？\r\n│  ◻ boot-md\r\n│  ◻ 暂时跳过\r\n└\r\n"},
    {"◆  如何孵化？\r\n│  ● TUI\r\n│  ○ 打开网页界面\r\n└\r\n"},
};

}  // namespace quill::test
