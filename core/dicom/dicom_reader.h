#pragma once

// The DICOM reader: a Part 10 file read from memory into its file meta group and its
// top-level data set, seen through our own types. This is the one place that knows the
// toolkit underneath (DCMTK); nothing else includes its headers.
//
// What it gives: the meta group's elements in their own order and its transfer syntax;
// the data set's top-level elements in ascending tag order and their lookup by tag; for
// an element its tag, VR and kind of value, and for a primitive value its encoded length,
// its text (the data set's character set applied) and its first value as an unsigned
// integer; and the data dictionary's keyword of a tag.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/byte_buffer.h"

namespace lumivane::core::dicom {

struct Tag {
  std::uint16_t group = 0;
  std::uint16_t element = 0;

  friend constexpr auto operator<=>(const Tag&, const Tag&) = default;
};

enum class ValueKind : std::uint8_t {
  primitive,  // a value of its VR
  sequence,   // items of nested data sets
  fragments,  // encapsulated (compressed) pixel data
};

// One element of a read file. `handle` belongs to the reader; an `Element` is valid while
// the `DicomFile` that listed it lives (moving the file keeps it valid).
struct Element {
  Tag tag;
  char vr[3] = {};  // two letters and a NUL
  ValueKind kind = ValueKind::primitive;
  std::uint64_t count = 0;   // items of a sequence; fragments of encapsulated data
  std::uint64_t length = 0;  // the encoded length in bytes of a primitive value
  bool in_meta_group = false;
  const void* handle = nullptr;

  std::string_view vr_name() const { return {vr, 2}; }
};

// One frame of a file's pixel data, decoded, with the values of the image pixel module
// (group 0028) that say how to read it.
struct FramePixels {
  // A grey frame (one sample per pixel, and not PALETTE COLOR): rows × columns samples,
  // each of Bits Allocated ÷ 8 bytes in little-endian order, exactly as the pixel data
  // holds them (no bits masked, no sign extended). A colour frame (`rgb`): rows × columns
  // pixels of three bytes, red, green, blue, converted by the toolkit from the colour
  // model that the decoder reports (RGB, YBR, palette colour; either planar
  // configuration; 16-bit colour scaled to 8 bits). A native frame cut short by the end
  // of the pixel data gives fewer bytes than it needs. Every decoder writes the whole
  // buffer, so it is not filled before it is written.
  core::files::ByteBuffer bytes;
  bool rgb = false;
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::uint32_t samples_per_pixel = 1;
  std::uint32_t bits_allocated = 0;
  std::uint32_t bits_stored = 0;
  std::uint32_t pixel_representation = 0;
  std::string photometric;  // as the data set gives it, surrounding white space removed
};

// Told a deflated data set's inflated size before it is inflated; false refuses the file.
using InflateGate = std::function<bool(std::uint64_t inflated_bytes)>;

class DicomFile {
 public:
  // Reads a whole Part 10 file: the 128-byte preamble, "DICM", the file meta group and
  // the data set in the transfer syntax that the meta group names. Fails (none) when any
  // of it does not read, when the meta group names no transfer syntax, or one that the
  // toolkit does not know; the toolkit never guesses one. A deflated data set that
  // would inflate beyond 256 MiB fails too, and so does a file whose sequences nest
  // more than 64 deep (the toolkit reads and frees them by recursion, and the depth is
  // measured on the bytes, inflated if need be, before it reads them). `bytes` must
  // outlive the file: values longer than 4 KiB (pixel data among them) stay there until
  // first asked for. When the meta group's Media Storage SOP Class or Instance UID is
  // missing or empty, it is filled from the data set's SOP Class or Instance UID where
  // that exists. An integer of the image pixel module (rows, columns, samples, bits,
  // representation, planar configuration) stored under another VR, IS text or UL, is
  // held as US from then on, as the decoders read it; its listed VR stays the file's.
  // `before_inflating`, when given, is told the inflated size of a deflated data set
  // before the memory for it is taken (to wait for room in a memory budget); answering
  // false fails the read.
  static std::optional<DicomFile> read(std::span<const std::uint8_t> bytes,
                                       const InflateGate& before_inflating = {});

  DicomFile(DicomFile&&) noexcept;
  DicomFile& operator=(DicomFile&&) noexcept;
  ~DicomFile();

  // The meta group's Transfer Syntax UID, trailing white space and NULs removed.
  const std::string& transfer_syntax() const;

  std::span<const Element> meta_group() const;
  std::span<const Element> data_set() const;  // ascending tag order
  const Element* find(Tag tag) const;         // a top-level data-set element, or null

  // The value as text, several values joined by backslashes: for the texts of a data
  // set (SH, LO, ST, LT, PN, UC, UT) decoded in its Specific Character Set, for other
  // string VRs in the default repertoire, for binary VRs the toolkit's decimal or
  // hexadecimal form. Always valid UTF-8; nothing is trimmed. Empty for a sequence or
  // fragments.
  std::string text(const Element& element) const;

  // The first value as an unsigned 32-bit integer: a binary integer or float in range
  // (a float is cut to its whole part), or a text that is one unsigned decimal integer.
  // None for anything else.
  std::optional<std::uint32_t> first_unsigned(const Element& element) const;

  // Decodes frame `index` (from 0) of the pixel data, and only that frame: native pixel
  // data in either byte order (a deflated file is inflated when read), RLE, JPEG
  // (baseline, extended, lossless), JPEG-LS and JPEG 2000. Every decoder checks the
  // frame's size against the image pixel module before it writes; a compressed stream of
  // a lower precision than the image's samples (8 bits in 16 allocated) is widened to
  // them, one of a higher precision fails. A frame of several fragments is found without
  // an offset table too (by the end-of-image marker of its last fragment). Fails with a short
  // description (no pixel data, a frame out of range, a transfer syntax without a
  // decoder, a damaged stream). Safe to call from several threads on one file: the
  // toolkit's objects are not, so reading one file's values and frames is serialised
  // (`text` and `first_unsigned` too).
  std::expected<FramePixels, std::string> decode_frame(std::uint32_t index) const;

 private:
  std::string text_unlocked(const Element& element) const;
  void keep_pixel_module_integers_as_us();
  struct Impl;
  explicit DicomFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The data dictionary's keyword of a tag ("PatientName"), without the "RETIRED_" prefix
// that the toolkit gives retired attributes; none for a tag it does not know.
std::optional<std::string> dictionary_keyword(Tag tag);

// Prepares the toolkit once per process: its own logging silenced, the standard data
// dictionary loaded (and only it: no private dictionary, nothing named by environment
// variables), and the codecs registered. Every function above calls it; start-up may call
// it earlier, before threads use the reader. Safe to call from many threads.
void prepare_dicom_reader();

// True when the standard data dictionary loaded. Without it, implicit-VR files read with
// unknown VRs and names fall back to "DICOM attribute".
bool dicom_dictionary_loaded();

}  // namespace lumivane::core::dicom
