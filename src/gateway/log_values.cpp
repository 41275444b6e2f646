/*
 * Trims before cutting, so leading white space uses none of the limit.
 */
#include "common/text.hpp"
#include "gateway/gateway_detail.hpp"

namespace quill::gateway_detail {

std::string excerpt(std::string_view text, std::size_t n) { return utf8_prefix_chars(trim_unicode(text), n); }

}  // namespace quill::gateway_detail
