/*
 * Checks a requested name by its text alone, before any path is built from it, then reads the file
 * whole into the answer.
 */
#include "app/scheme/resource_files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/files/file_io.h"

namespace lumivane::app {

bool is_resource_file_name(std::string_view file, std::string_view extension) {
  // The size test comes first, so `front` is never called on an empty name.
  if (file.size() < 4 || file.front() == '.' || !file.ends_with(extension)) return false;
  return std::none_of(file.begin(), file.end(), [](char c) {
    // Where char is signed, the bytes of a non-ASCII letter are negative and would count as
    // control characters without this cast.
    const auto b = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || b < 0x20 || b == 0x7F;
  });
}

SchemeResponse serve_resource_file(const std::filesystem::path& folder, std::string_view file,
                                   std::string_view extension, std::string_view content_type,
                                   std::string_view unknown) {
  if (!is_resource_file_name(file, extension)) return respond_missing_parameter();
  core::files::ByteBuffer bytes;
  if (core::files::read_regular_file(folder / std::string(file), true, bytes) != 0) {
    return respond_text(404, unknown);
  }
  return build_scheme_response(200, content_type, std::move(bytes));
}

}  // namespace lumivane::app
