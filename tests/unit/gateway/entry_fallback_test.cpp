// The last fallback: naming the entry module from package.json, finding
// node, and trying the three argument forms.
#include "common/text.hpp"
#include "gateway/gateway_detail.hpp"
#include "unit/gateway/gateway_rig.hpp"

namespace quill {
namespace {

using gateway_detail::relative_entry;
using gateway_detail::run_entry_module_fallback;
using test::GatewayRig;
using test::logged_in_order;

// Checks how the last-resort start turns package.json text into an entry path, and how the whole
// fallback behaves around it. The first test calls relative_entry directly. The others build an
// EntryRig, script the fake outside layer by call text, let run_entry_module_fallback run, and
// then compare the log lines and recorded calls. Scripting has to come before the run. The
// expected call texts contain the node path, so find_node() has to come before run() is used.
TEST(RelativeEntry, BinObjectThenMainThenNothing) {
    struct Row {
        const char* json;
        std::optional<std::string> entry;  // written with '/', compared with '\\' too
    } rows[] = {
        {R"({"bin":{"kestrune-cn":"bin/kestrune-cn"},"main":"dist/index.js"})", "bin/kestrune-cn"},
        {R"({"bin":"cli.js","main":"lib/main.js"})", "lib/main.js"},  // a plain string bin is not used
        {R"({"bin":{"other":"x.js"},"main":"m.js"})", "m.js"},
        {R"({"bin":{"kestrune-cn":7},"main":"m.js"})", "m.js"},
        {R"({"bin":{"kestrune-cn":"./././dist/a/b.js"}})", "dist/a/b.js"},  // every leading "./"
        {R"({"main":"./.hidden/x.js"})", ".hidden/x.js"},
        {R"({"main":"a/./b.js"})", "a/./b.js"},  // only leading ones
        {R"({"bin":"cli.js"})", std::nullopt},
        {R"({"main":3})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(["bin"])", std::nullopt},
        {R"({"bin":{"kestrune-cn":"x.js"},)", std::nullopt},  // not JSON
        {"", std::nullopt},
    };
    // The separator is an argument, so both spellings are checked on whichever platform runs the
    // test.
    for (const auto& row : rows) {
        EXPECT_EQ(relative_entry(row.json, '/'), row.entry) << row.json;
        // A row without an entry stays nullopt here, so "nothing found" must hold for both
        // separators. Otherwise "dist/a/b.js" becomes "dist\a\b.js".
        std::optional<std::string> back = row.entry;
        if (back)
            for (char& c : *back)
                if (c == '/') c = '\\';
        EXPECT_EQ(relative_entry(row.json, '\\'), back) << row.json;
    }
}

// Adds the node look-up to the gateway rig. The node field stays empty until find_node() fills it,
// and run() reads it, so a call text built earlier would lack the program's path.
struct EntryRig : GatewayRig {
    std::string node;
    EntryRig() {
        // Fixed node locations that cannot exist, so only `where` can find node.
        outside.fake_layout.node_fallbacks = {"/nonexistent/quill/node-a", "/nonexistent/quill/node-b"};
    }
    // The scripted answer has blanks around the first path, a CRLF, and a second path. Tests that
    // then expect calls with `node` also prove that the first line is chosen and trimmed.
    void find_node() {
        node = make_node();
        outside.answer(where_call(), 0, "  " + node + "  \r\n/usr/bin/node\n");
    }
    // Spells a call as the fake records it: node, entry, then arguments. Scripted answers are
    // matched by this text, so it must agree exactly, for example "<node> <entry> gateway run".
    std::string run(const std::string& v, const std::string& entry) const { return node + " " + entry + " " + v; }
    std::string sep() const { return std::string(1, outside.layout().separator); }
};

// Three inputs yield no entry of their own: no file, text that is not JSON, and valid JSON whose
// bin is a plain string with no main. All must end at dist/index.js.
TEST(EntryFallback, DefaultEntryWhenPackageJsonIsMissingOrInvalid) {
    // The null pointer stands for "write no file". Without the cast it would have its own type,
    // and the list would have no single element type to deduce.
    for (const char* json : {static_cast<const char*>(nullptr), "{ not json", R"({"bin":"cli.js"})"}) {
        EntryRig r;
        r.find_node();
        if (json) r.write_package_json(json);
        const std::string entry = r.make_package_file("dist/index.js");
        // Exit code 0 is still a quick exit here, because a server is expected to keep running.
        r.outside.answer(r.run("serve", entry), 0, "ok\n");
        run_entry_module_fallback(r.services(), r.sink, r.command);
        // The third input parses, so its values are logged even though they give no entry. For the
        // other two that line must be absent.
        const bool parsed = json && std::string(json) == R"({"bin":"cli.js"})";
        EXPECT_EQ(r.sink.logged("[node-direct] package.json bin="), parsed) << (json ? json : "(none)");
        EXPECT_TRUE(logged_in_order(r.logs(), {"[node-direct] entry=" + quote_text(entry) +
                                                   ", exists=true, node=Some(" + quote_text(r.node) + ")",
                                               "[node-direct] (serve) 快速退出 Some(0): stdout=ok stderr="}));
    }
}

// An entry that resolves outside the package folder is never run, however
// it gets there.
TEST(EntryFallback, EntryOutsideThePackageFolderIsRefused) {
    // Both spellings lead to the same file two levels above the package. The second enters dist,
    // and its three ".." then climb to the package, its parent and the grandparent, so a check for
    // a leading ".." would miss it.
    for (const char* bin : {"../../outside.js", "./dist/../../../outside.js"}) {
        EntryRig r;
        r.find_node();
        r.write_package_json(std::string(R"({"bin":{"kestrune-cn":")") + bin + R"("}})");
        // The second spelling passes through dist, and some file systems resolve "dist/.." only if
        // dist exists.
        std::filesystem::create_directories(path_from_utf8(r.package) / "dist");
        const auto outside_file = std::filesystem::weakly_canonical(path_from_utf8(r.package) / "../../outside.js");
        // The target really exists, so the refusal must come from its location and not from a
        // missing file.
        test::write_all(outside_file, "// not the package's\n");
        run_entry_module_fallback(r.services(), r.sink, r.command);
        EXPECT_TRUE(r.sink.logged("[node-direct] 入口文件不在包目录内，拒绝运行: ")) << bin;
        // The look-up of node is the one call allowed. Starting node with any argument form would
        // show up here as a different text.
        for (const auto& call : r.outside.call_texts()) EXPECT_EQ(call, r.where_call()) << bin;
    }
}

// The file has spaces and puts main first, while the log line shows bin first in compact form. The
// logged values keep their leading "./", but the path that is run has lost it.
TEST(EntryFallback, PackageJsonValuesAreLoggedAsJson) {
    EntryRig r;
    r.find_node();
    r.write_package_json(R"({"main": "./dist/index.js", "bin": {"kestrune-cn": "./bin/kestrune-cn"}})");
    const std::string entry = r.make_package_file("bin/kestrune-cn");
    r.outside.keep_running(r.run("serve", entry));
    run_entry_module_fallback(r.services(), r.sink, r.command);
    EXPECT_TRUE(logged_in_order(
        r.logs(), {"[dashboard] 备用③: node.exe 直接运行入口模块",
                   R"([node-direct] package.json bin={"kestrune-cn":"./bin/kestrune-cn"} main="./dist/index.js")",
                   "[node-direct] entry=", "[node-direct] (serve) 进程持续运行（可能是服务器）"}));
    // The first form that keeps running ends the fallback.
    EXPECT_EQ(r.outside.call_texts(), (std::vector<std::string>{r.where_call(), r.run("serve", entry)}));
    // Node starts in the package folder, not in the test's own working directory.
    EXPECT_EQ(r.outside.calls().back().cwd, path_from_utf8(r.package));
}

// Each row stops the fallback before an entry module is started. The reason must be the last line
// logged, so nothing may be logged after it.
TEST(EntryFallback, EachFailureEndsWithItsOwnLine) {
    struct Row {
        const char* name;
        std::function<std::string(EntryRig&)> setup;  // returns the command path to use
        std::string last_line;
    } rows[] = {
        {"command path without a folder", [](EntryRig&) { return std::string("kestrune-cn"); },
         "[node-direct] 无法推断模块目录"},
        {"no node: where finds nothing and the fixed places are empty",
         [](EntryRig& r) {
             // The entry exists, so the missing node alone can end this row.
             r.make_package_file("dist/index.js");
             r.outside.answer(r.where_call(), 1, "", "INFO: Could not find files for the given pattern(s).\n");
             return r.command;
         },
         "[node-direct] node.exe 未找到"},
        {"where names a node that does not exist",
         [](EntryRig& r) {
             r.make_package_file("dist/index.js");
             // The second line names a node file that does exist. The row still fails, which shows
             // that later lines of the answer are not tried.
             r.outside.answer(r.where_call(), 0, "/nonexistent/node\n" + r.make_node() + "\n");
             return r.command;
         },
         "[node-direct] node.exe 未找到"},
        {"entry module missing",
         [](EntryRig& r) {
             // Node is found here, which leaves the entry, named by main but not created, as the
             // cause.
             r.find_node();
             r.write_package_json(R"({"main":"lib/gone.js"})");
             return r.command;
         },
         "[node-direct] 入口文件不存在"},
    };
    for (const auto& row : rows) {
        EntryRig r;
        // The setup needs the finished rig and must run before the fallback. Its return value
        // matters in the first row, where a bare command name replaces the rig's full path.
        const std::string command = row.setup(r);
        run_entry_module_fallback(r.services(), r.sink, command);
        // Stops the test on an empty log, since back() on an empty vector is undefined.
        ASSERT_FALSE(r.logs().empty()) << row.name;
        EXPECT_EQ(r.logs().back(), row.last_line) << row.name;
        for (const auto& c : r.outside.call_texts())
            EXPECT_TRUE(c == r.where_call()) << row.name << ": nothing is run, but " << c;
    }
}

// Gives each argument form a different ending: `serve` cannot start, `gateway run` exits with 2,
// and `gateway` keeps running. The log must show them in that order, so neither kind of failure
// may end the fallback early.
TEST(EntryFallback, FormThatCannotStartIsReportedAndTheNextIsTried) {
    EntryRig r;
    r.find_node();
    const std::string entry = r.make_package_file("dist/index.js");
    r.outside.fail_to_start(r.run("serve", entry), "permission denied");
    r.outside.answer(r.run("gateway run", entry), 2, "", "error: unknown command\n");
    r.outside.keep_running(r.run("gateway", entry));
    run_entry_module_fallback(r.services(), r.sink, r.command);
    EXPECT_TRUE(logged_in_order(r.logs(), {"[node-direct] (serve) 启动失败: permission denied",
                                           "[node-direct] (gateway run) 快速退出 Some(2): stdout= stderr=error: unknown command",
                                           "[node-direct] (gateway) 进程持续运行（可能是服务器）"}));
    // A form that failed to start must not be reported as running as well.
    EXPECT_FALSE(r.sink.logged("(serve) 进程持续运行"));
}

// The output is a newline, 400 characters and another newline. Trimming has to come before
// cutting: cutting to 300 first would count the newline and leave 299 characters.
TEST(EntryFallback, OutputExcerptsAreTrimmedAndCutAt300Characters) {
    EntryRig r;
    r.find_node();
    const std::string entry = r.make_package_file("dist/index.js");
    std::string out(400, 'x');
    // A missing exit code is logged as None, and a stderr of blanks becomes empty after trimming.
    r.outside.answer(r.run("serve", entry), std::nullopt, "\n" + out + "\n", "  ");
    r.outside.keep_running(r.run("gateway run", entry));
    run_entry_module_fallback(r.services(), r.sink, r.command);
    EXPECT_TRUE(logged_in_order(r.logs(), {"[node-direct] (serve) 快速退出 None: stdout=" + std::string(300, 'x') +
                                           " stderr="}));
    EXPECT_FALSE(r.sink.logged(std::string(301, 'x')));
}

}  // namespace
}  // namespace quill
