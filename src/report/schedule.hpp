#pragma once
// The schedule of an install run in one place: every stage the page can be
// told, the band of percentages its updates carry, and the named points the
// steps report at. A step names a point here instead of writing a stage and
// a number of its own, so the bar's schedule can be read (and changed) in
// one table, and the page's copy is checked against it
// (tests/unit/report/schedule_test.cpp reads ui/assets/state.js).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "report/progress.hpp"

namespace quill {

/// The stages, in the order of a run.
enum class Stage : std::uint8_t {
    Checking,
    DownloadingNode,
    InstallingNode,
    InstallingKestrune,
    Configuring,
    WaitingOauth,
    Completing,
    Done,
    Error,
};

/// One stage: its identifier in `InstallProgress::status`, the lowest and
/// highest percentage its updates carry, and whether the page shows the run
/// as working in it (no button action; the sign-in and the two ends are not).
struct StageBand {
    Stage stage;
    std::string_view name;
    std::uint8_t from;
    std::uint8_t to;
    bool busy;
};

/// Every stage, indexed by its enumerator. The bands overlap where a path
/// goes back (the repair path's download starts at 5, the direct start's
/// `completing` at 85).
inline constexpr std::array<StageBand, 9> run_schedule{{
    {Stage::Checking, "checking", 2, 12, true},
    {Stage::DownloadingNode, "downloading_node", 5, 66, true},
    {Stage::InstallingNode, "installing_node", 13, 71, true},
    {Stage::InstallingKestrune, "installing_kestrune", 72, 80, true},
    {Stage::Configuring, "configuring", 82, 95, true},
    {Stage::WaitingOauth, "waiting_oauth", 87, 87, false},
    {Stage::Completing, "completing", 85, 98, true},
    {Stage::Done, "done", 100, 100, false},
    {Stage::Error, "error", 0, 0, false},
}};

/// The table's row of `stage`.
constexpr const StageBand& band_of(Stage stage) { return run_schedule[static_cast<std::size_t>(stage)]; }

/// The identifier the page and the run log see.
constexpr std::string_view stage_name(Stage stage) { return band_of(stage).name; }

/// A stage and a percentage inside its band.
struct ProgressPoint {
    Stage stage;
    std::uint8_t percent;
};

/// A point of the schedule; a percentage outside the stage's band does not
/// compile.
consteval ProgressPoint schedule_point(Stage stage, std::uint8_t percent) {
    if (percent < band_of(stage).from || percent > band_of(stage).to) throw "percentage outside its stage's band";
    return {stage, percent};
}

/// A stretch of a band that a step fills by itself (a download's share of
/// the bar), from `from` to `to`.
struct ProgressSpan {
    Stage stage;
    std::uint8_t from;
    std::uint8_t to;
};

consteval ProgressSpan schedule_span(Stage stage, std::uint8_t from, std::uint8_t to) {
    if (from > to || from < band_of(stage).from || to > band_of(stage).to) throw "span outside its stage's band";
    return {stage, from, to};
}

/// The named points, in the order a run meets them.
namespace at {
// Looking at Node.js.
inline constexpr ProgressPoint node_check = schedule_point(Stage::Checking, 2);
inline constexpr ProgressPoint repair_start = schedule_point(Stage::Checking, 5);
inline constexpr ProgressPoint node_ready = schedule_point(Stage::Checking, 12);
inline constexpr ProgressPoint node_missing = schedule_point(Stage::DownloadingNode, 12);
inline constexpr ProgressPoint before_node_install = schedule_point(Stage::InstallingNode, 13);
// Where the Node.js installation starts: its download's first update.
inline constexpr ProgressPoint node_fresh_start = schedule_point(Stage::DownloadingNode, 14);
inline constexpr ProgressPoint node_repair_start = schedule_point(Stage::DownloadingNode, 5);
inline constexpr ProgressSpan node_download = schedule_span(Stage::DownloadingNode, 5, 50);
inline constexpr ProgressPoint node_installer = schedule_point(Stage::InstallingNode, 55);
// The per-user installation after a refused elevation.
inline constexpr ProgressPoint user_node_install = schedule_point(Stage::InstallingNode, 56);
inline constexpr ProgressSpan user_node_download = schedule_span(Stage::DownloadingNode, 56, 66);
inline constexpr ProgressPoint user_node_unpack = schedule_point(Stage::InstallingNode, 67);
inline constexpr ProgressPoint node_installed = schedule_point(Stage::InstallingNode, 70);
inline constexpr ProgressPoint node_verify = schedule_point(Stage::InstallingNode, 71);
// npm.
inline constexpr ProgressPoint npm_start = schedule_point(Stage::InstallingKestrune, 72);
inline constexpr ProgressPoint npm_done = schedule_point(Stage::InstallingKestrune, 80);
// The wizard.
inline constexpr ProgressPoint onboard_start = schedule_point(Stage::Configuring, 82);
inline constexpr ProgressPoint security_notice = schedule_point(Stage::Configuring, 83);
inline constexpr ProgressPoint setup_mode = schedule_point(Stage::Configuring, 84);
inline constexpr ProgressPoint provider = schedule_point(Stage::Configuring, 85);
inline constexpr ProgressPoint auth_method = schedule_point(Stage::Configuring, 86);
inline constexpr ProgressPoint sign_in = schedule_point(Stage::WaitingOauth, 87);
inline constexpr ProgressPoint signed_in = schedule_point(Stage::Configuring, 90);
inline constexpr ProgressPoint default_model = schedule_point(Stage::Configuring, 91);
inline constexpr ProgressPoint channel = schedule_point(Stage::Configuring, 92);
inline constexpr ProgressPoint skills = schedule_point(Stage::Configuring, 93);
inline constexpr ProgressPoint hooks = schedule_point(Stage::Configuring, 94);
inline constexpr ProgressPoint gateway_service = schedule_point(Stage::Configuring, 95);
inline constexpr ProgressPoint hatch = schedule_point(Stage::Completing, 96);
inline constexpr ProgressPoint wizard_done = schedule_point(Stage::Completing, 97);
// The gateway; the direct start and the repair path join here.
inline constexpr ProgressPoint repaired = schedule_point(Stage::Completing, 85);
inline constexpr ProgressPoint direct_start = schedule_point(Stage::Completing, 95);
inline constexpr ProgressPoint gateway_start = schedule_point(Stage::Completing, 96);
inline constexpr ProgressPoint gateway_wait = schedule_point(Stage::Completing, 97);
inline constexpr ProgressPoint gateway_ready = schedule_point(Stage::Completing, 98);
inline constexpr ProgressPoint done = schedule_point(Stage::Done, 100);
}  // namespace at

/// Progress shape at `point`: progress_update(stage_name, percent, detail).
InstallProgress progress_at(ProgressPoint point, std::string_view detail);

/// Progress shape at `n` inside `span` (clamped to it), for a step that
/// fills its stretch of the bar by itself.
InstallProgress progress_within(ProgressSpan span, unsigned n, std::string_view detail);

}  // namespace quill
