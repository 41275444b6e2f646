// Linked into every test program: each test starts with the process-wide
// state the program itself starts with, whether it runs alone (as CTest runs
// it) or after other tests in one process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process_detail.hpp"
#include "report/run_log_detail.hpp"

namespace quill::test {
namespace {

class ProcessStateReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        detail::reset_run_log();
        process_detail::reset_interrupt();
    }
};

// Registered during static initialisation, before gtest_main runs the tests.
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset);
    return true;
}();

// Under Wine the launcher of the test programs (cmake/wine-run.sh) starts a
// program again when Wine failed to start it; it tells that from a program
// that ran and failed by this mark, left before anything else can fail. The
// variable is gone afterwards, so the programs a test starts neither see it
// nor mark for it.
const bool marked_started = [] {
    constexpr const char* name = "QUILL_STARTED_MARK";
    if (const char* mark = std::getenv(name)) {
        if (std::FILE* file = std::fopen(mark, "w")) std::fclose(file);
#ifdef _WIN32
        _putenv_s(name, "");
#else
        unsetenv(name);
#endif
    }
    return true;
}();

}  // namespace
}  // namespace quill::test
