/*
 * Checks how guarded() and Result carry a failure from the place it arises to the caller.
 * guarded() runs a body and passes its result on; what the body throws becomes a failure made from
 * the exception's text, or from a stand-by text when the thrown value has none. A caller may hand
 * in its own function to build that failure. The last test follows the ErrorKind that failure()
 * takes from one result type to the next.
 */
#include "common/result.hpp"

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace quill {
namespace {

struct NotAStdException {};

TEST(Guarded, TurnsWhatLeavesTheBodyIntoTheFailure) {
    struct Case {
        const char* name;
        std::function<Result<int>()> body;
        bool ok;
        std::string want;  // the error text when not ok
    } cases[] = {
        {"value", [] { return Result<int>(7); }, true, ""},
        {"error returned", [] { return Result<int>(make_error("kept as it is")); }, false, "kept as it is"},
        {"runtime_error", []() -> Result<int> { throw std::runtime_error("磁盘已满"); }, false, "磁盘已满"},
        {"bad_alloc", []() -> Result<int> { throw std::bad_alloc(); }, false, std::bad_alloc().what()},
        {"filesystem_error",
         []() -> Result<int> {
             // The wording of what() differs between standard libraries, so this row compares with
             // an equal exception's what() instead of a literal.
             throw std::filesystem::filesystem_error("mkdir", std::make_error_code(std::errc::permission_denied));
         },
         false,
         std::filesystem::filesystem_error("mkdir", std::make_error_code(std::errc::permission_denied)).what()},
        {"not a std exception", []() -> Result<int> { throw NotAStdException{}; }, false, "unknown failure"},
        {"int", []() -> Result<int> { throw 42; }, false, "unknown failure"},
    };
    for (const auto& c : cases) {
        const Result<int> r = guarded(c.body);
        // A wrong ok() ends the test here, because reading *r or error() below suits only one of
        // the two states.
        ASSERT_EQ(r.ok(), c.ok) << c.name;
        if (c.ok)
            EXPECT_EQ(*r, 7) << c.name;
        else
            EXPECT_EQ(r.error(), c.want) << c.name;
    }
}

// A caller may shape the failure (a prefix, another return type) and name
// the text of a non-std exception.
TEST(Guarded, GivesTheTextToTheCallersFailure) {
    const auto prefixed = [](const char* what) { return make_error(std::string("无法启动程序: ") + what); };
    Result<void> r = guarded([]() -> Result<void> { throw std::length_error("too long"); }, prefixed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "无法启动程序: too long");

    // An int has no what(), so the third argument becomes the error text.
    r = guarded([]() -> Result<void> { throw 1; }, make_error, "onboarding failed");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "onboarding failed");

    struct Run {
        bool finished = false;
        std::string text;
    };
    // The body need not return a Result: the failure function's Run is what comes back. A default
    // Run would have finished == false.
    const Run run = guarded([]() -> Run { throw std::runtime_error("no memory"); },
                            [](const char* what) { return Run{true, what}; });
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.text, "no memory");

    EXPECT_TRUE(guarded([]() -> Result<void> { return {}; }).ok());
}

// A failure keeps its kind when passed on from one result type to another;
// a text alone, an exception caught by guarded() and a success have none.
TEST(ResultKind, TravelsWithTheFailure) {
    const Result<int> refused = Error{ErrorKind::Refused, "拒绝访问"};
    const Result<void> passed_on = refused.failure();
    EXPECT_EQ(passed_on.kind(), ErrorKind::Refused);
    EXPECT_EQ(passed_on.error(), "拒绝访问");
    EXPECT_EQ(Result<std::string>(passed_on.failure()).kind(), ErrorKind::Refused);

    EXPECT_EQ(Result<void>(make_error("x")).kind(), ErrorKind::General);
    EXPECT_EQ(guarded([]() -> Result<int> { throw std::runtime_error("x"); }).kind(), ErrorKind::General);
    // A success also answers General, so the kind alone does not tell success from failure.
    EXPECT_EQ(Result<int>(1).kind(), ErrorKind::General);
    EXPECT_EQ(Result<void>().kind(), ErrorKind::General);
}

}  // namespace
}  // namespace quill
