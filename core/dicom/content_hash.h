#pragma once

// The content hash that names a stored image file.

#include <cstdint>
#include <span>
#include <string>

namespace lumivane::core::dicom {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string content_hash(std::span<const std::uint8_t> bytes);

// Initialises the hash library on the calling thread. Call it before hashing on threads
// that were started for the work (a pool's workers): the library leaks the state of the
// thread on which it first initialises itself when that thread is not the caller's.
// Cheap after the first call.
void prepare_content_hash();

}  // namespace lumivane::core::dicom
