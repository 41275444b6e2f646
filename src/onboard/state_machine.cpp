#include "onboard/state_machine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "report/schedule.hpp"

namespace quill {

namespace {

// ---------------------------------------------------------------------------
// Triggers. A trigger holds when any of its alternatives holds; an
// alternative holds when every clause does; a clause holds when the text
// contains any of its words (an `absent` clause: none of them). Words may
// name a host setting ("{chat}", "{portal}", "{feishu}").
struct Clause {
    std::vector<std::string_view> any;
    bool absent = false;
};
using Alternative = std::vector<Clause>;

Clause has(std::string_view w) { return Clause{{w}, false}; }
Clause has_any(std::vector<std::string_view> ws) { return Clause{std::move(ws), false}; }
Clause lacks(std::string_view w) { return Clause{{w}, true}; }

// What a rule's trigger reads. Every rule that answers with keys reads the
// active question alone (current_prompt_block), and only once the whole of
// it has arrived: the rest of the buffer holds echoes of answered questions
// ("◇" plus the chosen option), fragments of the toolkit's partial redraws
// and, on a console that repaints the whole screen, every earlier question.
// Three rules send no keys and read the whole buffer, because what they wait
// for is printed outside any question: the sign-in address (QwenAuth), the
// sign-in confirmation (WaitingOAuth) and the completion texts (HatchBot).
enum class Scope { Question, Buffer };

// ---------------------------------------------------------------------------
// What a rule does, in the order listed. Positions found by a Locate are put
// into later texts: two "{}" take (n + 1, n), one "{}" takes n.
enum class Do {
    Log,             // text
    Progress,        // stage, percent, text
    Locate,          // target, from_highlight
    LocateNoOrFou,   // the skills question's "No" / "否", else 1 with a log line
    LocateFromCursor,  // target in a multi-select asked again
    LogAuthLine,     // text with the first question line naming "认证方法"
};

struct Effect {
    Do what;
    std::string_view text;
    ProgressPoint point = {};
    std::string_view target = {};
    bool from_highlight = false;
};

Effect say(std::string_view t) { return {Do::Log, t}; }
Effect progress(ProgressPoint point, std::string_view t) { return {Do::Progress, t, point}; }
Effect locate(std::string_view target) { return {Do::Locate, {}, {}, target, false}; }
Effect locate_from_highlight(std::string_view target) { return {Do::Locate, {}, {}, target, true}; }

enum class Keys { None, Enter, UpEnter, Escape, Select, Toggle };

struct Rule {
    OnboardStep step;
    std::vector<Alternative> when;
    Scope scope;
    std::vector<Effect> effects;
    Keys keys;
    std::uint32_t delay_ms;
    OnboardStep next;
};

using S = OnboardStep;

const std::vector<Rule>& rules() {
    static const std::vector<Rule> table = {
        // Init: the security notice (highlight on Yes, else on No or unseen).
        {S::Init, {{has("继续吗"), has_any({"● Yes", "●  Yes"})}}, Scope::Question,
         {progress(at::security_notice, "自动确认安全提示..."), say("[state] Init: Yes 已被选中，直接 ENTER")},
         Keys::Enter, 600, S::SecurityWarning},
        {S::Init, {{has("继续吗")}}, Scope::Question,
         {progress(at::security_notice, "自动确认安全提示..."), say("[state] Init: 动态检测到默认选中 No，按 UP 切换到 Yes")},
         Keys::UpEnter, 600, S::SecurityWarning},
        // Init: the set-up mode question without a notice before it.
        {S::Init, {{has_any({"安装引导模式", "快速开始"})}}, Scope::Question,
         {progress(at::setup_mode, "选择快速安装模式..."), locate("快速开始"),
          say("[state] Init(直通): 「快速开始」位于第{}项，按{}次↓")},
         Keys::Select, 600, S::SetupMode},

        {S::SecurityWarning, {{has_any({"安装引导模式", "快速开始"})}}, Scope::Question,
         {progress(at::setup_mode, "选择快速安装模式..."), locate("快速开始"),
          say("[state] SecurityWarning: 「快速开始」位于第{}项，按{}次↓")},
         Keys::Select, 600, S::SetupMode},

        // SetupMode: the gateway question (manual mode), then the provider menu.
        {S::SetupMode, {{has("您想要设置什么")}, {has("本地网关"), has("远程网关")}}, Scope::Question,
         {say("[state] SetupMode: 检测到网关选择菜单（手动模式），选择「本地网关（此机器）」"),
          progress(at::setup_mode, "选择本地网关..."), locate("本地网关"),
          say("[state] SetupMode: 「本地网关」位于第{}项，按{}次↓")},
         Keys::Select, 600, S::SetupMode},
        {S::SetupMode,
         {{has("Qwen"), has_any({"Google", "OpenAI", "OpenRouter", "Skip for now"})},
          {has("模型"), has("认证提供商")}},
         Scope::Question,
         {locate("Qwen"), progress(at::provider, "选择 Qwen 免费模型（第{}项，按{}次↓）..."),
          say("[state] SetupMode: find_provider_position(Qwen)={}")},
         Keys::Select, 800, S::ModelProvider},

        // ModelProvider: Qwen's authentication method, or a wrong provider's.
        {S::ModelProvider, {{has("Qwen 认证方法")}, {has("Qwen"), has("OAuth")}}, Scope::Question,
         {progress(at::auth_method, "选择 OAuth 认证方式..."), locate("OAuth"),
          say("[state] ModelProvider: OAuth 位于第{}项，按{}次↓")},
         Keys::Select, 600, S::QwenAuth},
        {S::ModelProvider, {{has("认证方法"), lacks("Qwen")}}, Scope::Question,
         {{Do::LogAuthLine, "[state] ModelProvider: 意外选中了「{}」，尝试返回重选"},
          progress(at::provider, "选错了提供商，正在返回重新选择 Qwen..."), locate_from_highlight("返回"),
          say("[state] ModelProvider: 「返回」需要{}次↓")},
         Keys::Select, 800, S::SetupMode},

        // The sign-in: the wizard prints the authorisation address, then
        // reports the configured provider.
        {S::QwenAuth, {{has("{chat}/authorize")}}, Scope::Buffer,
         {progress(at::sign_in, "浏览器已打开，请登录千问账号并授权...")}, Keys::None, 0,
         S::WaitingOAuth},
        {S::WaitingOAuth,
         {{has_any({"Qwen OAuth完成", "Model configured", "Default model set", "{portal}", "qwen-portal"})}}, Scope::Buffer,
         {progress(at::signed_in, "授权成功！继续配置...")}, Keys::None, 0, S::DefaultModel},

        {S::DefaultModel, {{has("默认模型"), has("保持当前")}}, Scope::Question,
         {progress(at::default_model, "保持默认模型配置..."), locate("保持当前"),
          say("[state] DefaultModel: 「保持当前」位于第{}项，按{}次↓")},
         Keys::Select, 600, S::ChannelSelect},

        {S::ChannelSelect, {{has("选择通道"), has("暂时跳过")}}, Scope::Question,
         {progress(at::channel, "跳过通道配置..."), locate_from_highlight("暂时跳过"),
          say("[state] ChannelSelect: 动态计算需 {} 次 DOWN 到达「暂时跳过」")},
         Keys::Select, 600, S::ConfigureSkills},

        // ConfigureSkills: the Feishu/Lark submenu is tested first.
        {S::ConfigureSkills, {{has_any({"选择平台", "{feishu}", "Lark（国际版）"})}}, Scope::Question,
         {say("[state] 检测到误入飞书/Lark 平台子菜单，发送 Escape 尝试返回通道选择"),
          progress(at::channel, "撤退中，重新选择通道...")},
         Keys::Escape, 800, S::ChannelSelect},
        {S::ConfigureSkills, {{has("现在配置技能")}, {has("配置技能"), has("推荐")}}, Scope::Question,
         {progress(at::skills, "跳过技能配置..."), {Do::LocateNoOrFou, {}},
          say("[state] ConfigureSkills: 「No/否」位于第{}项，按{}次↓")},
         Keys::Select, 600, S::EnableHooks},

        // EnableHooks: the skills package-manager detour, then the hooks.
        {S::EnableHooks, {{has("首选节点管理器")}, {has("npm"), has("pnpm"), has("bun")}}, Scope::Question,
         {say("[state] EnableHooks: 检测到技能节点管理器选择（技能配置意外触发），选择 npm 继续"),
          progress(at::skills, "配置技能包管理器，稍候..."), locate("npm"),
          say("[state] EnableHooks: npm 位于第{}项，按{}次↓")},
         Keys::Select, 800, S::EnableHooks},
        {S::EnableHooks, {{has_any({"启用钩子", "boot-md", "session-memory"})}}, Scope::Question,
         {progress(at::hooks, "跳过钩子配置..."), locate("暂时跳过"),
          say("[state] EnableHooks: 「暂时跳过」位于第{}项，按{}次↓ + SPACE + ENTER")},
         Keys::Toggle, 600, S::HatchBot},

        // HatchBot: the waiting multi-select, completion, gateway service, hatch.
        {S::HatchBot, {{has_any({"Please select at least one option", "press  space  to select"})}}, Scope::Question,
         {say("[state] 钩子多选框仍在等待，重新动态定位「暂时跳过」并选中"),
          progress(at::hooks, "重新提交钩子配置..."), {Do::LocateFromCursor, {}, {}, "暂时跳过"}},
         Keys::Toggle, 600, S::HatchBot},
        {S::HatchBot, {{has_any({"安装引导完成", "仪表盘已使用您的令牌打开"})}}, Scope::Buffer,
         {say("[state] 检测到「安装引导完成」，跳转 Done"),
          progress(at::wizard_done, "引导完成，正在启动网关...")},
         Keys::None, 0, S::Done},
        {S::HatchBot, {{has("◆  网关服务已安装")}, {has("网关服务已安装"), has("● 重启")}}, Scope::Question,
         {say("[state] 检测到网关服务安装确认菜单（活跃），动态定位「跳过」"),
          progress(at::gateway_service, "跳过网关服务自动重启..."), locate_from_highlight("跳过"),
          say("[state] HatchBot(网关): 「跳过」需要{}次↓")},
         Keys::Select, 600, S::HatchBot},
        {S::HatchBot, {{has("孵化"), has_any({"TUI", "打开网页界面"})}}, Scope::Question,
         {progress(at::hatch, "正在打开 Kestrune 网页界面..."), locate_from_highlight("打开网页界面"),
          say("[state] HatchBot(孵化): 「打开网页界面」需要{}次↓")},
         Keys::Select, 600, S::Done},
    };
    return table;
}

// ---------------------------------------------------------------------------

std::string resolve(std::string_view word, const OnboardHosts& hosts) {
    struct Slot {
        std::string_view name;
        const std::string* value;
    };
    const std::array<Slot, 3> slots{Slot{"{chat}", &hosts.provider_chat_host},
                                    Slot{"{portal}", &hosts.provider_portal_host},
                                    Slot{"{feishu}", &hosts.feishu_open_host}};
    for (const auto& s : slots) {
        if (starts_with(word, s.name)) {
            // An unset host must not turn its trigger into "always true".
            if (s.value->empty()) return {};
            return *s.value + std::string(word.substr(s.name.size()));
        }
    }
    return std::string(word);
}

// `end` grows to the end of the first occurrence of the word found.
bool holds(const Clause& c, std::string_view text, const OnboardHosts& hosts, std::size_t& end) {
    bool found = false;
    for (std::string_view w : c.any) {
        const std::string word = resolve(w, hosts);
        const auto at = word.empty() ? std::string_view::npos : text.find(word);
        if (at != std::string_view::npos) {
            found = true;
            if (!c.absent) end = std::max(end, at + word.size());
            break;
        }
    }
    return c.absent ? !found : found;
}

bool windowed(std::string_view block);
bool box_rows_empty(std::string_view block);
bool cursor_marked(std::string_view block);

// The option a multi-select retry goes to: the rule that ticks it again
// after the toolkit rejected the first submit.
std::string_view retry_target(const Rule& r) {
    for (const Effect& e : r.effects)
        if (e.what == Do::LocateFromCursor) return e.target;
    return {};
}

// The option a rule's keys go to, when it locates one.
std::string_view located_target(const Rule& r) {
    for (const Effect& e : r.effects)
        if (e.what == Do::Locate) return e.target;
    return {};
}

// Whether the rule's trigger holds; `end` receives where in the text it read
// (the end of the last word it matched), which a rule that reads the whole
// buffer hands on so the next step reads only what follows.
bool triggered(const Rule& r, std::string_view buffer, std::string_view block, const OnboardHosts& hosts,
               std::size_t& end, const ListWalk* walk) {
    std::string_view text = buffer;
    if (r.scope == Scope::Question) {
        // A question that has arrived only in part (the console delivers a
        // frame in pieces) cannot be answered yet: an option that has not
        // arrived cannot be located, and the Yes/No highlight may be missing.
        if (block.empty() || !question_complete(block)) return false;
        text = block;
    }
    // A retry walking a windowed list towards its target: the toolkit drops
    // its complaint at the first key, and the list it shows then is still
    // the one being answered.
    if (walk && !retry_target(r).empty() && !box_rows_empty(block)) return true;
    // In a list shown through a window the option the rule goes to may be
    // out of view: its word is then looked for by scrolling, not required.
    const std::string_view target = r.scope == Scope::Question ? located_target(r) : std::string_view{};
    const bool may_be_hidden = !target.empty() && r.keys == Keys::Select && windowed(block);
    for (const Alternative& alt : r.when) {
        bool all = true;
        std::size_t alt_end = 0;
        for (const Clause& c : alt) {
            const bool hidden_target = may_be_hidden && !c.absent && c.any.size() == 1 && c.any[0] == target;
            all = all && (hidden_target || holds(c, text, hosts, alt_end));
        }
        if (all) {
            end = r.scope == Scope::Buffer ? alt_end : 0;
            return true;
        }
    }
    return false;
}

// Fills a text's "{}" with a position: two take (n + 1, n), one takes n.
std::string with_position(std::string_view text, std::size_t n) {
    std::size_t holes = 0;
    for (auto at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++holes;
    if (holes == 0) return std::string(text);
    if (holes == 1) return fmt::format(fmt::runtime(text), n);
    return fmt::format(fmt::runtime(text), n + 1, n);
}

std::string auth_method_line(std::string_view block) {
    for (const std::string& line : split_lines(block))
        if (line.find("认证方法") != std::string::npos) return trim(line);
    return "未知";
}

std::string keys_for(Keys k, std::size_t n) {
    switch (k) {
        case Keys::None: return {};
        case Keys::Enter: return std::string(kKeyEnter);
        case Keys::UpEnter: return std::string(kKeyUp) + std::string(kKeyEnter);
        case Keys::Escape: return std::string(kKeyEscape);
        case Keys::Select: return select_keys(n);
        case Keys::Toggle: return toggle_submit_keys(n);
    }
    return {};
}

// Collects the locator's warning as a report of the rule, for the run log.
void collect_warning(std::string_view line, void* ctx) {
    static_cast<std::vector<RuleReport>*>(ctx)->push_back(RuleReport{RuleReport::Kind::RunLogOnly, std::string(line), {}});
}

// The option rows of a multi-select, from the top, and which are ticked.
struct Ticks {
    std::vector<bool> ticked;
    std::optional<std::size_t> target;
};

Ticks multiselect_rows(std::string_view block, std::string_view target) {
    Ticks t;
    for (const std::string& line : split_lines(block)) {
        const bool box = line.find("◻") != std::string::npos;
        const bool ticked = line.find("◼") != std::string::npos;
        if (!box && !ticked) continue;
        if (!t.target && line.find(target) != std::string::npos) t.target = t.ticked.size();
        t.ticked.push_back(ticked);
    }
    return t;
}

// Toggle-and-submit keys for a multi-select that shows other options ticked
// already: each of them is unticked on the way down, and the target is
// ticked unless it is already. From the top, as the cursor starts there.
std::optional<std::string> untick_others_keys(std::string_view block, std::string_view target) {
    const Ticks t = multiselect_rows(block, target);
    if (!t.target) return std::nullopt;
    bool others = false;
    for (std::size_t k = 0; k < t.ticked.size(); ++k) others = others || (k != *t.target && t.ticked[k]);
    if (!others && !t.ticked[*t.target]) return std::nullopt;  // the plain toggle
    std::string keys;
    std::size_t at = 0;
    for (std::size_t k = 0; k < t.ticked.size(); ++k) {
        const bool flip = k == *t.target ? !t.ticked[k] : t.ticked[k];
        if (!flip) continue;
        for (; at < k; ++at) keys += kKeyDown;
        keys += kKeySpace;
    }
    keys += kKeyEnter;
    return keys;
}

// A list shown through a window: a row of only "..." (or "…") stands for
// options out of view.
bool windowed(std::string_view block) {
    for (const std::string& line : split_lines(block)) {
        std::string rest = trim_unicode(line);
        if (starts_with(rest, "│")) rest = trim_unicode(std::string_view(rest).substr(std::string_view("│").size()));
        if (rest == "..." || rest == "…") return true;
    }
    return false;
}

// Down presses that bring the next option below the window into view: past
// the options shown below the highlight, one further.
std::optional<std::size_t> scroll_presses(std::string_view block, std::string_view target) {
    if (block.find(target) != std::string_view::npos || !windowed(block)) return std::nullopt;
    std::size_t below = 0;
    bool after = false;
    for (const std::string& line : split_lines(block)) {
        if (after && (line.find("○") != std::string::npos || line.find("◻") != std::string::npos)) ++below;
        if (line.find("●") != std::string::npos) after = true;
    }
    if (!after) return std::nullopt;
    return below + 1;
}

// One option row of a multi-select: its label (the text after the box), its
// tick, and whether a leading "›", ">" or "❯" marks the cursor on it.
struct BoxRow {
    std::string label;
    bool ticked = false;
    bool cursor = false;
};

std::vector<BoxRow> box_rows(std::string_view block) {
    static constexpr std::string_view kOpen = "◻";
    static constexpr std::string_view kTicked = "◼";
    std::vector<BoxRow> rows;
    for (const std::string& line : split_lines(block)) {
        const auto open = line.find(kOpen);
        const auto ticked = line.find(kTicked);
        const auto at = std::min(open, ticked);
        if (at == std::string::npos) continue;
        std::string before = trim_unicode(std::string_view(line).substr(0, at));
        if (starts_with(before, "│")) before = trim_unicode(std::string_view(before).substr(std::string_view("│").size()));
        BoxRow row;
        row.ticked = at == ticked;
        row.cursor = before == "›" || before == ">" || before == "❯";
        row.label = trim_unicode(std::string_view(line).substr(at + kOpen.size()));
        rows.push_back(std::move(row));
    }
    return rows;
}

bool box_rows_empty(std::string_view block) { return box_rows(block).empty(); }

// Whether a multi-select row is marked as the cursor's.
bool cursor_marked(std::string_view block) {
    const std::vector<BoxRow> rows = box_rows(block);
    return std::any_of(rows.begin(), rows.end(), [](const BoxRow& row) { return row.cursor; });
}

// The same option drawn with and without the hint the toolkit shows beside
// the cursor's row only ("label (hint)").
bool same_option(std::string_view a, std::string_view b) {
    if (a.size() > b.size()) std::swap(a, b);
    return a == b || (starts_with(b, a) && b.substr(a.size(), 1) == " ");
}

// Keys that move the cursor from `from` to `to`.
void move_cursor(std::string& keys, std::size_t from, std::size_t to) {
    for (; from < to; ++from) keys += kKeyDown;
    for (; from > to; --from) keys += kKeyUp;
}

// A windowed list grows by one reveal at a time; one this long is not a
// hooks list any more, and is not walked further.
constexpr std::size_t kWalkLimit = 200;

// What the windowed multi-select walk does on this screen.
struct WalkStep {
    ListWalk walk;            // after the keys
    std::string keys;
    std::size_t target = 0;   // the target's place from the top, when answered
    bool answered = false;    // false: a scroll towards the target
    bool wait = false;        // the option the cursor went to is not drawn yet
};

// A multi-select drawn through a window, answered by walking down from the
// cursor: the rows seen on this screen are merged into those seen before
// (the window moves with the cursor, so each scroll shows the option it
// reached), ticked options other than the target are unticked on the way,
// and once the target has been seen it is ticked and the list submitted.
// Until then the cursor goes to the first option not yet seen, which the
// window then shows. The cursor is counted by the Down presses sent, so a
// frame drawn while some of them are still being handled changes nothing.
// No option rows: nullopt, and the rule answers as on a plain list.
std::optional<WalkStep> walk_multiselect(std::string_view block, std::string_view target, const ListWalk* before) {
    const std::vector<BoxRow> rows = box_rows(block);
    if (rows.empty()) return std::nullopt;
    WalkStep step;
    step.walk = before ? *before : ListWalk{};
    ListWalk& w = step.walk;
    bool revealed = false;
    for (const BoxRow& row : rows) {
        std::size_t k = 0;
        while (k < w.options.size() && !same_option(w.options[k], row.label)) ++k;
        if (k == w.options.size()) {
            revealed = true;
            w.options.push_back(row.label);
            w.ticked.push_back(row.ticked);
            w.unticked.push_back(false);
        } else {
            w.ticked[k] = row.ticked && !w.unticked[k];
            if (row.label.size() < w.options[k].size()) w.options[k] = row.label;
        }
        if (row.cursor) w.cursor = k;
    }
    std::optional<std::size_t> t;
    for (std::size_t k = 0; k < w.options.size() && !t; ++k)
        if (w.options[k].find(target) != std::string::npos) t = k;
    if (t) {
        std::size_t at = w.cursor;
        for (std::size_t k = 0; k < w.options.size(); ++k) {
            if (k == *t ? w.ticked[k] : !w.ticked[k]) continue;
            move_cursor(step.keys, at, k);
            step.keys += kKeySpace;
            at = k;
        }
        step.keys += kKeyEnter;
        step.target = *t;
        step.answered = true;
        return step;
    }
    // The list may have ended without the target: then nothing is pressed,
    // and the screen that stays as it is ends the run as unanswerable.
    // A frame of the walk that shows no option not seen before was drawn
    // while the Down presses were still being handled: its cursor mark, if
    // any, is where they had got to, not where they end.
    if ((before && !revealed) || w.cursor >= w.options.size() || w.options.size() > kWalkLimit) {
        step.wait = true;
        return step;
    }
    for (std::size_t k = w.cursor; k < w.options.size(); ++k) {
        if (w.ticked[k]) {
            step.keys += kKeySpace;
            w.ticked[k] = false;
            w.unticked[k] = true;
        }
        step.keys += kKeyDown;
    }
    w.cursor = w.options.size();
    return step;
}

// Carries out a rule's effects, holding its log lines and progress updates
// in the action for the drive loop to emit with the keys.
std::optional<KeyAction> carry_out(const Rule& r, std::string_view block, const ListWalk* walk) {
    std::vector<RuleReport> reports;
    // A multi-select shown through a window is walked from its top, to the
    // end: at the bottom of the list the window may show no "..." any more.
    std::optional<WalkStep> walked;
    std::string_view walk_target = located_target(r);
    if (r.keys == Keys::Toggle && !walk_target.empty() && (walk || windowed(block)))
        walked = walk_multiselect(block, walk_target, walk);
    // A retry reads the cursor from the screen where it shows one: the
    // toolkit that rejected the submit may have moved it (back to the top,
    // or anywhere). Through a window the target may then be out of view,
    // and is walked to as on the first attempt.
    if (r.keys == Keys::Toggle && !retry_target(r).empty() && (walk || cursor_marked(block))) {
        walk_target = retry_target(r);
        walked = walk_multiselect(block, walk_target, walk);
    }
    if (walked && walked->wait) return std::nullopt;
    if (walked && !walked->answered) {
        KeyAction scroll;
        scroll.keys = walked->keys;
        scroll.delay_ms = r.delay_ms;
        scroll.next = r.step;
        scroll.scroll = true;
        scroll.reports.push_back(RuleReport{
            RuleReport::Kind::Log,
            fmt::format("[state] {}: 「{}」不在可见范围内，向下滚动 {} 次", step_name(r.step), walk_target,
                        walked->walk.cursor - (walk ? walk->cursor : 0)),
            {}});
        scroll.walk = std::move(walked->walk);
        return scroll;
    }
    for (const Effect& e : r.effects) {
        if (e.what != Do::Locate || r.keys != Keys::Select) continue;
        // The option is below the window: scroll towards it first, and
        // answer (with the rule's reports) once it is in view.
        const auto presses = scroll_presses(block, e.target);
        if (!presses) break;
        KeyAction scroll;
        for (std::size_t k = 0; k < *presses; ++k) scroll.keys += kKeyDown;
        scroll.delay_ms = r.delay_ms;
        scroll.next = r.step;
        scroll.scroll = true;
        scroll.reports.push_back(RuleReport{RuleReport::Kind::Log,
                                            fmt::format("[state] {}: 「{}」不在可见范围内，向下滚动 {} 次",
                                                        step_name(r.step), e.target, *presses),
                                            {}});
        return scroll;
    }
    const auto log = [&](std::string line) { reports.push_back(RuleReport{RuleReport::Kind::Log, std::move(line), {}}); };
    std::size_t n = 0;
    std::optional<std::string> keys;
    for (const Effect& e : r.effects) {
        switch (e.what) {
            case Do::Log: log(with_position(e.text, n)); break;
            case Do::Progress:
                reports.push_back(RuleReport{RuleReport::Kind::Progress, {},
                                             progress_at(e.point, with_position(e.text, n))});
                break;
            case Do::Locate:
                n = e.from_highlight ? find_position_from_selected(block, e.target)
                                     : find_provider_position(block, e.target, collect_warning, &reports);
                if (walked) {
                    n = walked->target;
                    keys = walked->keys;
                } else if (r.keys == Keys::Toggle) {
                    keys = untick_others_keys(block, e.target);
                }
                break;
            case Do::LocateNoOrFou:
                if (block.find("No") != std::string_view::npos) {
                    n = find_provider_position(block, "No", collect_warning, &reports);
                } else if (block.find("否") != std::string_view::npos) {
                    n = find_provider_position(block, "否", collect_warning, &reports);
                } else {
                    log("[state] ConfigureSkills: 未找到「No/否」，回退到 1 次↓");
                    n = 1;
                }
                break;
            case Do::LocateFromCursor:
                // A multi-select shows its cursor only in colour, which the
                // screen text does not keep. The cursor is where the first
                // attempt moved it, onto the target of the same list (the
                // toolkit complains only after that attempt's Enter), so it
                // is counted from there: from the top it would move past it.
                // A list that does show its highlight is counted from that.
                // A list that marks its cursor row ("›", ">", "❯") is
                // walked from that row instead.
                n = block.find("●") != std::string_view::npos ? find_position_from_selected(block, e.target) : 0;
                if (walked) {
                    n = walked->target;
                    keys = walked->keys;
                }
                break;
            case Do::LogAuthLine: log(fmt::format(fmt::runtime(e.text), auth_method_line(block))); break;
        }
    }
    KeyAction action;
    action.keys = keys ? *keys : keys_for(r.keys, n);
    action.delay_ms = r.delay_ms;
    action.next = r.next;
    action.reports = std::move(reports);
    return action;
}

std::optional<KeyAction> decide(const OnboardHosts& hosts, OnboardStep step, std::string_view screen_buffer,
                                std::string_view prompt_block, const ListWalk* walk = nullptr) noexcept {
    try {
        for (const Rule& r : rules()) {
            std::size_t end = 0;
            if (r.step != step || !triggered(r, screen_buffer, prompt_block, hosts, end, walk)) continue;
            auto action = carry_out(r, prompt_block, walk);
            if (!action) return std::nullopt;
            action->read_to = end;
            return action;
        }
    } catch (...) {
        // Only allocation can fail here; an unanswered chunk is retried with
        // the next one, which is what "no action" means to the drive loop.
    }
    return std::nullopt;
}

}  // namespace

std::string select_keys(std::size_t n) {
    std::string keys;
    for (std::size_t k = 0; k < n; ++k) keys += kKeyDown;
    keys += kKeyEnter;
    return keys;
}

std::string toggle_submit_keys(std::size_t n) {
    std::string keys;
    for (std::size_t k = 0; k < n; ++k) keys += kKeyDown;
    keys += kKeySpace;
    keys += kKeyEnter;
    return keys;
}

std::string_view step_name(OnboardStep step) noexcept {
    static constexpr std::array<std::string_view, 12> names{
        "Init",        "SecurityWarning", "SetupMode",       "ModelProvider", "QwenAuth", "WaitingOAuth",
        "DefaultModel", "ChannelSelect",  "ConfigureSkills", "EnableHooks",   "HatchBot", "Done"};
    const auto k = static_cast<std::size_t>(step);
    return k < names.size() ? names[k] : std::string_view("?");
}

OnboardHosts onboard_hosts(const Settings& s) {
    return OnboardHosts{s.provider_chat_host, s.provider_portal_host, s.feishu_open_host};
}

void emit_reports(EventSink& app, const std::vector<RuleReport>& reports, WarnSink warn, void* warn_context) noexcept {
    for (const RuleReport& r : reports) {
        switch (r.kind) {
            case RuleReport::Kind::Log: emit_log(app, r.line); break;
            case RuleReport::Kind::Progress: emit_progress(app, r.progress); break;
            case RuleReport::Kind::RunLogOnly:
                if (warn) warn(r.line, warn_context);
                break;
        }
    }
}

std::optional<KeyAction> handle_step(EventSink& app, const OnboardHosts& hosts, OnboardStep step,
                                     std::string_view screen_buffer, std::string_view prompt_block,
                                     WarnSink warn, void* warn_context) noexcept {
    auto action = decide(hosts, step, screen_buffer, prompt_block);
    if (action) emit_reports(app, action->reports, warn, warn_context);
    return action;
}

std::optional<KeyAction> decide_step(const OnboardHosts& hosts, OnboardStep step, std::string_view screen_buffer,
                                     std::string_view prompt_block, const ListWalk* walk) noexcept {
    return decide(hosts, step, screen_buffer, prompt_block, walk);
}

std::optional<KeyAction> preview_step(const OnboardHosts& hosts, OnboardStep step, std::string_view screen_buffer,
                                      std::string_view prompt_block, const ListWalk* walk) noexcept {
    return decide(hosts, step, screen_buffer, prompt_block, walk);
}

}  // namespace quill
