#pragma once
// The wizard state machine: recognises each question of the package's set-up
// wizard in the screen text and chooses the keys that answer it. The rules
// are a table per step (trigger, log and progress texts, keys, delay, next
// step); the handler keeps no state of its own, the drive loop holds the step.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "onboard/screen.hpp"
#include "common/settings.hpp"
#include "report/progress.hpp"

namespace quill {

/// The wizard's progress as the drive loop tracks it. The names are also the
/// texts of log lines (step_name).
enum class OnboardStep : std::uint8_t {
    Init,
    SecurityWarning,
    SetupMode,
    ModelProvider,
    QwenAuth,
    WaitingOAuth,
    DefaultModel,
    ChannelSelect,
    ConfigureSkills,
    EnableHooks,
    HatchBot,
    Done,
};

/// "Init", "SecurityWarning", … "Done".
std::string_view step_name(OnboardStep step) noexcept;

/// Key bytes written to the console.
inline constexpr std::string_view kKeyDown = "\x1b[B";
inline constexpr std::string_view kKeyUp = "\x1b[A";
inline constexpr std::string_view kKeyEnter = "\r";
inline constexpr std::string_view kKeySpace = " ";
inline constexpr std::string_view kKeyEscape = "\x1b";

/// Down arrow n times, then Enter (n = 0: Enter alone).
std::string select_keys(std::size_t n);

/// Down arrow n times, then Space, then Enter (multi-select: tick and submit).
std::string toggle_submit_keys(std::size_t n);

/// A log line or progress update of a rule, held until its keys go out.
struct RuleReport {
    enum class Kind { Log, Progress, RunLogOnly };
    Kind kind = Kind::Log;
    std::string line;  // Log, RunLogOnly
    InstallProgress progress{};
};

/// A multi-select shown through a window, walked down from its first option
/// by scrolls: its cursor shows only in colour, which the screen text does
/// not keep, so the drive loop carries what the scrolls have shown so far.
/// `options` are the option rows seen, in list order, with whether each was
/// last seen ticked; `cursor` is where the Down presses sent since the
/// question was first drawn have put the cursor (the toolkit starts it on
/// the first option; a row marked "›", ">" or "❯" overrides the count).
struct ListWalk {
    std::vector<std::string> options;
    std::vector<bool> ticked;
    std::vector<bool> unticked;  // by this walk's Space presses, whatever a stale frame shows
    std::size_t cursor = 0;
};

/// What a rule asks the drive loop to do: wait `delay_ms`, write `keys`
/// (nothing when empty), then make `next` the current step.
struct KeyAction {
    std::string keys;
    std::uint32_t delay_ms = 0;
    OnboardStep next = OnboardStep::Init;
    /// For a rule that reads the whole of `screen_buffer` (the steps that
    /// move on without keys): the end of the last trigger word it matched,
    /// so what it matched is not read again by the next step. 0 otherwise.
    std::size_t read_to = 0;
    /// The rule's log lines and progress updates, in order, from
    /// decide_step: the drive loop emits them only when it carries the action
    /// out, so keys that are dropped leave no report behind.
    std::vector<RuleReport> reports;
    /// A scroll of a windowed list towards an option not yet in view: the
    /// keys only move the highlight; the question is still to be answered.
    bool scroll = false;
    /// With a scroll of a windowed multi-select: the walk once its keys are
    /// written, for the drive loop to hand to the next decision.
    std::optional<ListWalk> walk;
};

/// Host names the wizard prints, which some triggers contain (from Settings).
struct OnboardHosts {
    std::string provider_chat_host;
    std::string provider_portal_host;
    std::string feishu_open_host;
};

/// The host names the wizard prints, from the settings.
OnboardHosts onboard_hosts(const Settings& settings);

/// Called by the drive loop once per chunk, after the chunk was appended to
/// `screen_buffer`; `prompt_block` is current_prompt_block(screen_buffer).
/// Tries the step's rules in order; the first whose trigger holds emits its
/// log lines and progress updates through `app` and returns its action.
/// Nothing recognised: nullopt, nothing emitted. Never fails. `warn` receives
/// the locator's fallback warning (the drive loop hands in the run log).
std::optional<KeyAction> handle_step(EventSink& app, const OnboardHosts& hosts, OnboardStep step,
                                     std::string_view screen_buffer, std::string_view prompt_block,
                                     WarnSink warn = nullptr, void* warn_context = nullptr) noexcept;

/// The action handle_step would return, with the reports it would emit held
/// in KeyAction::reports instead (the locator's warning among them, as
/// RunLogOnly). Emits nothing. `walk`: the windowed multi-select walked so
/// far on this question (null: none yet).
std::optional<KeyAction> decide_step(const OnboardHosts& hosts, OnboardStep step, std::string_view screen_buffer,
                                     std::string_view prompt_block, const ListWalk* walk = nullptr) noexcept;

/// Emits `reports` through `app` in order; RunLogOnly lines go to `warn`.
void emit_reports(EventSink& app, const std::vector<RuleReport>& reports, WarnSink warn = nullptr,
                  void* warn_context = nullptr) noexcept;

/// The action handle_step would return for the same screen, worked out
/// without logging or emitting anything: the drive loop checks with it,
/// right before keys go out, that the newest screen still asks for them.
std::optional<KeyAction> preview_step(const OnboardHosts& hosts, OnboardStep step, std::string_view screen_buffer,
                                      std::string_view prompt_block, const ListWalk* walk = nullptr) noexcept;

}  // namespace quill
