#include "core/dicom/dicom_reader.h"

// clang-format off
#include <dcmtk/config/osconfig.h>  // must come first
// clang-format on
#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimage/diregist.h>  // colour images for DicomImage
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/oflog/oflog.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "core/dicom/character_set.h"
#include "core/dicom/pixel_codecs.h"
#include "core/files/little_endian.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::dicom {

namespace {

bool g_dictionary_loaded = false;

// The standard dictionary among the toolkit's default dictionary files ("dicom.dic";
// the default path also names "private.dic", which is left out).
void load_standard_dictionary() {
  DcmDataDictionary& dictionary = dcmDataDict.wrlock();
  // Drops whatever the first use loaded (the default path, or DCMDICTPATH) and keeps
  // the skeleton entries (items, delimiters, group lengths, private creators).
  dictionary.reloadDictionaries(OFFalse, OFFalse);
  std::string_view paths = DCM_DICT_DEFAULT_PATH;
  while (!paths.empty()) {
    const std::size_t end = std::min(paths.find(ENVIRONMENT_PATH_SEPARATOR), paths.size());
    const std::string path(paths.substr(0, end));
    paths.remove_prefix(std::min(end + 1, paths.size()));
    const std::size_t slash = path.rfind(PATH_SEPARATOR);
    if (path.substr(slash == std::string::npos ? 0 : slash + 1) == "dicom.dic") {
      dictionary.loadDictionary(path.c_str());
    }
  }
  g_dictionary_loaded = dictionary.isDictionaryLoaded();
  dcmDataDict.wrunlock();
}

// Pixel decoders (RLE, JPEG, JPEG-LS, JPEG 2000) register here, once, before any thread
// decodes a frame: the toolkit's codec list is not safe to change while in use. Reading
// a file's elements needs none of them.
void register_codecs() {
  detail::register_pixel_codecs();
}

std::string_view trim_end_nul_and_white_space(std::string_view text) {
  while (!text.empty()) {
    text = text::trim_end_white_space(text);
    if (text.empty() || text.back() != '\0') break;
    text.remove_suffix(1);
  }
  return text;
}

bool is_charset_text_vr(std::string_view vr) {
  return vr == "SH" || vr == "LO" || vr == "ST" || vr == "LT" || vr == "PN" || vr == "UC" ||
         vr == "UT";
}

// An unsigned decimal integer that fits 32 bits, after trimming; an optional '+'.
std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
  text = text::trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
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

}  // namespace

struct DicomFile::Impl {
  DcmFileFormat file;
  std::vector<std::uint8_t> inflated;  // the data set of a deflated file, inflated
  std::string transfer_syntax;
  std::vector<Element> meta;
  std::vector<Element> data;
  CharacterSet character_set;
  // The toolkit's objects change as they are read (long values load on first use, texts
  // are converted in place, decoding adds representations): one thread at a time reads
  // a file's values or decodes its frames.
  std::mutex access_mutex;
};

namespace {

// The toolkit reads a stream that can make a factory, one that reopens it at a given
// offset, without loading values longer than the read limit: it skips them and loads
// them from the factory when they are first asked for. Toolkit 3.6.7 otherwise
// allocates a value's declared length before reading it, so a small file that declares
// a 4 GiB value would allocate 4 GiB; skipped, such a value runs past the end and the
// read fails. These classes give the toolkit that kind of stream over bytes in memory.
class MemoryProducer : public DcmProducer {
 public:
  MemoryProducer(std::span<const std::uint8_t> bytes, offile_off_t start)
      : bytes_(bytes), pos_(std::min<offile_off_t>(start, size())) {}

  OFBool good() const override { return OFTrue; }
  OFCondition status() const override { return EC_Normal; }
  OFBool eos() override { return pos_ >= size(); }
  offile_off_t avail() override { return size() - pos_; }
  offile_off_t read(void* buffer, offile_off_t length) override {
    const offile_off_t n = std::min(std::max<offile_off_t>(length, 0), avail());
    if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
  }
  offile_off_t skip(offile_off_t length) override {
    const offile_off_t n = std::min(std::max<offile_off_t>(length, 0), avail());
    pos_ += n;
    return n;
  }
  void putback(offile_off_t count) override {
    pos_ -= std::min(std::max<offile_off_t>(count, 0), pos_);
  }

 private:
  offile_off_t size() const { return static_cast<offile_off_t>(bytes_.size()); }
  std::span<const std::uint8_t> bytes_;
  offile_off_t pos_;
};

class MemoryStream : public DcmInputStream {
 public:
  MemoryStream(std::span<const std::uint8_t> bytes, offile_off_t start)
      : DcmInputStream(&producer_), producer_(bytes, start), bytes_(bytes), start_(start) {}

  // None behind a compression filter: a position there is not one in the bytes.
  DcmInputStreamFactory* newFactory() const override;

 private:
  MemoryProducer producer_;
  std::span<const std::uint8_t> bytes_;
  offile_off_t start_;
};

class MemoryStreamFactory : public DcmInputStreamFactory {
 public:
  MemoryStreamFactory(std::span<const std::uint8_t> bytes, offile_off_t start)
      : bytes_(bytes), start_(start) {}

  DcmInputStream* create() const override { return new MemoryStream(bytes_, start_); }
  DcmInputStreamFactory* clone() const override { return new MemoryStreamFactory(*this); }
  DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

 private:
  std::span<const std::uint8_t> bytes_;
  offile_off_t start_;
};

DcmInputStreamFactory* MemoryStream::newFactory() const {
  if (currentProducer() != &producer_) return nullptr;
  return new MemoryStreamFactory(bytes_, start_ + tell());
}

// The raw deflate stream of a deflated data set, inflated; none when it does not inflate
// or would exceed the limit of a whole file.
std::optional<std::vector<std::uint8_t>> inflate_data_set(std::span<const std::uint8_t> deflated) {
  constexpr std::size_t kMaxInflated = 268'435'456;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out;
  z.next_in = const_cast<Bytef*>(deflated.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(deflated.size(), UINT32_MAX));
  int status = Z_OK;
  while (status == Z_OK) {
    const std::size_t done = out.size();
    if (done >= kMaxInflated) {
      status = Z_BUF_ERROR;
      break;
    }
    // First guess: four times the deflated size (pixel data rarely deflates better).
    const std::size_t first =
        std::max<std::size_t>(65536, 4 * std::min(deflated.size(), kMaxInflated / 4));
    out.resize(std::min(kMaxInflated, done == 0 ? first : 2 * done));
    z.next_out = out.data() + done;
    z.avail_out = static_cast<uInt>(out.size() - done);
    status = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_in == 0) status = Z_STREAM_END;  // cut short
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

// --- how deep sequences nest, measured before the toolkit reads them ---

// The toolkit reads nested sequences, and frees them, by recursion, with about 1 KiB of
// stack a level: a file of a few hundred kilobytes nested ten thousand deep overflows a
// worker thread's stack. So the bytes are walked first, by their element headers and
// delimiters only (values are skipped, never read, never copied), and a file whose
// sequences nest deeper than this is refused before the toolkit sees it. Real files
// rarely pass five levels.
constexpr std::size_t kMaxNesting = 64;

struct Encoding {
  bool explicit_vr = true;
  bool big_endian = false;
};

std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::uint64_t at, bool big_endian) {
  const unsigned first = bytes[at], second = bytes[at + 1];
  return static_cast<std::uint16_t>(big_endian ? first << 8 | second : second << 8 | first);
}

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::uint64_t at, bool big_endian) {
  const std::uint32_t first = u16_at(bytes, at, big_endian);
  const std::uint32_t second = u16_at(bytes, at + 2, big_endian);
  return big_endian ? first << 16 | second : second << 16 | first;
}

// Whether the sequences of `bytes`, a data set in `encoding`, nest at most kMaxNesting
// deep. The walk must meet every sequence the toolkit (3.6.7, as prepared here) would
// open, so it frames the bytes as the toolkit does, by position in the stream:
// - an element's header and length: explicit VR as the toolkit's VR table says
//   (DcmVR), implicit VR 4 bytes; item and delimiter tags have no VR;
// - a sequence: VR SQ (in implicit VR, the dictionary's VR, as the toolkit looks it
//   up); or VR UN, or one the toolkit does not know, with undefined length, whose
//   items are implicit VR little endian; Pixel Data of VR OB, OW (or the toolkit's own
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
                          bool meta_group = false) {
  constexpr std::uint64_t kUnbounded = UINT64_MAX;
  constexpr std::uint32_t kUndefined = 0xFFFFFFFF;
  struct Container {
    bool items;      // a sequence's items, else the elements of the data set or an item
    bool fragments;  // items that hold bytes, not data sets
    Encoding encoding;
    std::uint64_t end;  // where a defined length ends
  };
  std::vector<Container> open{{false, false, top, kUnbounded}};
  std::size_t sequences = 0;
  const auto close = [&] {
    if (open.back().items) --sequences;
    open.pop_back();
  };
  const std::uint64_t size = bytes.size();
  std::uint64_t pos = 0;
  std::uint64_t meta_end = 0;  // where the meta group's group length ends it
  while (!open.empty()) {
    const Container c = open.back();
    if (pos >= c.end) {
      close();
      continue;
    }
    if (size - pos < 8) return true;  // no header fits: the data set ends, or the read fails
    if (meta_group && open.size() == 1 && pos >= meta_end &&
        !((bytes[pos] == 0x02 && bytes[pos + 1] == 0x00) ||
          (bytes[pos] == 0x00 && bytes[pos + 1] == 0x02))) {
      return true;  // the meta group ends
    }
    const std::uint64_t start = pos;
    const bool big = c.encoding.big_endian;
    const std::uint16_t group = u16_at(bytes, pos, big), element = u16_at(bytes, pos + 2, big);
    const bool delimiter =
        group == 0xFFFE && (element == 0xE000 || element == 0xE00D || element == 0xE0DD);
    if (c.items) {
      const std::uint32_t length = u32_at(bytes, pos + 4, big);
      pos += 8;
      if (!delimiter) return true;  // neither an item nor the sequence's end: the read fails
      if (element == 0xE0DD) {      // the sequence ends
        close();
        continue;
      }
      if (element == 0xE00D) {  // ends the sequence and the item that holds it
        close();
        if (open.size() == 1) return true;  // the data set ends there
        close();
        continue;
      }
      if (c.fragments) {
        if (length == kUndefined || length > size - pos) return true;
        pos += length;
        continue;
      }
      open.push_back({false, false, c.encoding, length == kUndefined ? kUnbounded : pos + length});
      continue;
    }
    if (delimiter) {
      pos += 8;
      if (element == 0xE00D && open.size() > 1) {  // the item ends
        close();
        continue;
      }
      return true;  // the data set ends, or the read fails
    }
    DcmEVR vr = EVR_UNKNOWN;
    std::uint32_t length = 0;
    if (c.encoding.explicit_vr) {
      const char name[3] = {static_cast<char>(bytes[pos + 4]), static_cast<char>(bytes[pos + 5]),
                            '\0'};
      DcmVR read(name);
      // The toolkit reads the VR "OX", seen on Pixel Data, as OW.
      if (group == 0x7FE0 && element == 0x0010 && std::strncmp(name, "OX", 2) == 0) {
        read.setVR(EVR_OW);
      }
      vr = read.getEVR();
      if (read.usesExtendedLengthEncoding()) {
        if (size - pos < 12) return true;
        length = u32_at(bytes, pos + 8, big);
        pos += 12;
      } else {
        length = u16_at(bytes, pos + 6, big);
        pos += 8;
      }
    } else {
      vr = DcmTag(group, element).getEVR();
      length = u32_at(bytes, pos + 4, big);
      pos += 8;
    }
    switch (vr) {
      case EVR_na:  // the toolkit's own kinds of object, never an element's VR: it fails
      case EVR_item:
      case EVR_metainfo:
      case EVR_dataset:
      case EVR_fileFormat:
      case EVR_dicomDir:
      case EVR_dirRecord:
      case EVR_pixelSQ:
      case EVR_pixelItem:
        return true;
      default:
        break;
    }
    const bool undefined = length == kUndefined;
    if (meta_group && start == 0 && group == 0x0002 && element == 0x0000 && !undefined &&
        length >= 4 && size - pos >= 4) {
      meta_end = pos + length + u32_at(bytes, pos, big);
    }
    const bool pixel_data = vr == EVR_PixelData || (group == 0x7FE0 && element == 0x0010 &&
                                                    (vr == EVR_OB || vr == EVR_OW || vr == EVR_ox));
    const bool unknown = vr == EVR_UN || vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B;
    if (vr == EVR_SQ || (undefined && (unknown || pixel_data))) {
      if (++sequences > kMaxNesting) return false;
      const Encoding inner = vr == EVR_SQ || pixel_data ? c.encoding : Encoding{false, false};
      open.push_back(
          {true, vr != EVR_SQ && pixel_data, inner, undefined ? kUnbounded : pos + length});
      continue;
    }
    // A value: skipped. One of undefined length, or past the end, fails the read.
    if (undefined || length > size - pos) return true;
    pos += length;
  }
  return true;
}

// The meta group too may hold sequences. The toolkit reads it in whichever encoding its
// first bytes suggest, so it is walked in each.
bool meta_nesting_within_limit(std::span<const std::uint8_t> after_prefix) {
  for (const bool explicit_vr : {true, false}) {
    for (const bool big_endian : {false, true}) {
      if (!nesting_within_limit(after_prefix, {explicit_vr, big_endian}, true)) return false;
    }
  }
  return true;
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

void list_elements(DcmItem& item, bool meta, std::vector<Element>& out) {
  for (DcmObject* object = item.nextInContainer(nullptr); object != nullptr;
       object = item.nextInContainer(object)) {
    auto* element = dynamic_cast<DcmElement*>(object);
    if (element == nullptr) continue;
    Element e;
    e.tag = {element->getGTag(), element->getETag()};
    const char* vr = DcmVR(element->getVR()).getValidVRName();
    if (vr == nullptr || std::strlen(vr) != 2) vr = "UN";
    std::memcpy(e.vr, vr, 2);
    e.in_meta_group = meta;
    e.handle = element;
    e.length = element->getLengthField();
    if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(element)) {
      e.kind = ValueKind::sequence;
      e.count = sequence->card();
      e.length = 0;
    } else if (auto* pixels = dynamic_cast<DcmPixelData*>(element)) {
      E_TransferSyntax representation = EXS_Unknown;
      const DcmRepresentationParameter* parameter = nullptr;
      pixels->getOriginalRepresentationKey(representation, parameter);
      DcmPixelSequence* fragments = nullptr;
      if (DcmXfer(representation).isEncapsulated() &&
          pixels->getEncapsulatedRepresentation(representation, parameter, fragments).good() &&
          fragments != nullptr) {
        e.kind = ValueKind::fragments;
        // The first item is the basic offset table, not a fragment.
        e.count = fragments->card() > 0 ? fragments->card() - 1 : 0;
        e.length = 0;
      }
    }
    out.push_back(e);
  }
  // The toolkit keeps a data set in tag order already; the meta group stays as stored.
  if (!meta) {
    std::stable_sort(out.begin(), out.end(),
                     [](const Element& a, const Element& b) { return a.tag < b.tag; });
  }
}

}  // namespace

DicomFile::DicomFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DicomFile::DicomFile(DicomFile&&) noexcept = default;
DicomFile& DicomFile::operator=(DicomFile&&) noexcept = default;
DicomFile::~DicomFile() = default;

std::optional<DicomFile> DicomFile::read(std::span<const std::uint8_t> bytes) {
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
    // Read with the syntax the meta group names, never one the toolkit would guess: a
    // syntax it does not know refuses the file. The toolkit looks the UID up as a C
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
      auto inflated = inflate_data_set(bytes.subspan(static_cast<std::size_t>(stream.tell())));
      if (!inflated) return std::nullopt;
      impl->inflated = std::move(*inflated);
      read_as = EXS_LittleEndianExplicit;
      if (!nesting_within_limit(impl->inflated, {})) return std::nullopt;
      MemoryStream inflated_stream(impl->inflated, 0);
      status = data_set.read(inflated_stream, read_as, EGL_noChange, DCM_MaxReadLength);
    } else {
      const Encoding encoding{transfer_syntax.isExplicitVR(),
                              transfer_syntax.getByteOrder() == EBO_BigEndian};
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
  } catch (...) {
    return std::nullopt;  // the toolkit ran out of memory; the file is not read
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

namespace {

// The largest frame the reader decodes, in bytes: beyond anything the library accepts.
constexpr std::uint64_t kMaxFrameBytes = std::uint64_t{1} << 30;

std::unexpected<std::string> decode_failure(std::string text) {
  return std::unexpected(std::move(text));
}

std::string condition_text(const OFCondition& status) {
  return text::clean_utf8(status.text() != nullptr ? status.text() : "unknown failure");
}

// The toolkit's JPEG syntaxes, which its own decoder reads (not JPEG-LS, not JPEG 2000).
bool is_toolkit_jpeg(E_TransferSyntax syntax) {
  switch (syntax) {
    case EXS_JPEGProcess1:
    case EXS_JPEGProcess2_4:
    case EXS_JPEGProcess6_8:
    case EXS_JPEGProcess10_12:
    case EXS_JPEGProcess14:
    case EXS_JPEGProcess14SV1:
      return true;
    default:
      return false;
  }
}

// The one frame that `image` holds as RGB bytes, rows × columns × 3.
std::expected<std::vector<std::uint8_t>, std::string> rgb_of(DicomImage& image,
                                                             const FramePixels& frame) {
  if (image.getStatus() != EIS_Normal) {
    return decode_failure(std::string("colour frame: ") + DicomImage::getString(image.getStatus()));
  }
  if (image.isMonochrome()) return decode_failure("the colour frame decodes as grey");
  const std::size_t size = std::size_t{frame.rows} * frame.columns * 3;
  if (image.getWidth() != frame.columns || image.getHeight() != frame.rows ||
      image.getOutputDataSize(8) != size) {
    return decode_failure("the colour frame's size does not match the image's");
  }
  std::vector<std::uint8_t> rgb(size);
  if (!image.getOutputData(rgb.data(), rgb.size(), 8, 0, 0)) {
    return decode_failure("the colour frame does not convert to RGB");
  }
  return rgb;
}

// A native colour frame through the toolkit's image layer, which converts YBR and
// palette colour and reads either planar configuration. Only this frame is read.
std::expected<std::vector<std::uint8_t>, std::string> native_rgb_frame(DcmDataset& data_set,
                                                                       const FramePixels& frame,
                                                                       std::uint32_t index) {
  DicomImage image(&data_set, data_set.getOriginalXfer(), CIF_UsePartialAccessToPixelData, index,
                   1);
  return rgb_of(image, frame);
}

// A decoded colour frame (`samples`, little-endian, as the decoder laid them out)
// through the toolkit's image layer. The image layer would decode a compressed frame
// itself, but it cannot find a frame after the first when frames span several fragments
// and the offset table is empty; so the frame is decoded first and converted here, as
// native pixel data in a data set of its own that carries the file's image pixel module
// (palette tables included) and the colour model that the decoder reports.
std::expected<std::vector<std::uint8_t>, std::string> decoded_rgb_frame(
    DcmDataset& data_set, const FramePixels& frame, const std::vector<std::uint8_t>& samples,
    const OFString& colour_model) {
  DcmDataset single;
  for (DcmObject* object = data_set.nextInContainer(nullptr); object != nullptr;
       object = data_set.nextInContainer(object)) {
    auto* element = dynamic_cast<DcmElement*>(object);
    if (element == nullptr || element->getGTag() != 0x0028) continue;
    if (single.insert(static_cast<DcmElement*>(element->clone())).bad()) {
      return decode_failure("the colour frame does not convert to RGB");
    }
  }
  auto pixel_data = std::make_unique<DcmPixelData>(DCM_PixelData);
  OFCondition status;
  if (frame.bits_allocated <= 8) {
    pixel_data->setVR(EVR_OB);
    status = pixel_data->putUint8Array(samples.data(), static_cast<unsigned long>(samples.size()));
  } else {
    std::vector<Uint16> words(samples.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
      words[i] = files::get_u16(samples.data() + 2 * i);
    }
    pixel_data->setVR(EVR_OW);
    status = pixel_data->putUint16Array(words.data(), static_cast<unsigned long>(words.size()));
  }
  if (status.good()) status = single.insert(pixel_data.release());
  if (status.good()) status = single.putAndInsertString(DCM_NumberOfFrames, "1");
  if (status.good() && !colour_model.empty()) {
    status = single.putAndInsertOFStringArray(DCM_PhotometricInterpretation, colour_model);
  }
  if (status.bad()) return decode_failure("the colour frame does not convert to RGB");
  DicomImage image(&single, EXS_LittleEndianExplicit);
  return rgb_of(image, frame);
}

}  // namespace

std::expected<FramePixels, std::string> DicomFile::decode_frame(std::uint32_t index) const {
  std::lock_guard lock(impl_->access_mutex);
  try {
    DcmDataset& data_set = *impl_->file.getDataset();
    DcmElement* element = nullptr;
    DcmPixelData* pixels = nullptr;
    if (data_set.findAndGetElement(DCM_PixelData, element, OFFalse).good()) {
      pixels = dynamic_cast<DcmPixelData*>(element);
    }
    if (pixels == nullptr) return decode_failure("the file holds no pixel data");

    FramePixels frame;
    Uint16 rows = 0, columns = 0, samples = 1, allocated = 0, stored = 0, representation = 0;
    if (data_set.findAndGetUint16(DCM_Rows, rows).bad() ||
        data_set.findAndGetUint16(DCM_Columns, columns).bad() ||
        data_set.findAndGetUint16(DCM_BitsAllocated, allocated).bad()) {
      return decode_failure("rows, columns or bits allocated are missing");
    }
    data_set.findAndGetUint16(DCM_SamplesPerPixel, samples);
    data_set.findAndGetUint16(DCM_BitsStored, stored);
    data_set.findAndGetUint16(DCM_PixelRepresentation, representation);
    OFString photometric;
    data_set.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    frame.rows = rows;
    frame.columns = columns;
    frame.samples_per_pixel = samples;
    frame.bits_allocated = allocated;
    frame.bits_stored = stored;
    frame.pixel_representation = representation;
    frame.photometric = std::string(text::trim_white_space(
        trim_end_nul_and_white_space(std::string_view(photometric.c_str()))));
    frame.rgb = samples != 1 || frame.photometric == "PALETTE COLOR";

    Sint32 frames = 1;
    data_set.findAndGetSint32(DCM_NumberOfFrames, frames);
    if (frames < 1) frames = 1;
    if (index >= static_cast<std::uint32_t>(frames)) {
      return decode_failure("frame " + std::to_string(index + 1) + " is not in the image");
    }
    if (rows == 0 || columns == 0 || samples == 0 || allocated == 0) {
      return decode_failure("the image has no pixels");
    }
    const std::uint64_t bits = std::uint64_t{rows} * columns * samples * allocated;
    if (bits / 8 > kMaxFrameBytes) return decode_failure("the frame is too large");

    E_TransferSyntax representation_key = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixels->getOriginalRepresentationKey(representation_key, parameter);
    const bool encapsulated = DcmXfer(representation_key).isEncapsulated();
    const detail::FrameLayout layout{rows, columns, samples,
                                     allocated % 8 == 0 ? allocated / 8u : 0u, false};
    // The toolkit's own decoders (RLE, JPEG) trust their streams' headers, and cannot find
    // a frame after the first when frames span several fragments and the offset table is
    // empty: each frame is checked here and where it starts is passed on. (Our JPEG-LS and
    // JPEG 2000 decoders check and find their frames themselves.)
    Uint32 start_item = 0;
    bool widen = false;  // the frame decodes to 1-byte samples in a 2-byte image
    const bool rle = representation_key == EXS_RLELossless;
    if (rle || is_toolkit_jpeg(representation_key)) {
      DcmPixelSequence* sequence = nullptr;
      if (pixels->getEncapsulatedRepresentation(representation_key, parameter, sequence).bad() ||
          sequence == nullptr) {
        return decode_failure(rle ? "the RLE pixel data does not read"
                                  : "the JPEG pixel data does not read");
      }
      if (rle) {
        auto checked = detail::check_rle_frame(*sequence, static_cast<std::uint32_t>(frames), index,
                                               samples * ((allocated + 7u) / 8u));
        if (!checked) return std::unexpected(std::move(checked.error()));
        start_item = *checked;
      } else {
        auto checked =
            detail::check_jpeg_frame(*sequence, static_cast<std::uint32_t>(frames), index, layout);
        if (!checked) return std::unexpected(std::move(checked.error()));
        start_item = checked->start_item;
        widen = checked->bytes_per_sample < layout.bytes_per_sample;
      }
    }

    if (frame.rgb && !encapsulated) {
      auto rgb = native_rgb_frame(data_set, frame, index);
      if (!rgb) return std::unexpected(std::move(rgb.error()));
      frame.bytes = std::move(*rgb);
      return frame;
    }

    Uint32 frame_size = 0;
    if (allocated % 8 == 0) {
      frame_size = static_cast<Uint32>(bits / 8);
    } else if (OFCondition status = pixels->getUncompressedFrameSize(&data_set, frame_size);
               status.bad()) {
      return decode_failure(condition_text(status));
    }
    if (!encapsulated) {
      // Native data that ends inside this frame: what is there is too little to use.
      const std::uint64_t start = std::uint64_t{frame_size} * index;
      const std::uint64_t length = pixels->getLengthField();
      if (length < start + frame_size) {
        frame.bytes.assign(static_cast<std::size_t>(length > start ? length - start : 0), 0);
        return frame;
      }
    }
    std::vector<std::uint8_t> buffer(frame_size + (frame_size & 1));
    OFString colour_model;
    if (OFCondition status =
            pixels->getUncompressedFrame(&data_set, index, start_item, buffer.data(),
                                         static_cast<Uint32>(buffer.size()), colour_model);
        status.bad()) {
      return decode_failure(condition_text(status));
    }
    if (widen) detail::widen_samples(buffer.data(), frame_size / 2);
    buffer.resize(frame_size);
    if (frame.rgb) {
      auto rgb = decoded_rgb_frame(data_set, frame, buffer, colour_model);
      if (!rgb) return std::unexpected(std::move(rgb.error()));
      frame.bytes = std::move(*rgb);
      return frame;
    }
    frame.bytes = std::move(buffer);
    return frame;
  } catch (...) {
    return decode_failure("out of memory");
  }
}

std::optional<std::string> dictionary_keyword(Tag tag) {
  prepare_dicom_reader();
  std::optional<std::string> keyword;
  const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
  const DcmDictEntry* entry = dictionary.findEntry(DcmTagKey(tag.group, tag.element), nullptr);
  if (entry != nullptr && entry->getTagName() != nullptr) keyword = entry->getTagName();
  dcmDataDict.rdunlock();
  constexpr std::string_view kRetired = "RETIRED_";
  if (keyword && keyword->starts_with(kRetired)) keyword->erase(0, kRetired.size());
  if (keyword && keyword->empty()) keyword.reset();
  return keyword;
}

void prepare_dicom_reader() {
  static std::once_flag once;
  std::call_once(once, [] {
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    load_standard_dictionary();
    register_codecs();
  });
}

bool dicom_dictionary_loaded() {
  prepare_dicom_reader();
  return g_dictionary_loaded;
}

}  // namespace lumivane::dicom
