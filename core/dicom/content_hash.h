#pragma once

// The content hash that names a stored image file.

#include <cstdint>
#include <span>
#include <string>

namespace lumivane::dicom {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string content_hash(std::span<const std::uint8_t> bytes);

}  // namespace lumivane::dicom
