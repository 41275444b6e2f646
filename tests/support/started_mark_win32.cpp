// Linked into every Windows test program. Under Wine the launcher of the
// test programs (cmake/wine-run.sh) starts a program again when Wine failed
// to start it; it tells that from a program that ran and failed by this
// mark, left during static initialisation, before anything else can fail.
// The variable is removed then, so the programs a test starts neither see it
// nor mark for it.
#include <cstdio>
#include <cstdlib>

namespace quill::test {
namespace {

const bool marked_started = [] {
    constexpr const char* name = "QUILL_STARTED_MARK";
    if (const char* mark = std::getenv(name)) {
        if (std::FILE* file = std::fopen(mark, "w")) std::fclose(file);
        _putenv_s(name, "");
    }
    return true;
}();

}  // namespace
}  // namespace quill::test
