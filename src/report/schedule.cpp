#include "report/schedule.hpp"

#include <algorithm>

namespace quill {

InstallProgress progress_at(ProgressPoint point, std::string_view detail) {
    return progress_update(stage_name(point.stage), point.percent, detail);
}

InstallProgress progress_within(ProgressSpan span, unsigned n, std::string_view detail) {
    const unsigned clamped = std::clamp<unsigned>(n, span.from, span.to);
    return progress_update(stage_name(span.stage), static_cast<std::uint8_t>(clamped), detail);
}

}  // namespace quill
