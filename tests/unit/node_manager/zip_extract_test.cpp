// The zip reader of the per-user Node.js install, on archives written here
// byte by byte, so each fault can be placed exactly.
#include "node_manager/zip_extract.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "node_manager/user_node_install.hpp"
#include "platform/paths.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_all;

// One entry to be written by make_zip. `data` is always the uncompressed content; a bare {name,
// data} pair gives a deflated entry with a correct checksum.
struct ZipItem {
    std::string name;
    std::string data;
    bool deflate = true;
    bool bad_crc = false;
};

// Low byte first, as zip stores numbers: 0x0800 becomes 00 08. Bits above the sixteenth are
// dropped silently, so a longer value must be split by the caller.
void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, unsigned long v) {
    put16(s, static_cast<unsigned>(v & 0xFFFF));
    put16(s, static_cast<unsigned>((v >> 16) & 0xFFFF));
}

// Zip holds bare deflate data, and the negative window bits make zlib leave out its own header and
// trailer. Empty input still yields a few bytes, so a deflated empty file has a packed size above
// zero.
std::string raw_deflate(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so that the single Z_FINISH call below can end the stream without a
    // loop.
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the unused zero bytes off the tail; they would otherwise count towards the packed size
    // in the headers.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Split before the casts, because unsigned long has just 32 bits on Windows.
void put64(std::string& s, unsigned long long v) {
    put32(s, static_cast<unsigned long>(v & 0xFFFFFFFFu));
    put32(s, static_cast<unsigned long>(v >> 32));
}

// A zip with a central directory, as any archiver writes one; `zip64`
// writes sizes, counts and offsets in their Zip64 forms (as archivers do
// for large files, and some always).
std::string make_zip(const std::vector<ZipItem>& items, bool zip64 = false) {
    // `body` gathers the local headers with their data, `dir` the central directory. `body` comes
    // first in the archive, so a position in it is also a position in the file.
    std::string body, dir;
    for (const auto& it : items) {
        const std::string packed = it.deflate ? raw_deflate(it.data) : it.data;
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size()));
        // One flipped bit goes into both headers through `common`, so the two copies agree and
        // only a checksum over the unpacked data shows the fault.
        if (it.bad_crc) crc ^= 1;
        // Must be taken before this entry is appended: it is where the entry's local header
        // starts, 0 for the first.
        const unsigned long offset = body.size();
        // The run of fields that the local header and the directory record share, in the order zip
        // lays them down. The last one is the length of `extra`: two 2-byte fields and two 8-byte
        // sizes make 20.
        auto common = [&](std::string& s) {
            put16(s, 20);
            put16(s, 0x0800);  // UTF-8 names
            put16(s, it.deflate ? 8 : 0);
            put32(s, 0);
            put32(s, crc);
            put32(s, zip64 ? 0xFFFFFFFFul : packed.size());
            put32(s, zip64 ? 0xFFFFFFFFul : it.data.size());
            put16(s, static_cast<unsigned>(it.name.size()));
            put16(s, zip64 ? 20 : 0);
        };
        // The real sizes for the 0xFFFFFFFF markers above. Here the uncompressed size comes first,
        // the reverse of the header. The entry's offset stays in its 32-bit field in both modes,
        // so it has no place here.
        std::string extra;
        if (zip64) {
            put16(extra, 0x0001);
            put16(extra, 16);
            put64(extra, it.data.size());
            put64(extra, packed.size());
        }
        put32(body, 0x04034b50);
        common(body);
        body += it.name + extra + packed;
        put32(dir, 0x02014b50);
        put16(dir, 20);
        common(dir);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, offset);
        dir += it.name + extra;
    }
    std::string end;
    if (zip64) {
        // The Zip64 end record follows body and directory; the locator written after it carries
        // this position.
        const unsigned long long record = body.size() + dir.size();
        put32(end, 0x06064b50);
        // Counts what follows this field in the record: 2+2+4+4 bytes and four 8-byte values, 44
        // in all.
        put64(end, 44);
        put16(end, 45);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, items.size());
        put64(end, items.size());
        put64(end, dir.size());
        put64(end, body.size());
        put32(end, 0x07064b50);
        put32(end, 0);
        put64(end, record);
        put32(end, 1);
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // The all-ones values here and below send the reader to the Zip64 record for the real counts,
    // size and offset.
    put16(end, zip64 ? 0xFFFF : static_cast<unsigned>(items.size()));
    put16(end, zip64 ? 0xFFFF : static_cast<unsigned>(items.size()));
    put32(end, zip64 ? 0xFFFFFFFFul : dir.size());
    put32(end, zip64 ? 0xFFFFFFFFul : body.size());
    put16(end, 0);
    return body + dir + end;
}

// An accepted name comes back with forward slashes, without empty or "." parts, and with a
// trailing slash kept. A name with nothing left, such as "./", is refused like an escaping one.
TEST(SafeEntryPath, OnlyNamesInsideTheFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> want;
    } cases[] = {
        {"node-v22.14.0-win-x64/node.exe", "node-v22.14.0-win-x64/node.exe"},
        {"a\\b\\c.txt", "a/b/c.txt"},
        {"a/./b//c", "a/b/c"},
        {"dir/", "dir/"},
        {"../evil.exe", std::nullopt},
        {"a/../../evil", std::nullopt},
        {"a\\..\\..\\evil", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\Windows\\evil.dll", std::nullopt},
        {"//server/share/x", std::nullopt},
        {"C:evil", std::nullopt},
        {"C:\\Windows\\evil.dll", std::nullopt},
        {"node.exe:stream", std::nullopt},
        {"a/\x01b", std::nullopt},
        {"./", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_entry_path(c.name), c.want) << c.name;
}

TEST(ExtractZip, StoredAndDeflatedEntriesComeOutWhole) {
    std::string big;
    // The largest product, 199999 * 7919, still fits a 32-bit int; a count much above 271,000
    // would overflow.
    for (int i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919) % 251);  // several inflate blocks
    const std::vector<ZipItem> items = {{"top/", "", false},
                                        {"top/node.exe", big},
                                        {"top/npm.cmd", "@echo npm\r\n", false},
                                        {"top/node_modules/npm/package.json", "{\"name\":\"npm\"}"},
                                        {"top/empty.txt", "", true}};
    for (const bool zip64 : {false, true}) {
        // A fresh folder for each form, so files from the plain pass cannot satisfy the Zip64
        // checks.
        TempDir dir;
        write_all(dir.path() / "a.zip", make_zip(items, zip64));
        fs::create_directories(dir.path() / "out");
        auto r = extract_zip(dir.path() / "a.zip", dir.path() / "out");
        ASSERT_TRUE(r) << "zip64=" << zip64 << ": " << r.error();
        EXPECT_EQ(read_all(dir.path() / "out/top/node.exe"), big) << zip64;
        EXPECT_EQ(read_all(dir.path() / "out/top/npm.cmd"), "@echo npm\r\n") << zip64;
        EXPECT_EQ(read_all(dir.path() / "out/top/node_modules/npm/package.json"), "{\"name\":\"npm\"}") << zip64;
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "out/top/empty.txt")) << zip64;
    }
}

// One bad entry refuses the archive before anything is written, so no file
// appears beside the target folder; damaged data is named.
TEST(ExtractZip, RefusesEscapesAndDamage) {
    struct Case {
        const char* name;
        std::vector<ZipItem> items;
        std::string error_part;
    } cases[] = {
        {"entry above the folder", {{"top/ok.txt", "fine"}, {"../escaped.txt", "x"}}, "../escaped.txt"},
        {"absolute entry", {{"top/ok.txt", "fine"}, {"C:/escaped.txt", "x"}}, "C:/escaped.txt"},
        {"CRC mismatch", {{"top/node.exe", "some bytes", true, true}}, "top/node.exe"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_all(dir.path() / "a.zip", make_zip(c.items));
        // The target lies two levels down, so "../escaped.txt" would land in `out`, still inside
        // the temporary folder, where the check below can find it.
        fs::create_directories(dir.path() / "out" / "inner");
        auto r = extract_zip(dir.path() / "a.zip", dir.path() / "out" / "inner");
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
        EXPECT_FALSE(fs::exists(dir.path() / "out" / "escaped.txt")) << c.name;
        EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt")) << c.name;
    }
    TempDir dir;
    // The end record sits at the tail, so the half kept below has lost it.
    const std::string whole = make_zip({{"top/node.exe", std::string(5000, 'n')}});
    for (const std::string& broken : {whole.substr(0, whole.size() / 2), std::string("not a zip at all")}) {
        write_all(dir.path() / "b.zip", broken);
        EXPECT_FALSE(extract_zip(dir.path() / "b.zip", dir.path()));
    }
}

std::string release_zip() {
    return make_zip({{"node-v22.14.0-win-x64/node.exe", "MZ node"},
                     {"node-v22.14.0-win-x64/npm.cmd", "@echo npm"},
                     {"node-v22.14.0-win-x64/node_modules/npm/npmrc", "prefix=${APPDATA}\\npm\r\n"}});
}

// The folder appears whole with one rename, or not at all; a folder of
// someone else's at the target is kept under another name, one of ours is
// replaced; the staging folder never stays.
TEST(InstallNodeZip, FolderAppearsWholeOrNotAtAll) {
    TempDir dir;
    const fs::path programs = dir.path() / "Programs";
    const fs::path target = programs / "nodejs";
    const fs::path zip = dir.path() / "node-v22.14.0-win-x64.zip";
    test::RecordingSink sink;
    // The iterator throws if `programs` does not exist, and the test never creates it before the
    // first call: the refused install must leave that folder there, empty.
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(programs)) names.push_back(path_to_utf8(e.path().filename()));
        return names;
    };

    write_all(zip, make_zip({{"node-v22.14.0-win-x64/node.exe", "MZ"}, {"../outside.txt", "x"}}));
    ASSERT_FALSE(install_node_zip(zip, target, sink));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(leftovers().empty());

    // A readable archive with harmless names, refused for its content alone; the error has to name
    // the absent file.
    write_all(zip, make_zip({{"node-v22.14.0-win-x64/node.exe", "MZ"}}));  // no npm.cmd
    auto incomplete = install_node_zip(zip, target, sink);
    ASSERT_FALSE(incomplete);
    EXPECT_NE(incomplete.error().find("npm.cmd"), std::string::npos) << incomplete.error();
    EXPECT_FALSE(fs::exists(target));

    // Someone's own Node.js at the target: kept aside, not deleted.
    fs::create_directories(target);
    write_all(target / "node.exe", "theirs");
    write_all(zip, release_zip());
    auto first = install_node_zip(zip, target, sink);
    ASSERT_TRUE(first) << first.error();
    // The archive's top folder is gone from the path: its contents land directly in `target`.
    EXPECT_EQ(read_all(target / "node.exe"), "MZ node");
    EXPECT_EQ(read_all(target / "node_modules/npm/npmrc"), "prefix=${APPDATA}\\npm\r\n");
    EXPECT_TRUE(fs::exists(target / std::string(user_node_marker)));
    // "nodejs" and the folder set aside; a staging folder left behind would make three. The test
    // does not fix the other name, so the loop finds it by exclusion.
    ASSERT_EQ(leftovers().size(), 2u);
    for (const auto& name : leftovers()) {
        if (name == "nodejs") continue;
        EXPECT_EQ(read_all(programs / name / "node.exe"), "theirs") << name;
    }

    // Our own earlier copy is simply replaced.
    write_all(target / "node.exe", "old of ours");
    auto second = install_node_zip(zip, target, sink);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(read_all(target / "node.exe"), "MZ node");
    // Still two: the replaced copy was not set aside as well, unlike the folder that had no
    // marker.
    EXPECT_EQ(leftovers().size(), 2u);
}

}  // namespace
}  // namespace quill
