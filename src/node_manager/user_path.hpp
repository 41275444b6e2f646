#pragma once
// The edit of the user's search path that a per-user Node.js needs: its
// folder first, everything the user had kept as it was.
#include <optional>
#include <string>
#include <string_view>

namespace quill {

/// The longest value Windows keeps in one environment variable (32,767
/// characters with the terminating NUL); a longer Path would be cut when a
/// process is started.
inline constexpr std::size_t max_environment_value = 32766;

/// `current` (a ';'-separated Path as stored, may be empty) with `folder` in
/// front: "{folder};{current}". When an entry already names `folder` (ASCII
/// case ignored, trailing '\\' or '/' and surrounding blanks or quotes
/// ignored) the value is returned unchanged: no duplicate, nothing moved.
/// Every other entry keeps its text, its order and its references such as
/// %USERPROFILE%. nullopt when the result would be longer than
/// max_environment_value UTF-16 units (the caller leaves the value alone).
std::optional<std::string> user_path_with_folder_first(std::string_view current, std::string_view folder);

/// True when the ';'-separated `path_list` has an entry naming `folder`
/// (compared as user_path_with_folder_first does).
bool path_list_names(std::string_view path_list, std::string_view folder);

}  // namespace quill
