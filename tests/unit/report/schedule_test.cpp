#include "report/schedule.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/helpers.hpp"

namespace quill {
namespace {

// band_of indexes the table by the enumerator: a row out of place would
// give a step another stage's name.
TEST(RunSchedule, RowsStandInEnumeratorOrderWithOrderedBands) {
    for (std::size_t i = 0; i < run_schedule.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(run_schedule[i].stage), i) << run_schedule[i].name;
        EXPECT_LE(run_schedule[i].from, run_schedule[i].to) << run_schedule[i].name;
    }
    std::set<std::string_view> names;
    for (const auto& row : run_schedule) names.insert(row.name);
    EXPECT_EQ(names.size(), run_schedule.size());
}

TEST(RunSchedule, SpanKeepsItsValuesInside) {
    const struct {
        unsigned n;
        std::uint8_t want;
    } cases[] = {{0, 5}, {14, 14}, {50, 50}, {51, 50}, {400, 50}};
    for (const auto& c : cases) {
        const InstallProgress p = progress_within(at::node_download, c.n, "d");
        EXPECT_EQ(p.status, "downloading_node");
        EXPECT_EQ(p.progress, c.want) << c.n;
    }
}

std::string page_state_script() {
    std::ifstream in(test::source_dir() / "ui" / "assets" / "state.js", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text between `opening` and the first `closing` after it.
std::string block_after(const std::string& script, const std::string& opening, const std::string& closing) {
    const auto from = script.find(opening);
    if (from == std::string::npos) return {};
    const auto body = from + opening.size();
    const auto to = script.find(closing, body);
    return to == std::string::npos ? std::string() : script.substr(body, to - body);
}

std::vector<std::string> all_matches(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
}

// The page keeps its own list of the stages in which a run is working and a
// label for every stage it shows: a stage added, renamed or made busy here
// and not there would leave the page showing the wrong button.
TEST(RunSchedule, PageKnowsTheSameStages) {
    const std::string script = page_state_script();
    ASSERT_FALSE(script.empty()) << "ui/assets/state.js not found under " << path_to_utf8(test::source_dir());

    const std::string busy_list = block_after(script, "export const BUSY_STAGES = Object.freeze([", "]);");
    ASSERT_FALSE(busy_list.empty()) << "BUSY_STAGES not found";
    std::vector<std::string> want_busy;
    for (const auto& row : run_schedule)
        if (row.busy) want_busy.emplace_back(row.name);
    EXPECT_EQ(all_matches(busy_list, std::regex("'([a-z_]+)'")), want_busy);

    const std::string labels = block_after(script, "const STAGE_LABELS = Object.freeze({", "});");
    ASSERT_FALSE(labels.empty()) << "STAGE_LABELS not found";
    std::vector<std::string> want_labelled;
    for (const auto& row : run_schedule)
        // An error shows the error's own text, not a stage label.
        if (row.stage != Stage::Error) want_labelled.emplace_back(row.name);
    EXPECT_EQ(all_matches(labels, std::regex(R"((?:^|\n)\s*([a-z_]+):)")), want_labelled);

    const std::string styles = block_after(script, "const STAGE_STYLES = Object.freeze({", "});");
    ASSERT_FALSE(styles.empty()) << "STAGE_STYLES not found";
    std::set<std::string> names;
    for (const auto& row : run_schedule) names.emplace(row.name);
    for (const auto& styled : all_matches(styles, std::regex(R"((?:^|\n)\s*([a-z_]+):)")))
        EXPECT_TRUE(names.count(styled)) << styled << " is not a stage";
}

}  // namespace
}  // namespace quill
