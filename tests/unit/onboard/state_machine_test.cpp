#include "onboard/state_machine.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/recording_sink.hpp"
#include "onboard/screen.hpp"
#include "unit/onboard/wizard_screens.hpp"

namespace quill {
namespace {

using S = OnboardStep;


// What a matching rule must return. Rules that only notice something, such as a confirmed sign-in,
// return empty keys with delay 0 and still change the step, which differs from returning nothing
// at all.
struct Expect {
    // Raw terminal bytes: "\x1b[A" is Up, "\x1b[B" is Down, "\x1b" alone is Escape, "\r" is Enter
    // and a blank is Space.
    std::string keys;
    // Compared with delay_ms. In the table it is 600 or 800 where keys are sent and 0 where none
    // are.
    std::uint32_t delay;
    // May be the step the row started in, or an earlier one. The gateway question keeps SetupMode
    // because the provider menu is handled in that step too, and a wrong provider leads from
    // ModelProvider back to SetupMode.
    S next;
};

// One screen with its complete outcome. Rows are filled in by position, so a field added anywhere
// but at the end shifts the values of all rows. Where want is nullopt, logs and progress are empty
// as well: a screen that is not understood must leave no trace.
struct Case {
    // Added to each check's message, since the rows share one TEST and a failure would not show
    // which row it came from.
    const char* name;
    // The step decides which rules are tried: 安装引导完成 leads to Done from HatchBot, but the same
    // words give nothing once the step is Done.
    S step;
    // ◆ or ▲ opens a question still waiting, ◇ the echo of an answered one. ● marks the highlight,
    // and Downs are counted from there with wrap-around: with npm, pnpm, bun and the highlight on
    // pnpm, npm is reached by 2 Downs, through bun and back to the top.
    std::string screen;  // clean text as the toolkit draws it
    // nullopt means that no rule applied, for example because the options of a menu have not all
    // arrived yet.
    std::optional<Expect> want;
    // Whole lines in the order they were logged. The position in a message counts from the
    // highlighted option, so it is one more than the number of Downs: 第3项 goes with 2次.
    std::vector<std::string> logs;
    // Each entry joins the stage, the number and the message. A rule that retreats reports the
    // number of the menu it returns to: 85 for the provider menu, 92 for the channels.
    std::vector<std::string> progress;
};

// Screens as @clack/prompts draws them once the escape sequences are gone
// (lines end in CR LF on a pseudo console).
const Case kCases[] = {
    {"security notice, highlight on No", S::Init,
     "┌  Kestrune\r\n│\r\n◆  我了解风险，继续吗？\r\n│  ○ Yes / ● No\r\n└\r\n",
     Expect{"\x1b[A\r", 600, S::SecurityWarning},
     {"[state] Init: 动态检测到默认选中 No，按 UP 切换到 Yes"},
     {"configuring 83 自动确认安全提示..."}},
    {"security notice, highlight on Yes", S::Init, "◆  我了解风险，继续吗？\r\n│  ● Yes / ○ No\r\n└\r\n",
     Expect{"\r", 600, S::SecurityWarning},
     {"[state] Init: Yes 已被选中，直接 ENTER"},
     {"configuring 83 自动确认安全提示..."}},
    {"security notice, highlight two spaces from Yes", S::Init, "◆  继续吗？\r\n│  ●  Yes / ○ No\r\n└\r\n",
     Expect{"\r", 600, S::SecurityWarning},
     {"[state] Init: Yes 已被选中，直接 ENTER"},
     {"configuring 83 自动确认安全提示..."}},
    {"no notice: set-up mode straight away", S::Init,
     "◆  安装引导模式\r\n│  ● 快速开始 (推荐)\r\n│  ○ 手动\r\n└\r\n", Expect{"\r", 600, S::SetupMode},
     {"[state] Init(直通): 「快速开始」位于第1项，按0次↓"},
     {"configuring 84 选择快速安装模式..."}},
    {"set-up mode after the notice, quick start second", S::SecurityWarning,
     "◇  我了解风险，继续吗？\r\n│  Yes\r\n│\r\n◆  安装引导模式\r\n│  ● 手动\r\n│  ○ 快速开始\r\n└\r\n",
     Expect{"\x1b[B\r", 600, S::SetupMode},
     {"[state] SecurityWarning: 「快速开始」位于第2项，按1次↓"},
     {"configuring 84 选择快速安装模式..."}},
    {"gateway question keeps SetupMode", S::SetupMode,
     "◆  您想要设置什么？\r\n│  ● 远程网关（其他机器）\r\n│  ○ 本地网关（此机器）\r\n└\r\n",
     Expect{"\x1b[B\r", 600, S::SetupMode},
     {"[state] SetupMode: 检测到网关选择菜单（手动模式），选择「本地网关（此机器）」",
      "[state] SetupMode: 「本地网关」位于第2项，按1次↓"},
     {"configuring 84 选择本地网关..."}},
    {"gateway question highlighted on the remote gateway", S::SetupMode,
     "◆  您想要设置什么？\r\n│  ○ 本地网关（此机器）\r\n│  ● 远程网关（仅信息）\r\n└\r\n",
     Expect{"\x1b[B\r", 600, S::SetupMode},
     {"[state] SetupMode: 检测到网关选择菜单（手动模式），选择「本地网关（此机器）」",
      "[state] SetupMode: 「本地网关」位于第2项，按1次↓"},
     {"configuring 84 选择本地网关..."}},
    {"echo of the answered gateway question is no new question", S::SetupMode,
     "◇  您想要设置什么？\r\n│  本地网关（此机器）\r\n│  ○ 本地网关\r\n│  ● 远程网关\r\n", std::nullopt, {}, {}},
    {"provider menu, Qwen third", S::SetupMode,
     "◆  模型/认证提供商\r\n│  ● OpenAI\r\n│  ○ Google\r\n│  ○ Qwen\r\n│  ○ Skip for now\r\n└\r\n",
     Expect{"\x1b[B\x1b[B\r", 800, S::ModelProvider},
     {"[state] SetupMode: find_provider_position(Qwen)=2"},
     {"configuring 85 选择 Qwen 免费模型（第3项，按2次↓）..."}},
    {"provider menu, Qwen preselected", S::SetupMode, "◆  模型/认证提供商\r\n│  ● Qwen\r\n│  ○ OpenRouter\r\n└",
     Expect{"\r", 800, S::ModelProvider},
     {"[state] SetupMode: find_provider_position(Qwen)=0"},
     {"configuring 85 选择 Qwen 免费模型（第1项，按0次↓）..."}},
    {"provider menu whose options have not all arrived", S::SetupMode,
     "◇  安装引导模式\r\n│  快速开始\r\n│\r\n◆  模型/认证提供商\r\n│  ● OpenAI (API 密钥)\r\n│  ○ Anthropic\r\n", std::nullopt,
     {}, {}},
    {"security notice without its Yes / No line yet", S::Init, "│\r\n◆  我了解风险。继续吗？\r\n", std::nullopt, {}, {}},
    {"Qwen mentioned without a provider menu", S::SetupMode, "◇  Qwen 是免费模型\r\n│  模型列表加载中", std::nullopt, {}, {}},
    {"Qwen authentication method", S::ModelProvider,
     "◆  Qwen 认证方法\r\n│  ● OAuth (浏览器登录)\r\n│  ○ API Key\r\n│  ○ 返回\r\n└", Expect{"\r", 600, S::QwenAuth},
     {"[state] ModelProvider: OAuth 位于第1项，按0次↓"},
     {"configuring 86 选择 OAuth 认证方式..."}},
    {"wrong provider goes back through 返回", S::ModelProvider,
     "◇  模型/认证提供商\r\n│  OpenAI\r\n│\r\n◆  OpenAI 认证方法  \r\n│  ● API Key\r\n│  ○ Codex OAuth\r\n│  ○ 返回\r\n└",
     Expect{"\x1b[B\x1b[B\r", 800, S::SetupMode},
     {"[state] ModelProvider: 意外选中了「◆  OpenAI 认证方法」，尝试返回重选",
      "[state] ModelProvider: 「返回」需要2次↓"},
     {"configuring 85 选错了提供商，正在返回重新选择 Qwen..."}},
    {"wrong provider after the highlight moved past Qwen", S::ModelProvider,
     "│  ○ OpenRouter\r\n│  ○ Qwen\r\n│  ○ MiniMax\r\n└\r\n◇  模型/认证提供商\r\n│  Google\r\n│\r\n◆  Google 认证方法\r\n"
     "│  ● Google API 密钥\r\n│  ○ 返回\r\n└\r\n",
     Expect{"\x1b[B\r", 800, S::SetupMode},
     {"[state] ModelProvider: 意外选中了「◆  Google 认证方法」，尝试返回重选", "[state] ModelProvider: 「返回」需要1次↓"},
     {"configuring 85 选错了提供商，正在返回重新选择 Qwen..."}},
    {"Qwen and 认证方法 but no method menu yet", S::ModelProvider, "◇  Qwen\r\n◆  请选择认证方法", std::nullopt, {}, {}},
    {"authorisation address on screen", S::QwenAuth,
     "│  请在浏览器中打开: https://chat.provider.test/authorize?user_code=AB-12&client=x\r\n",
     Expect{"", 0, S::WaitingOAuth}, {},
     {"waiting_oauth 87 浏览器已打开，请登录千问账号并授权..."}},
    {"another host's authorize address", S::QwenAuth, "https://evil.test/authorize?x=chat.provider.test", std::nullopt,
     {}, {}},
    {"sign-in confirmed", S::WaitingOAuth, "◇  Qwen OAuth完成\r\n", Expect{"", 0, S::DefaultModel}, {},
     {"configuring 90 授权成功！继续配置..."}},
    {"portal host counts as confirmation", S::WaitingOAuth, "baseUrl: https://portal.provider.test/v1",
     Expect{"", 0, S::DefaultModel}, {}, {"configuring 90 授权成功！继续配置..."}},
    {"baseUrl alone is not a confirmation", S::WaitingOAuth, "\"baseUrl\": \"https://example.test/v1\"", std::nullopt,
     {}, {}},
    {"keep the default model", S::DefaultModel, "◆  默认模型\r\n│  ○ 手动输入\r\n│  ● 保持当前 (qwen3-coder)\r\n└",
     Expect{"\r", 600, S::ChannelSelect},
     {"[state] DefaultModel: 「保持当前」位于第1项，按0次↓"},
     {"configuring 91 保持默认模型配置..."}},
    {"skip channels", S::ChannelSelect,
     "◆  选择通道（快速开始）\r\n│  ● 飞书/Lark\r\n│  ○ Telegram\r\n│  ○ 暂时跳过\r\n└",
     Expect{"\x1b[B\x1b[B\r", 600, S::ConfigureSkills},
     {"[state] ChannelSelect: 动态计算需 2 次 DOWN 到达「暂时跳过」"},
     {"configuring 92 跳过通道配置..."}},
    {"Feishu submenu wins over the skills question", S::ConfigureSkills,
     "◆  现在配置技能？(推荐)\r\n◆  选择平台\r\n│  ● 飞书（中国版）\r\n│  ○ Lark（国际版）\r\n└",
     Expect{"\x1b", 800, S::ChannelSelect},
     {"[state] 检测到误入飞书/Lark 平台子菜单，发送 Escape 尝试返回通道选择"},
     {"configuring 92 撤退中，重新选择通道..."}},
    {"Feishu host alone", S::ConfigureSkills, "◆  请选择\r\n│  ● 飞书（open.feishu.test）\r\n│  ○ 其他\r\n└\r\n",
     Expect{"\x1b", 800, S::ChannelSelect},
     {"[state] 检测到误入飞书/Lark 平台子菜单，发送 Escape 尝试返回通道选择"},
     {"configuring 92 撤退中，重新选择通道..."}},
    {"skills question with Yes / No", S::ConfigureSkills, "◆  现在配置技能？\r\n│  ● Yes / ○ No\r\n└",
     Expect{"\x1b[B\r", 600, S::EnableHooks},
     {"[state] ConfigureSkills: 「No/否」位于第2项，按1次↓"},
     {"configuring 93 跳过技能配置..."}},
    {"skills question with 是 / 否", S::ConfigureSkills, "◆  配置技能（推荐）\r\n│  ● 是 / ○ 否\r\n└",
     Expect{"\x1b[B\r", 600, S::EnableHooks},
     {"[state] ConfigureSkills: 「No/否」位于第2项，按1次↓"},
     {"configuring 93 跳过技能配置..."}},
    {"skills question without No or 否", S::ConfigureSkills, "◆  现在配置技能？\r\n│  ● 好的\r\n│  ○ 不用了\r\n└",
     Expect{"\x1b[B\r", 600, S::EnableHooks},
     {"[state] ConfigureSkills: 未找到「No/否」，回退到 1 次↓", "[state] ConfigureSkills: 「No/否」位于第2项，按1次↓"},
     {"configuring 93 跳过技能配置..."}},
    {"package-manager question keeps EnableHooks", S::EnableHooks,
     "◆  首选节点管理器\r\n│  ● npm\r\n│  ○ pnpm\r\n│  ○ bun\r\n└", Expect{"\r", 800, S::EnableHooks},
     {"[state] EnableHooks: 检测到技能节点管理器选择（技能配置意外触发），选择 npm 继续",
      "[state] EnableHooks: npm 位于第1项，按0次↓"},
     {"configuring 93 配置技能包管理器，稍候..."}},
    {"package-manager question highlighted on pnpm", S::EnableHooks,
     "▲  未检测到 pnpm，请选择其他包管理器\r\n◆  首选节点管理器（用于安装技能依赖）\r\n│  ○ npm\r\n│  ● pnpm\r\n│  ○ bun\r\n└",
     Expect{"\x1b[B\x1b[B\r", 800, S::EnableHooks},
     {"[state] EnableHooks: 检测到技能节点管理器选择（技能配置意外触发），选择 npm 继续",
      "[state] EnableHooks: npm 位于第3项，按2次↓"},
     {"configuring 93 配置技能包管理器，稍候..."}},
    {"echo of the package-manager answer goes on to the hooks", S::EnableHooks,
     "◇  首选节点管理器（用于安装技能依赖）\r\n│  npm\r\n│\r\n◆  启用钩子？\r\n│  ◻ 暂时跳过\r\n│  ◻ boot-md\r\n└\r\n",
     Expect{" \r", 600, S::HatchBot},
     {"[state] EnableHooks: 「暂时跳过」位于第1项，按0次↓ + SPACE + ENTER"},
     {"configuring 94 跳过钩子配置..."}},
    {"hooks multi-select: tick 暂时跳过 and submit", S::EnableHooks,
     "◆  启用钩子？\r\n│  ◻ boot-md\r\n│  ◻ session-memory\r\n│  ◻ 暂时跳过\r\n│  ↑/↓ to navigate • Space: select • "
     "Enter: confirm\r\n└\r\n",
     Expect{"\x1b[B\x1b[B \r", 600, S::HatchBot},
     {"[state] EnableHooks: 「暂时跳过」位于第3项，按2次↓ + SPACE + ENTER"},
     {"configuring 94 跳过钩子配置..."}},
    // A list shown through a window: the option out of view is scrolled to
    // first, with the rule's reports held for the keys that answer.
    {"channel menu with 暂时跳过 out of view", S::ChannelSelect,
     "◆  选择通道（快速开始）\r\n│  ● Telegram\r\n│  ○ WhatsApp\r\n│  ○ Discord\r\n│  ...\r\n└\r\n",
     Expect{"\x1b[B\x1b[B\x1b[B", 600, S::ChannelSelect},
     {"[state] ChannelSelect: 「暂时跳过」不在可见范围内，向下滚动 3 次"},
     {}},
    {"channel menu scrolled so 暂时跳过 is in view", S::ChannelSelect,
     "◆  选择通道（快速开始）\r\n│  ...\r\n│  ○ Discord\r\n│  ● 飞书/Lark\r\n│  ○ 暂时跳过\r\n└\r\n",
     Expect{"\x1b[B\r", 600, S::ConfigureSkills},
     {"[state] ChannelSelect: 动态计算需 1 次 DOWN 到达「暂时跳过」"},
     {"configuring 92 跳过通道配置..."}},
    // Hooks ticked already are unticked on the way down (from the top, where
    // the cursor starts); a 暂时跳过 ticked already is left ticked.
    {"hooks multi-select with another hook ticked", S::EnableHooks,
     "◆  启用钩子？\r\n│  ◻ 暂时跳过\r\n│  ◼ boot-md\r\n│  ◻ command-logger\r\n│  ◼ session-memory\r\n└\r\n",
     Expect{" \x1b[B \x1b[B\x1b[B \r", 600, S::HatchBot},
     {"[state] EnableHooks: 「暂时跳过」位于第1项，按0次↓ + SPACE + ENTER"},
     {"configuring 94 跳过钩子配置..."}},
    {"hooks multi-select with 暂时跳过 ticked already", S::EnableHooks,
     "◆  启用钩子？\r\n│  ◻ boot-md\r\n│  ◼ 暂时跳过\r\n└\r\n",
     Expect{"\r", 600, S::HatchBot},
     {"[state] EnableHooks: 「暂时跳过」位于第2项，按1次↓ + SPACE + ENTER"},
     {"configuring 94 跳过钩子配置..."}},
    // The first attempt moved the cursor onto 暂时跳过 before its Space was
    // lost: the retry ticks it where it is, it does not count from the top.
    {"multi-select still waiting comes before completion", S::HatchBot,
     "│  ◼ boot-md\r\n▲  启用钩子？\r\n│  ◻ boot-md\r\n│  ◻ session-memory\r\n│  ◻ 暂时跳过\r\n"
     "└  Please select at least one option.\r\n   Press  space  to select, enter to submit\r\n安装引导完成",
     Expect{" \r", 600, S::HatchBot},
     {"[state] 钩子多选框仍在等待，重新动态定位「暂时跳过」并选中"},
     {"configuring 94 重新提交钩子配置..."}},
    {"completion before the menus", S::HatchBot, "◆  网关服务已安装\r\n│  ● 重启\r\n└  安装引导完成",
     Expect{"", 0, S::Done},
     {"[state] 检测到「安装引导完成」，跳转 Done"},
     {"completing 97 引导完成，正在启动网关..."}},
    {"gateway-service menu", S::HatchBot, "◆  网关服务已安装，现在重启吗？\r\n│  ● 重启\r\n│  ○ 跳过\r\n└",
     Expect{"\x1b[B\r", 600, S::HatchBot},
     {"[state] 检测到网关服务安装确认菜单（活跃），动态定位「跳过」", "[state] HatchBot(网关): 「跳过」需要1次↓"},
     {"configuring 95 跳过网关服务自动重启..."}},
    {"answered gateway-service question is not the menu", S::HatchBot, "◇  网关服务已安装\r\n│  跳过\r\n", std::nullopt,
     {}, {}},
    {"hatch menu", S::HatchBot, "◆  如何孵化你的机器人？\r\n│  ● 在 TUI 中孵化\r\n│  ○ 打开网页界面\r\n│  ○ 稍后\r\n└",
     Expect{"\x1b[B\r", 600, S::Done},
     {"[state] HatchBot(孵化): 「打开网页界面」需要1次↓"},
     {"completing 96 正在打开 Kestrune 网页界面..."}},
    {"Done has no rules", S::Done, "安装引导完成 继续吗 快速开始", std::nullopt, {}, {}},
};

// Rows whose screen fits several rules also fix the precedence. In HatchBot a multi-select that
// still waits beats the completion text, while the completion text beats the gateway-service menu;
// in ConfigureSkills the platform submenu beats the skills question. Reordering the rules would
// break these rows.
TEST(HandleStep, RulesPerStep) {
    for (const Case& c : kCases) {
        // Created anew for each row, because the lists are compared whole and lines from an
        // earlier row would make the next one fail.
        test::RecordingSink sink;
        test::WarningLines w;
        // Old menus can list the same options as the open one. In the row where the highlight
        // moved past Qwen, the earlier provider list is still on screen, yet the single Down is
        // counted inside the Google menu only.
        const std::string block = current_prompt_block(c.screen);
        // The callback casts its context pointer back to WarningLines, so the function and &w must
        // be passed as a pair.
        const auto got = handle_step(sink, test::kWizardHosts, c.step, c.screen, block, &test::WarningLines::sink, &w);
        // Has to be an ASSERT: the block below dereferences both optionals after testing only got.
        // A mismatch therefore ends the test, and later rows are not run.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->keys, c.want->keys) << c.name;
            EXPECT_EQ(got->delay_ms, c.want->delay) << c.name;
            // Compared through step_name so that a failure prints names instead of enum values.
            EXPECT_EQ(step_name(got->next), step_name(c.want->next)) << c.name;
        }
        // Outside the if on purpose, so rows without a result are checked for silence too.
        EXPECT_EQ(sink.logs(), c.logs) << c.name;
        EXPECT_EQ(sink.progress(), c.progress) << c.name;
        // The row without No or 否 also falls back to a default count, but reports that through the
        // log, not through the warning callback.
        EXPECT_TRUE(w.lines.empty()) << c.name;
    }
}

// A hooks multi-select drawn through a window, its cursor shown only in
// colour: each screen is decided with the walk the keys before it left. The
// cursor is counted from the top by the Down presses sent; a frame drawn
// while some of them are still being handled shows no new option and gets
// nothing; a hook ticked there (stale) is not unticked a second time; one
// revealed ticked is unticked on the way.
TEST(WindowedMultiSelect, WalkedFromTheTopToTheTarget) {
    struct Frame {
        const char* rows;
        std::optional<std::string> keys;  // nullopt: no action
        bool scroll;
    };
    const std::string D = "\x1b[B";
    const Frame frames[] = {
        {"│  ◻ boot-md (网关启动时执行 BOOT.md)\r\n│  ◻ command-logger\r\n│  ◼ session-memory\r\n"
         "│  ◻ bootstrap-files\r\n│  ...\r\n",
         D + D + " " + D + D, true},
        {"│  ◻ boot-md\r\n│  ◻ command-logger\r\n│  ◼ session-memory (/new 时保存会话上下文)\r\n"
         "│  ◻ bootstrap-files\r\n│  ...\r\n",
         std::nullopt, false},
        {"│  ...\r\n│  ◻ bootstrap-files\r\n│  ◼ memory-flush (会话结束时整理记忆)\r\n│  ◻ tool-audit\r\n│  ...\r\n",
         " " + D + D, true},
        {"│  ...\r\n│  ◼ session-memory\r\n│  ◻ memory-flush\r\n│  ◻ tool-audit\r\n│  ◻ update-check\r\n"
         "│  ◻ 暂时跳过\r\n",
         D + " \r", false},
    };
    std::optional<ListWalk> walk;
    for (const Frame& f : frames) {
        const std::string screen = std::string("◆  启用钩子？\r\n") + f.rows + "└\r\n";
        const auto got = decide_step(test::kWizardHosts, S::EnableHooks, screen, current_prompt_block(screen),
                                     walk ? &*walk : nullptr);
        ASSERT_EQ(got.has_value(), f.keys.has_value()) << f.rows;
        if (!got) continue;
        EXPECT_EQ(got->keys, *f.keys) << f.rows;
        EXPECT_EQ(got->scroll, f.scroll) << f.rows;
        if (got->scroll) {
            EXPECT_EQ(step_name(got->next), "EnableHooks");
            ASSERT_TRUE(got->walk.has_value());
            walk = got->walk;
        } else {
            EXPECT_EQ(step_name(got->next), "HatchBot");
            ASSERT_FALSE(got->reports.empty());
            EXPECT_EQ(got->reports.back().line, "[state] EnableHooks: 「暂时跳过」位于第8项，按7次↓ + SPACE + ENTER");
        }
    }
}

// A row marked as the cursor's ("›", ">", "❯") places the cursor there,
// instead of the count from the top.
TEST(WindowedMultiSelect, MarkedCursorRowCountsFromThere) {
    const struct {
        const char* mark;
        std::string keys;
    } cases[] = {{"  ", "\x1b[B\x1b[B \r"}, {" › ", "\x1b[B \r"}, {" > ", "\x1b[B \r"}, {" ❯ ", "\x1b[B \r"}};
    for (const auto& c : cases) {
        const std::string screen = std::string("◆  启用钩子？\r\n│  ...\r\n│  ◻ tool-audit\r\n│") + c.mark +
                                   "◻ update-check\r\n│  ◻ 暂时跳过\r\n└\r\n";
        const auto got = decide_step(test::kWizardHosts, S::EnableHooks, screen, current_prompt_block(screen));
        ASSERT_TRUE(got.has_value()) << c.mark;
        EXPECT_EQ(got->keys, c.keys) << c.mark;
    }
}

// The toolkit that rejected the submit may have moved the cursor: a retry
// on a list that marks its cursor row counts from that row, and through a
// window walks down to the target again, the list no longer showing the
// complaint once the first key has gone out.
TEST(MultiSelectRetry, CountsFromTheCursorTheScreenShows) {
    const std::string D = "\x1b[B";
    const std::string reject = "└  Please select at least one option.\r\n   Press  space  to select, enter to submit\r\n";
    struct Frame {
        std::string rows;
        std::string tail;
        std::optional<std::string> keys;  // nullopt: no action
        bool scroll;
    };
    const std::vector<std::vector<Frame>> runs = {
        // Whole list, the cursor put back on the first option.
        {{"│  › ◻ boot-md (网关启动时执行 BOOT.md)\r\n│  ◻ session-memory\r\n│  ◻ 暂时跳过\r\n", reject,
          D + D + " \r", false}},
        // Left on the target: ticked where it is.
        {{"│  ◻ boot-md\r\n│  ◻ session-memory\r\n│  › ◻ 暂时跳过\r\n", reject, " \r", false}},
        // Below the cursor's row and a ticked hook: unticked on the way.
        {{"│  ◼ boot-md\r\n│  ◻ session-memory\r\n│  › ◻ 暂时跳过\r\n│  ◻ command-logger\r\n", reject,
          "\x1b[A\x1b[A \x1b[B\x1b[B \r", false}},
        // Through a window, from the top again; a frame of the keys still
        // being handled gets nothing.
        {{"│  › ◻ boot-md (网关启动时执行 BOOT.md)\r\n│  ◻ command-logger\r\n│  ◻ session-memory\r\n"
          "│  ◻ bootstrap-files\r\n│  ...\r\n",
          reject, D + D + D + D, true},
         {"│  ◻ boot-md\r\n│  ◻ command-logger\r\n│  › ◻ session-memory (/new 时保存会话上下文)\r\n"
          "│  ◻ bootstrap-files\r\n│  ...\r\n",
          "└\r\n", std::nullopt, false},
         {"│  ...\r\n│  ◻ session-memory\r\n│  ◻ bootstrap-files\r\n│  › ◻ memory-flush (会话结束时整理记忆)\r\n"
          "│  ◻ tool-audit\r\n│  ◻ 暂时跳过\r\n",
          "└\r\n", D + D + " \r", false}},
    };
    for (const auto& run : runs) {
        std::optional<ListWalk> walk;
        for (const Frame& f : run) {
            const std::string screen = "▲  启用钩子？\r\n" + f.rows + f.tail;
            const auto got = decide_step(test::kWizardHosts, S::HatchBot, screen, current_prompt_block(screen),
                                         walk ? &*walk : nullptr);
            ASSERT_EQ(got.has_value(), f.keys.has_value()) << f.rows;
            if (!got) continue;
            EXPECT_EQ(got->keys, *f.keys) << f.rows;
            EXPECT_EQ(got->scroll, f.scroll) << f.rows;
            EXPECT_EQ(step_name(got->next), "HatchBot");
            if (got->scroll) {
                ASSERT_TRUE(got->walk.has_value());
                walk = got->walk;
            } else {
                ASSERT_FALSE(got->reports.empty());
                EXPECT_EQ(got->reports.front().line, "[state] 钩子多选框仍在等待，重新动态定位「暂时跳过」并选中");
            }
        }
    }
}

// logs() and progress() are separate lists and lose their relative order, so this test reads
// events(), where an entry without a log value is taken as progress.
TEST(HandleStep, ProgressBeforeOrAfterLogAsEachRuleOrdersThem) {
    // Init: progress, then the log line. SetupMode's gateway rule: log first.
    test::RecordingSink init;
    const std::string notice = "◆  继续吗？\n│  ● Yes / ○ No\n└";
    // The notice is a single open prompt, so the same text serves as screen and as block. The
    // warning callback and its context may be left out.
    handle_step(init, test::kWizardHosts, S::Init, notice, notice);
    // An ASSERT, since the entries are indexed right after it.
    ASSERT_EQ(init.events().size(), 2u);
    EXPECT_FALSE(init.events()[0].log.has_value());
    EXPECT_TRUE(init.events()[1].log.has_value());

    test::RecordingSink gw;
    const std::string gateway = "◆  您想要设置什么？\n│  ● 本地网关\n│  ○ 远程网关\n└";
    handle_step(gw, test::kWizardHosts, S::SetupMode, gateway, gateway);
    // Log, progress, log: the rule first names the menu it found, then reports progress, then logs
    // the position of the option.
    ASSERT_EQ(gw.events().size(), 3u);
    EXPECT_TRUE(gw.events()[0].log.has_value());
    EXPECT_FALSE(gw.events()[1].log.has_value());
}

// When the target is missing, the rule still answers, using a default of 2 Downs. The position log
// reads just as it would for a found option, so among the outputs checked here only the warning
// tells that the count is a default.
TEST(HandleStep, UnlocatedTargetStillSendsTheFallbackKeys) {
    // "npm" holds as a trigger inside "pnpm" but is no option of its own.
    test::RecordingSink sink;
    test::WarningLines w;
    const std::string screen = "◆  首选节点管理器\r\n│  ○ pnpm\r\n│  ○ yarn\r\n└\r\n";
    const auto got = handle_step(sink, test::kWizardHosts, S::EnableHooks, screen, current_prompt_block(screen), &test::WarningLines::sink, &w);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->keys, "\x1b[B\x1b[B\r");
    // Guards the index below and shows that the failed search is reported once.
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_EQ(w.lines[0], "[warn] find_provider_position: 'npm' 未在列表中找到，回退默认值 2");
    // Only the last log line is compared; the rule logs its detection of the question before it.
    EXPECT_EQ(sink.logs().back(), "[state] EnableHooks: npm 位于第3项，按2次↓");
}

// Searching for an empty text succeeds in any string, so a rule that merely looked for the host
// name would fire on every screen. The three steps are those whose table rows depend on the chat,
// portal and Feishu hosts, in the order of the OnboardHosts fields.
TEST(HandleStep, EmptyHostSettingNeverTriggers) {
    const OnboardHosts none{"", "", ""};
    test::RecordingSink sink;
    // The text contains /authorize so that the host name is the only part left unmatched.
    EXPECT_FALSE(handle_step(sink, none, S::QwenAuth, "anything /authorize", ""));
    EXPECT_FALSE(handle_step(sink, none, S::WaitingOAuth, "anything", ""));
    EXPECT_FALSE(handle_step(sink, none, S::ConfigureSkills, "anything", ""));
    // One sink serves all three calls, so this covers each of them.
    EXPECT_TRUE(sink.events().empty());
}

// The argument is the number of Downs, and 0 acts on the option already highlighted.
// toggle_submit_keys puts a Space before the Enter because a multi-select must have an option
// ticked before it can be submitted.
TEST(KeySequences, Bytes) {
    EXPECT_EQ(select_keys(0), "\r");
    EXPECT_EQ(select_keys(2), "\x1b[B\x1b[B\r");
    EXPECT_EQ(toggle_submit_keys(0), " \r");
    EXPECT_EQ(toggle_submit_keys(1), "\x1b[B \r");
}

}  // namespace
}  // namespace quill
