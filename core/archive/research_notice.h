#pragma once

// The research-use notice that everything leaving the program carries: the one-line
// notice, the text of the "RESEARCH-USE.txt" entry that every exported archive holds,
// and the insertion of the notice into a PNG image as a text chunk.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::core::archive {

// 133 ASCII characters, no line end.
inline constexpr std::string_view kResearchUseNotice =
    "Lumivane is for research use only. It is not a medical device and must not be used for "
    "diagnosis, treatment or any clinical decision.";

// What follows the notice in "RESEARCH-USE.txt": two line feeds, the archive paragraph,
// one line feed (153 bytes).
inline constexpr std::string_view kArchiveExportNotice =
    "\n\nThis archive was exported by Lumivane (Halvorix). Measurements, AI answers, "
    "segmentations and reports in it can be wrong; check every result yourself.\n";

// The 286 bytes of "RESEARCH-USE.txt".
std::string research_use_text();

// The PNG with a tEXt chunk (`keyword`, a zero byte, `text`) placed just before its IEND
// chunk. When the bytes are not a PNG, no IEND chunk is reached by walking the chunk
// lengths, the keyword is not 1 to 79 bytes, or keyword or text are not plain ASCII, a
// copy of the bytes comes back unchanged. Never fails.
std::vector<std::uint8_t> insert_png_text_chunk(std::span<const std::uint8_t> png,
                                                std::string_view keyword, std::string_view text);

}  // namespace lumivane::core::archive
