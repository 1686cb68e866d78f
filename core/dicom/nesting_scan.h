#pragma once

// How deep the sequences of a file's bytes nest, measured before the toolkit reads them.
// Part of the DICOM reader (dicom_reader.cpp); nothing outside core/dicom uses it.
//
// The toolkit reads nested sequences, and frees them, by recursion, with about 1 KiB of
// stack a level: a file of a few hundred kilobytes nested ten thousand deep overflows a
// worker thread's stack. So the bytes are walked first, by their element headers and
// delimiters only (values are skipped, never read, never copied), and a file whose
// sequences nest deeper than `kMaxNesting` is refused before the toolkit sees it. Real files
// rarely pass five levels.

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumivane::core::dicom::detail {

constexpr std::size_t kMaxNesting = 64;

struct Encoding {
  bool explicit_vr = true;
  bool big_endian = false;
};

// Whether the sequences of `bytes`, a data set in `encoding`, nest at most kMaxNesting
// deep. The walk must meet every sequence the toolkit (3.6.7, as prepared here) would
// open, so it frames the bytes as the toolkit does, by position in the stream:
// - an element's header and length: explicit VR as the toolkit's VR table says
//   (DcmVR), implicit VR 4 bytes; item and delimiter tags have no VR;
// - a sequence: VR SQ (in implicit VR, the dictionary's VR, as the toolkit looks it
//   up); or VR UN, or one the toolkit does not know, with undefined length, or of
//   defined length in explicit VR where the dictionary's VR is SQ, whose items are
//   implicit VR little endian; Pixel Data of VR OB, OW (or the toolkit's own
//   names for them) with undefined length holds fragments, which are bytes;
// - a container of defined length ends where its length says, one of undefined length
//   at its delimiter, so an element of undefined length may run past the end of the
//   item that holds it; an item delimiter where a sequence's item was due ends the
//   sequence and the item that holds it, as the toolkit does.
// Where the toolkit would stop reading with an error, the walk stops too: nothing
// nests deeper after that point. With `meta_group`, the bytes after "DICM" are walked as
// the toolkit reads a meta group: its top level goes on while a File Meta Information
// Group Length, when the first element is one, says so, or else while the next tag is
// of group 0002.
bool nesting_within_limit(std::span<const std::uint8_t> bytes, Encoding top,
                          bool meta_group = false);

// The meta group too may hold sequences. The toolkit reads it in whichever encoding its
// first bytes suggest, so `after_prefix` (the bytes after "DICM") is walked in each.
bool meta_nesting_within_limit(std::span<const std::uint8_t> after_prefix);

}  // namespace lumivane::core::dicom::detail
