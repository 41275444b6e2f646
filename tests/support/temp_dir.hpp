#pragma once
// A temporary folder removed at the end of the test, and the file reading
// and writing that goes with it.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace quill::test {

class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("quill-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_all(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

/// Writes `text` as a program its owner may run and everyone may read (a
/// stand-in script; the modes mean nothing on Windows).
inline void make_executable(const std::filesystem::path& p, const std::string& text) {
    write_all(p, text);
    namespace fs = std::filesystem;
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

/// The helpers under the short names a test file uses, with the usual `fs`:
/// `using namespace test::files;` inside the file's own namespace.
namespace files {
namespace fs = std::filesystem;
using test::make_executable;
using test::read_all;
using test::TempDir;
using test::write_all;
}  // namespace files

}  // namespace quill::test
