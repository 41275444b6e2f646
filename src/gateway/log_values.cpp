#include "common/text.hpp"
#include "gateway/gateway_detail.hpp"
#include "report/progress.hpp"

namespace quill::gateway_detail {

// Masked before it is cut, so that the cut never parts a value from what
// makes it a secret.
std::string excerpt(std::string_view text, std::size_t n) {
    return utf8_prefix_chars(trim_unicode(redact_secrets(text)), n);
}

}  // namespace quill::gateway_detail
