/*
 * Unpacks a zip archive with zlib, led by the central directory at its end. extract_zip has
 * central_directory read the list of entries, judges each name, flag and method, and only then
 * writes the files one by one. safe_entry_path turns an entry's name into a relative path;
 * unpack_data copies or inflates the data block by block and checks its length and CRC-32. Reads
 * go through one ZipFile, which seeks before each of them, so no step depends on where the last
 * one left the stream. A failure midway leaves the files already written for the caller to remove.
 */
#include "node_manager/zip_extract.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace quill {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndLocator = 0x07064b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kCentralEntry = 0x02014b50;
constexpr std::uint32_t kLocalEntry = 0x04034b50;
constexpr std::size_t kBlock = 1 << 16;

std::uint16_t zip_u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Bytes are widened to unsigned before the shift, since p[3] << 24 in int would overflow from 0x80
// up. The bytes 50 4b 05 06 give 0x06054b50.
std::uint32_t zip_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t zip_u64(const unsigned char* p) { return zip_u32(p) | (static_cast<std::uint64_t>(zip_u32(p + 4)) << 32); }

struct ZipEntry {
    std::string name;
    std::uint16_t flags = 0, method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packed = 0, size = 0, local_offset = 0;
};

class ZipFile {
public:
    explicit ZipFile(const fs::path& path) : in_(path, std::ios::binary) {}

    bool open() const { return static_cast<bool>(in_); }

    // Reads exactly `n` bytes at `offset`.
    bool read_at(std::uint64_t offset, void* out, std::size_t n) {
        // A read that ran into the end leaves the stream's error bits set, and later reads would
        // fail at once; clearing makes each call independent of the one before.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
        return static_cast<std::size_t>(in_.gcount()) == n;
    }

    std::uint64_t size() {
        in_.clear();
        in_.seekg(0, std::ios::end);
        const auto end = in_.tellg();
        // A failed tellg gives -1, turned into 0 here, which central_directory then refuses as too
        // short.
        return end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }

    std::istream& stream() { return in_; }

private:
    std::ifstream in_;
};

Result<std::vector<ZipEntry>> central_directory(ZipFile& zip) {
    const std::uint64_t file_size = zip.size();
    // The end record (22 bytes) sits within the last 64 KiB + 22: its comment
    // is at most 65535 bytes.
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 65535 + 22);
    std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
    if (tail_size < 22 || !zip.read_at(file_size - tail_size, tail.data(), tail.size()))
        return make_error("不是有效的 zip 文件（太短）");
    // The last place where a 22-byte record can begin, plus one for the decrement in the loop
    // test: with a 100-byte tail, `at` starts at 79 and 78 is tried first. Going backwards, the
    // signature nearest the end wins.
    std::size_t at = tail.size() - 22 + 1;
    bool found = false;
    while (at-- > 0)
        if (zip_u32(&tail[at]) == kEndOfCentralDirectory) {
            found = true;
            break;
        }
    if (!found) return make_error("不是有效的 zip 文件（找不到目录结尾）");
    const std::uint64_t end_offset = file_size - tail_size + at;
    std::uint64_t count = zip_u16(&tail[at + 10]);
    std::uint64_t dir_size = zip_u32(&tail[at + 12]);
    std::uint64_t dir_offset = zip_u32(&tail[at + 16]);
    // A field of all ones means that the real value did not fit and stands in the Zip64 end
    // record, found through the 20-byte locator directly before the ordinary end record.
    if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
        unsigned char locator[20];
        if (end_offset < 20 || !zip.read_at(end_offset - 20, locator, 20) || zip_u32(locator) != kZip64EndLocator)
            return make_error("zip 文件的 Zip64 目录结尾缺失");
        unsigned char end64[56];
        if (!zip.read_at(zip_u64(locator + 8), end64, 56) || zip_u32(end64) != kZip64End)
            return make_error("zip 文件的 Zip64 目录结尾损坏");
        count = zip_u64(end64 + 32);
        dir_size = zip_u64(end64 + 40);
        dir_offset = zip_u64(end64 + 48);
    }
    // Written as a subtraction because dir_offset + dir_size could wrap around; the first test
    // keeps the subtraction from going below zero. It also bounds the allocation below by the
    // file's size.
    if (dir_offset > file_size || dir_size > file_size - dir_offset) return make_error("zip 文件的目录超出文件范围");
    std::vector<unsigned char> dir(static_cast<std::size_t>(dir_size));
    if (!zip.read_at(dir_offset, dir.data(), dir.size())) return make_error("无法读取 zip 文件的目录");

    std::vector<ZipEntry> entries;
    std::size_t p = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // p cannot pass dir.size(), because the lengths are checked before each advance, so the
        // difference does not wrap. A count larger than the directory really holds ends here with
        // an error.
        if (dir.size() - p < 46 || zip_u32(&dir[p]) != kCentralEntry) return make_error("zip 文件的目录损坏");
        ZipEntry e;
        e.flags = zip_u16(&dir[p + 8]);
        e.method = zip_u16(&dir[p + 10]);
        e.crc = zip_u32(&dir[p + 16]);
        e.packed = zip_u32(&dir[p + 20]);
        e.size = zip_u32(&dir[p + 24]);
        const std::size_t name_len = zip_u16(&dir[p + 28]), extra_len = zip_u16(&dir[p + 30]), comment_len = zip_u16(&dir[p + 32]);
        e.local_offset = zip_u32(&dir[p + 42]);
        if (dir.size() - p - 46 < name_len + extra_len + comment_len) return make_error("zip 文件的目录损坏");
        e.name.assign(reinterpret_cast<const char*>(&dir[p + 46]), name_len);
        // Zip64: the fields that overflowed come in the extra block, in
        // this order, only those that are 0xFFFFFFFF above.
        const unsigned char* extra = &dir[p + 46 + name_len];
        for (std::size_t x = 0; x + 4 <= extra_len;) {
            const std::uint16_t id = zip_u16(extra + x), len = zip_u16(extra + x + 2);
            if (x + 4 + len > extra_len) break;
            if (id == 0x0001) {
                std::size_t q = x + 4;
                // Takes the next 8 bytes only for a field that overflowed. If local_offset alone
                // is 0xFFFFFFFF, the first two calls leave q where it is and the third reads the
                // block's first 8 bytes.
                auto take = [&](std::uint64_t& field) {
                    if (field != 0xFFFFFFFF || q + 8 > x + 4 + len) return;
                    field = zip_u64(extra + q);
                    q += 8;
                };
                take(e.size);
                take(e.packed);
                take(e.local_offset);
            }
            x += 4 + len;
        }
        entries.push_back(std::move(e));
        p += 46 + name_len + extra_len + comment_len;
    }
    return entries;
}

std::string zip_write_error(const fs::path& path, std::string_view what) {
    return fmt::format("解压失败：无法写入 {}（{}）", path_to_utf8(path), what);
}

// Copies or inflates one entry's data into `out`, checking size and CRC.
Result<void> unpack_data(ZipFile& zip, const ZipEntry& e, std::uint64_t data_offset, std::ofstream& out,
                         const fs::path& target) {
    std::vector<unsigned char> in(kBlock), produced(kBlock);
    std::uint64_t remaining = e.packed, written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    z_stream z{};
    const bool deflated = e.method == 8;
    // Negative window bits select raw deflate: zip stores the data without zlib's header and
    // checksum, so the CRC has to be kept here.
    if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) return make_error("解压失败：zlib 初始化失败");
    struct End {
        z_stream* z;
        bool on;
        ~End() {
            if (on) inflateEnd(z);
        }
    } end{&z, deflated};
    // Output of both methods passes through here. The length is tested before the write, so an
    // entry that inflates beyond its declared size is stopped before the excess block is handed to
    // the file.
    auto emit = [&](const unsigned char* data, std::size_t n) -> Result<void> {
        written += n;
        if (written > e.size) return make_error(fmt::format("解压失败：{} 的内容比目录所写的长", e.name));
        crc = crc32(crc, data, static_cast<uInt>(n));
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
        if (!out) return make_error(zip_write_error(target, "写入失败"));
        return {};
    };
    std::uint64_t offset = data_offset;
    // A stored entry has no end mark of its own, so it counts as ended from the start; length and
    // CRC alone decide.
    bool stream_end = !deflated;
    while (remaining > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kBlock));
        if (!zip.read_at(offset, in.data(), n)) return make_error(fmt::format("解压失败：{} 的数据不完整", e.name));
        offset += n;
        remaining -= n;
        if (!deflated) {
            if (auto r = emit(in.data(), n); !r) return r;
            continue;
        }
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
        while (z.avail_in > 0 && !stream_end) {
            z.next_out = produced.data();
            z.avail_out = static_cast<uInt>(produced.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return make_error(fmt::format("解压失败：{} 的压缩数据损坏", e.name));
            if (auto r = emit(produced.data(), produced.size() - z.avail_out); !r) return r;
            if (rc == Z_STREAM_END) stream_end = true;
            if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
        }
    }
    // Output still held inside zlib after the last input byte.
    while (deflated && !stream_end) {
        z.next_out = produced.data();
        z.avail_out = static_cast<uInt>(produced.size());
        const int rc = inflate(&z, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return make_error(fmt::format("解压失败：{} 的压缩数据损坏", e.name));
        const std::size_t got = produced.size() - z.avail_out;
        if (auto r = emit(produced.data(), got); !r) return r;
        if (rc == Z_STREAM_END) stream_end = true;
        else if (got == 0) break;
    }
    // All three must hold. An empty stored entry passes with 0 bytes and a declared CRC of 0, the
    // value crc32 starts from.
    if (!stream_end || written != e.size || crc != e.crc)
        return make_error(fmt::format("解压失败：{} 的内容与校验值不符", e.name));
    return {};
}

}  // namespace

// Builds a relative path with '/' between the parts, or nullopt for a name that could lead
// outside. "a\.\b//c" becomes "a/b/c" and "dir/" keeps its slash, by which extract_zip knows a
// folder. "a/../b" is refused although it would stay inside, and "." because no part is left.
std::optional<std::string> safe_entry_path(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    std::string out;
    std::string part;
    bool any = false;
    auto close_part = [&]() -> bool {
        if (part.empty() || part == ".") {
            part.clear();
            return true;
        }
        if (part == "..") return false;
        if (!out.empty()) out += '/';
        out += part;
        part.clear();
        any = true;
        return true;
    };
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // On Windows a colon can mark a drive or an alternate data stream, and control characters
        // are not allowed in file names.
        if (u < 0x20 || c == ':') return std::nullopt;
        if (c == '/' || c == '\\') {
            if (!close_part()) return std::nullopt;
            continue;
        }
        part += c;
    }
    if (!close_part() || !any) return std::nullopt;
    const char last = name.back();
    if (last == '/' || last == '\\') out += '/';
    return out;
}

Result<void> extract_zip(const fs::path& archive, const fs::path& dest) noexcept {
    return guarded([&]() -> Result<void> {
        ZipFile zip(archive);
        if (!zip.open()) return make_error(fmt::format("无法打开 {}", path_to_utf8(archive)));
        auto entries = central_directory(zip);
        if (!entries) return make_error(entries.error());
        // Every name is judged before anything is written: an archive with
        // one entry pointing outside is refused whole.
        std::vector<std::string> paths;
        paths.reserve(entries->size());
        for (const ZipEntry& e : *entries) {
            auto safe = safe_entry_path(e.name);
            if (!safe) return make_error(fmt::format("安装包中的条目 \"{}\" 会写到目标目录之外，已拒绝", e.name));
            if (e.flags & 0x0001) return make_error(fmt::format("安装包中的条目 {} 已加密，无法解压", e.name));
            if (e.method != 0 && e.method != 8)
                return make_error(fmt::format("安装包中的条目 {} 使用了不支持的压缩方式 {}", e.name, e.method));
            paths.push_back(std::move(*safe));
        }
        std::error_code ec;
        for (std::size_t i = 0; i < entries->size(); ++i) {
            const ZipEntry& e = (*entries)[i];
            const fs::path target = dest / path_from_utf8(paths[i]);
            if (paths[i].back() == '/') {
                fs::create_directories(target, ec);
                if (ec) return Error{os_error_kind(ec), zip_write_error(target, os_error_text(ec))};
                continue;
            }
            // An archive need not list a folder before the files in it, so the parent is made for
            // each file; one that exists is no error.
            fs::create_directories(target.parent_path(), ec);
            if (ec) return Error{os_error_kind(ec), zip_write_error(target.parent_path(), os_error_text(ec))};
            unsigned char local[30];
            if (!zip.read_at(e.local_offset, local, 30) || zip_u32(local) != kLocalEntry)
                return make_error(fmt::format("解压失败：{} 的本地头损坏", e.name));
            // The local header has its own name and extra lengths, which may differ from the
            // directory's. With offset 1000, name 20 and extra 28 the data starts at 1000 + 30 +
            // 20 + 28 = 1078.
            const std::uint64_t data = e.local_offset + 30 + zip_u16(local + 26) + zip_u16(local + 28);
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            if (!out) return make_error(zip_write_error(target, "无法创建文件"));
            if (auto r = unpack_data(zip, e, data, out, target); !r) return r;
            // Closing flushes what the stream still buffers, so a full disk may show only here.
            out.close();
            if (!out) return make_error(zip_write_error(target, "写入失败"));
        }
        return {};
    });
}

}  // namespace quill
