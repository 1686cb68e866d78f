#include "core/dicom/dicom_reader.h"

// The reader itself: the toolkit prepared once, a file read (its nesting measured by
// nesting_scan.h, a deflated data set inflated by memory_stream.h, its elements listed by
// element_list.h), and values as text and numbers. Frames decode in frame_decode.cpp.

// clang-format off
#include <dcmtk/config/osconfig.h>  // must come first
// clang-format on
#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/dicom/character_set.h"
#include "core/dicom/dicom_file_impl.h"
#include "core/dicom/element_list.h"
#include "core/dicom/memory_stream.h"
#include "core/dicom/nesting_scan.h"
#include "core/dicom/pixel_codecs.h"
#include "protocol/text/unsigned_decimal.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::dicom {

namespace {

using detail::Encoding;
using detail::inflate_data_set;
using detail::list_elements;
using detail::MemoryStream;
using detail::meta_nesting_within_limit;
using detail::nesting_within_limit;
using detail::trim_end_nul_and_white_space;

bool g_dictionary_loaded = false;

// The standard dictionary's keywords of single tags, sorted by tag, copied once as it
// loads: the tag rows of many files at once look them up, and every lookup in the
// toolkit's dictionary takes its process-wide locks. Ranges of tags (repeating groups,
// private creators) stay the toolkit's to find.
std::vector<std::pair<std::uint32_t, std::string>> g_keywords;

std::uint32_t tag_key(std::uint16_t group, std::uint16_t element) {
  return std::uint32_t{group} << 16 | element;
}

void copy_keywords(DcmDataDictionary& dictionary) {
  g_keywords.clear();
  for (auto it = dictionary.normalBegin(); it != dictionary.normalEnd(); ++it) {
    const DcmDictEntry* entry = *it;
    if (entry == nullptr || entry->isRepeating() || entry->getPrivateCreator() != nullptr ||
        entry->getTagName() == nullptr) {
      continue;
    }
    g_keywords.emplace_back(tag_key(entry->getGroup(), entry->getElement()), entry->getTagName());
  }
  std::sort(g_keywords.begin(), g_keywords.end());
}

// The file names on the toolkit's default dictionary path, with their paths.
std::vector<std::pair<std::string, std::string>> default_dictionary_files() {
  std::vector<std::pair<std::string, std::string>> files;
  std::string_view paths = DCM_DICT_DEFAULT_PATH;
  while (!paths.empty()) {
    const std::size_t end = std::min(paths.find(ENVIRONMENT_PATH_SEPARATOR), paths.size());
    std::string path(paths.substr(0, end));
    paths.remove_prefix(std::min(end + 1, paths.size()));
    const std::size_t slash = path.rfind(PATH_SEPARATOR);
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    files.emplace_back(std::move(name), std::move(path));
  }
  return files;
}

// The standard dictionary among the toolkit's default dictionary files ("dicom.dic";
// the default path also names "private.dic", which is left out), or none.
std::optional<std::string> standard_dictionary_path() {
  for (const auto& [name, path] : default_dictionary_files()) {
    if (name == "dicom.dic") return path;
  }
  return std::nullopt;
}

// The toolkit loads its dictionary files on the dictionary's first use: those that
// DCMDICTPATH names, else the default path's, the private dictionary among them. Set
// before any thread starts, where the user has not set it, it names the standard
// dictionary alone, which is then read once rather than twice with the private one
// between (some 15 ms of every start, that an import right after the start waits for).
const std::optional<std::string> g_dictionary_path_set = [] {
  auto path = standard_dictionary_path();
  if (path && ::setenv(DCM_DICT_ENVIRONMENT_VARIABLE, path->c_str(), 0) != 0) path.reset();
  return path;
}();

void load_standard_dictionary() {
  DcmDataDictionary& dictionary = dcmDataDict.wrlock();
  const char* loaded = std::getenv(DCM_DICT_ENVIRONMENT_VARIABLE);
  if (!g_dictionary_path_set || loaded == nullptr || *g_dictionary_path_set != loaded) {
    // Drops whatever the first use loaded and keeps the skeleton entries (items,
    // delimiters, group lengths, private creators).
    dictionary.reloadDictionaries(OFFalse, OFFalse);
    if (const auto path = standard_dictionary_path()) dictionary.loadDictionary(path->c_str());
  }
  g_dictionary_loaded = dictionary.isDictionaryLoaded();
  copy_keywords(dictionary);
  dcmDataDict.wrunlock();
}

// Pixel decoders (RLE, JPEG, JPEG-LS, JPEG 2000) register here, once, before any thread
// decodes a frame: the toolkit's codec list is not safe to change while in use. Reading
// a file's elements needs none of them.
void register_codecs() {
  detail::register_pixel_codecs();
}

// The encoding that a data set's first element shows, as the toolkit tells it (it looks
// at the first tag and whether a VR follows). Some writers put an implicit VR data set
// under an explicit VR syntax; the stream is left where it was.
class EncodingProbe : public DcmItem {
 public:
  using DcmItem::checkTransferSyntax;
};

// The syntax a data set is read in: the one its own first element shows. A compressed
// one keeps the syntax the meta group names unless it shows implicit VR (its pixel data
// is then read as fragments all the same, and given back its syntax afterwards).
E_TransferSyntax native_read_syntax(MemoryStream& stream, const DcmXfer& named) {
  if (stream.eos()) return named.getXfer();
  const E_TransferSyntax shown = EncodingProbe().checkTransferSyntax(stream);
  if (named.isEncapsulated()) {
    return shown == EXS_LittleEndianImplicit ? shown : named.getXfer();
  }
  return shown == EXS_Unknown ? named.getXfer() : shown;
}

// The fragments of a compressed data set read in another encoding are keyed by that
// encoding; they are keyed by the syntax that compressed them, so that its decoder is
// found. False when the pixel data holds no fragments.
bool key_fragments_by(DcmDataset& data_set, E_TransferSyntax compressed) {
  DcmElement* element = nullptr;
  if (data_set.findAndGetElement(DCM_PixelData, element, OFFalse).bad()) return true;
  auto* pixels = dynamic_cast<DcmPixelData*>(element);
  if (pixels == nullptr) return true;
  E_TransferSyntax key = EXS_Unknown;
  const DcmRepresentationParameter* parameter = nullptr;
  pixels->getOriginalRepresentationKey(key, parameter);
  DcmPixelSequence* fragments = nullptr;
  if (pixels->getEncapsulatedRepresentation(key, parameter, fragments).bad() ||
      fragments == nullptr) {
    return false;
  }
  pixels->putOriginalRepresentation(compressed, nullptr, new DcmPixelSequence(*fragments));
  return true;
}

bool is_charset_text_vr(std::string_view vr) {
  return vr == "SH" || vr == "LO" || vr == "ST" || vr == "LT" || vr == "PN" || vr == "UC" ||
         vr == "UT";
}

// An unsigned decimal integer that fits 32 bits, after trimming; an optional '+'.
std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
  const auto value = text::parse_unsigned_decimal(text::trim_white_space(text), UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// A binary number in the range of an unsigned 32-bit integer (a float cut to its whole
// part), or none.
template <class T>
std::optional<std::uint32_t> in_range(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    if (!(value >= 0) || !(value < 4294967296.0)) return std::nullopt;
  } else if constexpr (std::is_signed_v<T>) {
    if (value < 0 || static_cast<std::uint64_t>(value) > UINT32_MAX) return std::nullopt;
  } else {
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

template <class T>
std::optional<std::uint32_t> first_number(DcmElement* e,
                                          OFCondition (DcmElement::*get)(T&, unsigned long)) {
  T value = 0;
  return (e->*get)(value, 0).good() ? in_range(value) : std::nullopt;
}

DcmElement* element_of(const Element& element) {
  return const_cast<DcmElement*>(static_cast<const DcmElement*>(element.handle));
}

// The meta group's element, when it is missing or empty, takes the data set's value.
void fill_meta_uid(DcmMetaInfo& meta, const DcmTagKey& meta_tag, DcmDataset& data_set,
                   const DcmTagKey& data_tag) {
  OFString current;
  if (meta.findAndGetOFStringArray(meta_tag, current).good() &&
      !text::trim_white_space(trim_end_nul_and_white_space(current)).empty()) {
    return;
  }
  DcmElement* source = nullptr;
  if (data_set.findAndGetElement(data_tag, source, OFFalse).bad() || source == nullptr) return;
  OFString value;
  source->getOFStringArray(value);
  meta.putAndInsertOFStringArray(meta_tag, value);
}

}  // namespace

DicomFile::DicomFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DicomFile::DicomFile(DicomFile&&) noexcept = default;
DicomFile& DicomFile::operator=(DicomFile&&) noexcept = default;
DicomFile::~DicomFile() = default;

std::optional<DicomFile> DicomFile::read(std::span<const std::uint8_t> bytes,
                                         const InflateGate& before_inflating) {
  prepare_dicom_reader();
  if (bytes.size() < 132 || std::memcmp(bytes.data() + 128, "DICM", 4) != 0) return std::nullopt;
  try {
    auto impl = std::make_unique<Impl>();
    DcmMetaInfo& meta = *impl->file.getMetaInfo();
    DcmDataset& data_set = *impl->file.getDataset();
    impl->file.transferInit();
    MemoryStream stream(bytes, 0);
    if (!meta_nesting_within_limit(bytes.subspan(132))) return std::nullopt;
    if (meta.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength).bad()) return std::nullopt;

    OFString uid;
    meta.findAndGetOFStringArray(DCM_TransferSyntaxUID, uid);
    impl->transfer_syntax = std::string(trim_end_nul_and_white_space(uid));
    // Read with the syntax the meta group names (an uncompressed data set in the encoding
    // its first element shows), never one the toolkit would guess: a syntax it does not
    // know refuses the file. The toolkit looks the UID up as a C
    // string, so a NUL inside it would let a known prefix stand for the whole text; a
    // UID it knows is digits and dots, and so also valid text.
    const DcmXfer transfer_syntax(impl->transfer_syntax.c_str());
    if (impl->transfer_syntax.empty() || impl->transfer_syntax.find('\0') != std::string::npos ||
        transfer_syntax.getXfer() == EXS_Unknown) {
      return std::nullopt;
    }
    OFCondition status;
    E_TransferSyntax read_as = transfer_syntax.getXfer();
    if (transfer_syntax.getStreamCompression() == ESC_zlib) {
      // Deflated: inflated here, with a limit, and read from memory like any other.
      auto inflated = inflate_data_set(bytes.subspan(static_cast<std::size_t>(stream.tell())),
                                       before_inflating);
      if (!inflated) return std::nullopt;
      impl->inflated = std::move(*inflated);
      read_as = EXS_LittleEndianExplicit;
      if (!nesting_within_limit(impl->inflated, {})) return std::nullopt;
      MemoryStream inflated_stream(impl->inflated, 0);
      status = data_set.read(inflated_stream, read_as, EGL_noChange, DCM_MaxReadLength);
    } else {
      read_as = native_read_syntax(stream, transfer_syntax);
      const DcmXfer read_syntax(read_as);
      const Encoding encoding{read_syntax.isExplicitVR(),
                              read_syntax.getByteOrder() == EBO_BigEndian};
      if (!nesting_within_limit(bytes.subspan(static_cast<std::size_t>(stream.tell())), encoding)) {
        return std::nullopt;
      }
      status = data_set.read(stream, read_as, EGL_noChange, DCM_MaxReadLength);
    }
    impl->file.transferEnd();
    // An empty data set has no syntax of its own to compare.
    if (status.bad() || (data_set.card() > 0 && data_set.getOriginalXfer() != read_as)) {
      return std::nullopt;
    }
    if (read_as != transfer_syntax.getXfer() && transfer_syntax.isEncapsulated() &&
        !key_fragments_by(data_set, transfer_syntax.getXfer())) {
      return std::nullopt;
    }

    fill_meta_uid(meta, DCM_MediaStorageSOPClassUID, data_set, DCM_SOPClassUID);
    fill_meta_uid(meta, DCM_MediaStorageSOPInstanceUID, data_set, DCM_SOPInstanceUID);
    list_elements(meta, true, impl->meta);
    list_elements(data_set, false, impl->data);

    DicomFile file(std::move(impl));
    if (const Element* charset = file.find({0x0008, 0x0005})) {
      file.impl_->character_set = CharacterSet::from_specific_character_set(file.text(*charset));
    }
    file.keep_pixel_module_integers_as_us();
    return file;
  } catch (const std::exception&) {
    // The toolkit ran out of memory, or threw on the file's bytes (a directory record's
    // value check throws std::out_of_range on some): the file is not read.
    return std::nullopt;
  }
}

// The toolkit's decoders read these as US and take a value stored under any other VR as
// missing, so an image whose Rows is IS text would be accepted and then never shown.
void DicomFile::keep_pixel_module_integers_as_us() {
  static const DcmTagKey kPixelModuleIntegers[] = {
      DCM_SamplesPerPixel, DCM_PlanarConfiguration, DCM_Rows,    DCM_Columns,
      DCM_BitsAllocated,   DCM_BitsStored,          DCM_HighBit, DCM_PixelRepresentation};
  DcmDataset& data_set = *impl_->file.getDataset();
  for (const DcmTagKey& key : kPixelModuleIntegers) {
    // The listing is this file's own; only the lookup is const.
    auto* listed = const_cast<Element*>(find({key.getGroup(), key.getElement()}));
    if (listed == nullptr || listed->vr_name() == "US") continue;
    const std::optional<std::uint32_t> value = first_unsigned(*listed);
    if (!value || *value > UINT16_MAX) continue;  // the decoders will find it missing
    auto us = std::make_unique<DcmUnsignedShort>(DcmTag(key, EVR_US));
    if (us->putUint16(static_cast<Uint16>(*value)).bad()) continue;
    // Replacing deletes the element that the listing pointed to; it points to ours now.
    if (data_set.insert(us.get(), OFTrue).bad()) continue;
    listed->handle = us.release();
  }
}

const std::string& DicomFile::transfer_syntax() const {
  return impl_->transfer_syntax;
}

std::span<const Element> DicomFile::meta_group() const {
  return impl_->meta;
}

std::span<const Element> DicomFile::data_set() const {
  return impl_->data;
}

const Element* DicomFile::find(Tag tag) const {
  const auto& data = impl_->data;
  const auto it = std::lower_bound(data.begin(), data.end(), tag,
                                   [](const Element& e, Tag t) { return e.tag < t; });
  return it != data.end() && it->tag == tag ? &*it : nullptr;
}

std::string DicomFile::text(const Element& element) const {
  std::lock_guard lock(impl_->access_mutex);
  return text_unlocked(element);
}

std::string DicomFile::text_unlocked(const Element& element) const {
  if (element.kind != ValueKind::primitive) return {};
  DcmElement* e = element_of(element);
  if (auto* string = dynamic_cast<DcmByteString*>(e)) {
    char* value = nullptr;
    Uint32 length = 0;
    if (string->getString(value, length).bad() || value == nullptr) return {};
    const std::string_view bytes(value, length);
    if (!element.in_meta_group && is_charset_text_vr(element.vr_name())) {
      return impl_->character_set.decode(bytes, element.vr_name() == "PN");
    }
    return CharacterSet().decode(bytes);
  }
  OFString value;
  if (e->getOFStringArray(value).bad()) return {};
  return text::clean_utf8(std::string_view(value.data(), value.size()));
}

std::optional<std::uint32_t> DicomFile::first_unsigned(const Element& element) const {
  if (element.kind != ValueKind::primitive) return std::nullopt;
  std::lock_guard lock(impl_->access_mutex);
  DcmElement* e = element_of(element);
  switch (e->ident()) {
    case EVR_US:
      return first_number<Uint16>(e, &DcmElement::getUint16);
    case EVR_UL:
      return first_number<Uint32>(e, &DcmElement::getUint32);
    case EVR_UV:
      return first_number<Uint64>(e, &DcmElement::getUint64);
    case EVR_SS:
      return first_number<Sint16>(e, &DcmElement::getSint16);
    case EVR_SL:
      return first_number<Sint32>(e, &DcmElement::getSint32);
    case EVR_SV:
      return first_number<Sint64>(e, &DcmElement::getSint64);
    case EVR_FL:
      return first_number<Float32>(e, &DcmElement::getFloat32);
    case EVR_FD:
      return first_number<Float64>(e, &DcmElement::getFloat64);
    default:
      break;
  }
  if (dynamic_cast<DcmByteString*>(e) == nullptr) return std::nullopt;
  const std::string value = text_unlocked(element);
  return parse_unsigned(std::string_view(value).substr(0, value.find('\\')));
}

std::optional<std::string> dictionary_keyword(Tag tag) {
  prepare_dicom_reader();
  std::optional<std::string> keyword;
  const std::uint32_t key = tag_key(tag.group, tag.element);
  const auto copied =
      std::lower_bound(g_keywords.begin(), g_keywords.end(), key,
                       [](const auto& entry, std::uint32_t k) { return entry.first < k; });
  if (copied != g_keywords.end() && copied->first == key) {
    keyword = copied->second;
  } else {
    const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
    const DcmDictEntry* entry = dictionary.findEntry(DcmTagKey(tag.group, tag.element), nullptr);
    if (entry != nullptr && entry->getTagName() != nullptr) keyword = entry->getTagName();
    dcmDataDict.rdunlock();
  }
  constexpr std::string_view kRetired = "RETIRED_";
  if (keyword && keyword->starts_with(kRetired)) keyword->erase(0, kRetired.size());
  if (keyword && keyword->empty()) keyword.reset();
  return keyword;
}

void prepare_dicom_reader() {
  static std::once_flag once;
  std::call_once(once, [] {
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    // Standard elements that a writer stored as UN (defined length, explicit VR) are
    // read by the dictionary's VR, so their values are not lost as bytes.
    dcmEnableUnknownVRConversion.set(OFTrue);
    load_standard_dictionary();
    register_codecs();
  });
}

bool dicom_dictionary_loaded() {
  prepare_dicom_reader();
  return g_dictionary_loaded;
}

}  // namespace lumivane::core::dicom
