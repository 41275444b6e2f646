// Fuzz target: reading the wizard's screen from console output cut anywhere.
// The first byte picks the cut points, the rest is the console's output.
// Properties:
// - the text does not depend on where the console cut its output: fed whole
//   or in pieces, ScreenText gives the same text;
// - the text is valid UTF-8 and holds no escape character;
// - at most one unfinished character or escape sequence is held back;
// - the console's cells do not depend on the cuts either, and read as valid
//   UTF-8 in no more rows than the console has;
// - the rules that read the screen (the active question, the locators, the
//   step rules driven over every step) never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/settings.hpp"
#include "onboard/screen.hpp"
#include "onboard/screen_grid.hpp"
#include "onboard/screen_text.hpp"
#include "onboard/state_machine.hpp"
#include "report/progress.hpp"

namespace {

class DiscardSink final : public quill::EventSink {
public:
    void emit(const quill::InstallProgress&) noexcept override {}
};

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s (input of %zu bytes)\n", what, input.size());
    std::abort();
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned step = data[0] % 7 + 1;
    const std::string_view out(reinterpret_cast<const char*>(data + 1), size - 1);

    quill::ScreenText whole;
    const std::string a = whole.feed(out) + whole.finish();

    quill::ScreenText cut;
    std::string b;
    for (std::size_t at = 0; at < out.size(); at += step) {
        b += cut.feed(out.substr(at, step));
        // One character is at most 4 bytes; an escape sequence may be longer,
        // but the decoder must not keep growing what it holds back.
        if (cut.pending() > 8192 + 8) fail("more than one unfinished sequence held back", out);
    }
    b += cut.finish();

    if (a != b) fail("text depends on where the output was cut", out);
    if (!valid_utf8(a)) fail("text is not valid UTF-8", out);
    if (a.find('\x1b') != std::string::npos) fail("an escape character survived", out);

    // A small console, so that the input reaches its edges, wraps and scrolls.
    quill::ScreenGrid grid_whole(12, 5), grid_cut(12, 5);
    grid_whole.feed(out);
    for (std::size_t at = 0; at < out.size(); at += step) grid_cut.feed(out.substr(at, step));
    const std::string rows = grid_whole.text();
    if (rows != grid_cut.text()) fail("the console's cells depend on where the output was cut", out);
    if (!valid_utf8(rows)) fail("the console's cells are not valid UTF-8", out);
    std::size_t breaks = 0;
    for (const char c : rows) breaks += c == '\n' ? 1 : 0;
    if (breaks >= 5) fail("more rows than the console has", out);
    (void)quill::current_prompt_block(rows);

    std::string buffer;
    quill::append_to_screen_buffer(buffer, a);
    const std::string block = quill::current_prompt_block(buffer);
    (void)quill::question_complete(block);
    (void)quill::find_provider_position(block, "Kimi");
    (void)quill::find_position_from_selected(block, "跳过");
    DiscardSink sink;
    const quill::OnboardHosts hosts = quill::onboard_hosts(quill::default_settings());
    for (int s = 0; s <= static_cast<int>(quill::OnboardStep::Done); ++s)
        (void)quill::handle_step(sink, hosts, static_cast<quill::OnboardStep>(s), buffer, block);
    return 0;
}
