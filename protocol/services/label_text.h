#pragma once

// The label volume of a segmentation or a screening as the services send it and the
// workspace keeps it: standard base64 (letters, digits, "+", "/", "=" as padding) of a
// NIfTI-1 file, gzip-compressed or not.

#include <cstddef>
#include <string_view>

namespace lumivane::services {

// Saved label texts are held to 12,000,000 bytes wherever they are loaded again (the
// saved screenings, a workspace archive), so a reply is held to the same limit before
// it is accepted: whatever is accepted and saved loads again.
inline constexpr std::size_t kMaxLabelText = 12'000'000;

// Not empty, at most `kMaxLabelText` bytes, and only base64 characters. Whether the text
// decodes is not checked here.
bool check_label_text(std::string_view labels);

}  // namespace lumivane::services
