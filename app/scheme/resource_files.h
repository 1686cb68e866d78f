#pragma once

// The pictures of the example studies and of the manual, served from their resource
// folders by file name; a name can never reach outside its folder.

#include <filesystem>
#include <string_view>

#include "app/scheme/scheme_response.h"

namespace lumivane::app {

// Whether `file` may name a file of a resource folder: present, no "/" or "\", no
// leading ".", no NUL or other control character, at least 4 bytes, ending with
// `extension` (exact case).
bool is_resource_file_name(std::string_view file, std::string_view extension);

// The file `file` of `folder` as `content_type`: 400 "Missing parameter." for a name
// that may not name a resource file, 404 `unknown` for one that is not a regular file
// there.
SchemeResponse serve_resource_file(const std::filesystem::path& folder, std::string_view file,
                                   std::string_view extension, std::string_view content_type,
                                   std::string_view unknown);

}  // namespace lumivane::app
