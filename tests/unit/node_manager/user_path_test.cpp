// The user Path edit of the per-user Node.js install: our folder first,
// every entry the user had kept as written, never twice, never cut.
#include "node_manager/user_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quill {
namespace {

constexpr const char* kFolder = "C:\\Users\\张三\\AppData\\Local\\Programs\\nodejs";

TEST(UserPathWithFolderFirst, FolderInFrontEntriesKept) {
    struct Case {
        const char* name;
        std::string current;
        std::string want;
    } cases[] = {
        {"no Path yet", "", kFolder},
        {"entries and references kept in order",
         "%USERPROFILE%\\AppData\\Local\\Microsoft\\WindowsApps;D:\\tools;;C:\\bin\\",
         std::string(kFolder) + ";%USERPROFILE%\\AppData\\Local\\Microsoft\\WindowsApps;D:\\tools;;C:\\bin\\"},
        {"a leading separator stays", ";D:\\tools", std::string(kFolder) + ";;D:\\tools"},
        // Already there in any spelling Windows treats as the same folder:
        // left exactly as it was, wherever it stands.
        {"already present, other case and trailing slash",
         "D:\\tools;c:\\users\\张三\\appdata\\local\\programs\\NODEJS\\;E:\\x",
         "D:\\tools;c:\\users\\张三\\appdata\\local\\programs\\NODEJS\\;E:\\x"},
        {"already present, quoted", "\"C:\\Users\\张三\\AppData\\Local\\Programs\\nodejs\"",
         "\"C:\\Users\\张三\\AppData\\Local\\Programs\\nodejs\""},
        {"a longer folder of the same start is another entry", "C:\\Users\\张三\\AppData\\Local\\Programs\\nodejs2",
         std::string(kFolder) + ";C:\\Users\\张三\\AppData\\Local\\Programs\\nodejs2"},
    };
    for (const auto& c : cases) {
        const auto got = user_path_with_folder_first(c.current, kFolder);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// setx cuts a value at 1,024 characters and older tools at 2,047: a long
// Path keeps every entry; only a value past what Windows can hold is left.
TEST(UserPathWithFolderFirst, LongPathsKeptWholeAndOverlongRefused) {
    std::string long_path;
    for (int i = 0; long_path.size() < 3000; ++i) long_path += "D:\\very\\long\\tool\\folder\\number" + std::to_string(i) + ";";
    long_path += "E:\\last";
    const auto got = user_path_with_folder_first(long_path, kFolder);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::string(kFolder) + ";" + long_path);

    // Counted in UTF-16 units, as Windows counts: 张 is 3 bytes but 1 unit.
    const std::string folder = "C:\\x";
    const std::string fits(max_environment_value - folder.size() - 1, 'a');
    EXPECT_TRUE(user_path_with_folder_first(fits, folder));
    EXPECT_FALSE(user_path_with_folder_first(fits + "a", folder));
    std::string wide;
    for (std::size_t i = 0; i < max_environment_value - folder.size() - 1; ++i) wide += "张";
    EXPECT_TRUE(user_path_with_folder_first(wide, folder));
}

}  // namespace
}  // namespace quill
