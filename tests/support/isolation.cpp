// Linked into every test program: each test starts with the process-wide
// state the program itself starts with, whether it runs alone (as CTest runs
// it) or after other tests in one process.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quill::test
