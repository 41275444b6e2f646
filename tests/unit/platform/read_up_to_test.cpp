// The bounded read both platforms' read_regular_file share, fed reads of
// chosen sizes: a file comes in many reads, and the bound may fall inside
// any of them or right at the end of one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.hpp"

namespace quill {
namespace {

struct Read {
    std::size_t bytes = 0;  // what this read gives (0: the end of the file)
    const char* error = nullptr;
};

// Serves `reads` in order; every byte is the next letter of a running
// alphabet, so a byte lost, doubled or out of order shows in the text.
struct ScriptedFile {
    explicit ScriptedFile(std::vector<Read> script) : reads(std::move(script)) {}

    std::vector<Read> reads;
    std::size_t calls = 0;
    std::size_t served = 0;
    std::string all;  // every byte handed out

    Result<std::size_t> operator()(char* buf, std::size_t size) {
        if (calls >= reads.size()) {
            ++calls;
            return std::size_t{0};
        }
        const Read r = reads[calls++];
        if (r.error) return make_error(r.error);
        EXPECT_LE(r.bytes, size) << "a read asked for fewer bytes than the script gives";
        for (std::size_t i = 0; i < r.bytes; ++i) buf[i] = static_cast<char>('a' + (served++ % 26));
        all.append(buf, r.bytes);
        return r.bytes;
    }
};

TEST(ReadUpTo, KeepsTheBoundAcrossReads) {
    struct Case {
        const char* name;
        std::vector<Read> reads;
        std::size_t bound;
        std::size_t kept;
        bool whole;
        std::size_t calls;  // no read is asked for once the bound is crossed
    } cases[] = {
        {"empty file", {}, 10, 0, true, 1},
        {"within the bound", {{4}, {3}}, 10, 7, true, 3},
        {"exactly the bound", {{6}, {4}}, 10, 10, true, 3},
        {"bound inside the second read", {{6}, {6}, {6}}, 10, 10, false, 2},
        {"bound at the end of a read, more follows", {{5}, {5}, {1}}, 10, 10, false, 3},
        {"zero bound", {{1}}, 0, 0, false, 1},
        {"a full buffer then more", {{64 * 1024}, {64 * 1024}, {7}}, 200000, 2 * 64 * 1024 + 7, true, 4},
    };
    for (const auto& c : cases) {
        ScriptedFile file(c.reads);
        auto head = paths_detail::read_up_to(std::ref(file), c.bound);
        ASSERT_TRUE(head.ok()) << c.name;
        EXPECT_EQ(head->bytes, file.all.substr(0, c.kept)) << c.name;
        EXPECT_EQ(head->whole, c.whole) << c.name;
        EXPECT_EQ(file.calls, c.calls) << c.name;
    }
}

TEST(ReadUpTo, AFailedReadGivesItsError) {
    ScriptedFile file({{5}, {0, "设备未就绪"}, {5}});
    auto head = paths_detail::read_up_to(std::ref(file), 100);
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error(), "设备未就绪");
    EXPECT_EQ(file.calls, 2u);
}

}  // namespace
}  // namespace quill
