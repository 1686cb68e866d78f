#pragma once

// The fallback file `secrets.json`: a JSON object of key to text, pretty-printed with
// two spaces, members in byte order of their keys. A member with the empty text records
// a secret removed while the credential store could not be used.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace lumivane::app {

using SecretsMap = std::map<std::string, std::string>;

// The file's members. A missing or unreadable file, or one that is not a regular file (a
// link is not followed), reads as empty. So does a malformed one (not one JSON object of
// texts), which is first moved aside ("secrets.json.damaged", see damaged_copy.h) with a
// line on standard error that names the two paths only.
SecretsMap load_secrets_file(const std::filesystem::path& path);

// The members of the file's text; text that is not one JSON object of texts reads as
// empty. `secrets_file_text` writes the form that reads back as the same map.
SecretsMap parse_secrets_text(std::string_view text);
std::string secrets_file_text(const SecretsMap& secrets);

// Writes the map through the sibling file with the extension "part": missing folders are
// created with mode 0700, the sibling with mode 0600 and without following a link; it is
// flushed to disk and renamed over the file. Fails with "Could not save the secret: " and
// the system's message; the message never holds a secret.
std::expected<void, std::string> save_secrets_file(const std::filesystem::path& path,
                                                   const SecretsMap& secrets);

}  // namespace lumivane::app
