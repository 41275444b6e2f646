// Reading a file the user or the package controls on Windows: a folder, the
// NUL device or a named pipe in its place is refused at once.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

TEST(ReadRegularFile, RefusesWhatIsNotARegularFile) {
    test::TempDir dir;
    const std::filesystem::path folder = dir.path() / "kestrune.json";
    std::filesystem::create_directory(folder);
    // A pipe with a server and nobody writing: a read would wait for ever.
    const wchar_t* pipe_name = L"\\\\.\\pipe\\quill-read-regular-file-test";
    HANDLE server = CreateNamedPipeW(pipe_name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                     nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    for (const std::filesystem::path& p : {folder, std::filesystem::path(L"NUL"), std::filesystem::path(pipe_name)}) {
        const auto r = read_file(p);
        ASSERT_FALSE(r.ok()) << path_to_utf8(p);
        EXPECT_EQ(r.error(), "不是普通文件") << path_to_utf8(p);
    }
    CloseHandle(server);
    test::write_all(dir.path() / "f", "abc");
    auto head = read_file_head(path_to_utf8(dir.path() / "f"), 2);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->bytes, "ab");
    EXPECT_FALSE(head->whole);
}

}  // namespace
}  // namespace quill
