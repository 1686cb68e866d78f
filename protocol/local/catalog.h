#pragma once

// The local pack catalogue: what can be downloaded and run on this computer. A pack is
// what the user picks (an assistant model, the segmentation engine); a part is one
// installable unit (a server program, model files, a Python runtime or environment,
// segmentation weights) that several packs may share. The built-in catalogue is a JSON
// document compiled into the program; it is read once and never changes.
//
// Every catalogue record refuses keys it does not know; null stands for absent only in
// `model`, `segmentation`, `imageMaxTokens` and `python`, and in the three values of a
// `FileEntry` that only their publisher can give (see there). The install marker skips
// unknown keys.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"

namespace lumivane::local {

enum class PackKind : std::uint8_t { assistant, segmentation };

// How the downloads of a part become usable: as they are, unpacked into the part's
// folder, or installed as Python wheels, offline, into an environment made with the
// runtime of the part named by `python`.
enum class InstallKind : std::uint8_t { none, unpack, wheels };

struct Licence {
  std::string name;  // SPDX identifier
  std::string url;   // of the licence text
  bool commercial = false;
  std::string notes;
  friend bool operator==(const Licence&, const Licence&) = default;
};

// How the assistant server of a pack is started.
struct ModelFiles {
  std::string server;  // id of the part with the server program
  std::string part;    // id of the part with the model files
  std::string gguf;    // file name of the weights within that part
  std::string mmproj;  // file name of the vision projector within that part
  std::uint32_t contextTokens = 0;
  std::optional<std::uint32_t> imageMaxTokens;
  friend bool operator==(const ModelFiles&, const ModelFiles&) = default;
};

struct SegmentationParts {
  std::string env;      // id of the part with the Python environment
  std::string weights;  // id of the part with the unpacked weights
  friend bool operator==(const SegmentationParts&, const SegmentationParts&) = default;
};

// One download of a part. Its address, exact size and SHA-256 digest come from its
// publisher; where the catalogue has not recorded one yet, the key holds null and the
// value is none. A file is only ever fetched and accepted by all three: a download of a
// file that is not `recorded` must be refused, and a file on disk counts by its digest,
// never by its size alone.
struct FileEntry {
  std::string name;                    // the file name under which the download is stored
  std::optional<std::string> url;      // https address on the publisher's host
  std::optional<std::uint64_t> bytes;  // exact size
  std::optional<std::string> sha256;   // 64 lower-case hexadecimal digits

  bool recorded() const { return url && bytes && sha256; }
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// Per platform key ("windows-x86_64", "linux-x86_64", ...; "any" serves every platform).
using PlatformFiles = std::map<std::string, std::vector<FileEntry>>;
using PlatformEntries = std::map<std::string, std::string>;

struct Part {
  std::string id;  // unique among parts; also the name of the part's folder
  std::string name;
  Licence licence;
  InstallKind install = InstallKind::none;
  PlatformFiles files;
  PlatformEntries entry;              // the program, relative to the part's folder, forward slashes
  std::optional<std::string> python;  // for a "wheels" part: the part with the runtime
  friend bool operator==(const Part&, const Part&) = default;
};

struct Pack {
  std::string id;  // unique among packs; the packId of commands and events
  PackKind kind = PackKind::assistant;
  std::string name;
  std::string maker;
  std::string summary;
  Licence licence;
  std::uint64_t ramBytes = 0;      // memory the running pack needs
  std::vector<std::string> parts;  // part ids, in install order
  std::string speed;
  std::optional<ModelFiles> model;                // assistant packs
  std::optional<SegmentationParts> segmentation;  // segmentation packs
  std::uint32_t rank = 0;                         // preference among packs of one kind; higher wins
  friend bool operator==(const Pack&, const Pack&) = default;
};

struct Catalog {
  std::uint32_t schema = 0;  // format version; the built-in catalogue has 1
  std::vector<Pack> packs;
  std::vector<Part> parts;
  friend bool operator==(const Catalog&, const Catalog&) = default;
};

// The install marker, the file ".installed" in an installed part's folder: the platform
// the part was installed for and its files for that platform, in catalogue order, as
// the installer writes them.
struct Marker {
  std::string platform;
  std::vector<std::string> files;
  friend bool operator==(const Marker&, const Marker&) = default;
};

// A whole document (only whitespace may follow; 128 levels of nesting at most), or the
// reader's failure. Reading tests forms only: references and digests are `check_catalog`'s.
json::Result<Catalog> read_catalog(std::string_view text);
json::Result<Marker> read_install_marker(std::string_view bytes);

// One value at the reader's position, as the enclosing records read them.
json::Result<Pack> read_pack(json::TextReader& r);
json::Result<Part> read_part(json::TextReader& r);
json::Result<FileEntry> read_file_entry(json::TextReader& r);
json::Result<Licence> read_licence(json::TextReader& r);
json::Result<ModelFiles> read_model_files(json::TextReader& r);
json::Result<SegmentationParts> read_segmentation_parts(json::TextReader& r);
json::Result<PackKind> read_pack_kind(json::TextReader& r);
json::Result<InstallKind> read_install_kind(json::TextReader& r);

// `name`, `url`, `commercial`, `notes`; `notes` always, empty when there are none.
void serialize_licence(json::Writer& w, const Licence& licence);
// Compact, `platform` first.
std::string serialize_install_marker(const Marker& marker);

// The structure the runtime relies on: format version 1; pack and part ids unique;
// every part a pack, its model files or its segmentation names, and every `python`,
// is a part of the catalogue (the model's server and files, and the segmentation's
// parts, among the pack's own parts; `gguf` and `mmproj` files of `part`); part ids,
// file names and entries plain relative paths that stay inside their folder; every
// address https; every digest that is recorded 64 lower-case hexadecimal digits. The
// first problem found, as a sentence for the developer.
std::expected<void, std::string> check_catalog(const Catalog& catalog);

// The text of the built-in catalogue.
std::string_view builtin_catalog_text();

// The built-in catalogue, read and checked on first use and shared read-only by every
// thread afterwards. It cannot fail in a correct build: a reading failure, or a
// problem that `check_catalog` finds, is an assertion.
const Catalog& load_local_catalog();

}  // namespace lumivane::local

namespace lumivane::json {

template <>
struct EnumNames<local::PackKind> {
  static constexpr std::array<std::string_view, 2> names{"assistant", "segmentation"};
};

template <>
struct EnumNames<local::InstallKind> {
  static constexpr std::array<std::string_view, 3> names{"none", "unpack", "wheels"};
};

template <>
struct Record<local::Licence> {
  using R = local::Licence;
  static constexpr std::string_view name = "Licence";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("name", &R::name), field("url", &R::url),
                 field("commercial", &R::commercial), defaulted("notes", &R::notes, may_end)};
};

template <>
struct Record<local::ModelFiles> {
  using R = local::ModelFiles;
  static constexpr std::string_view name = "ModelFiles";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("server", &R::server),
                 field("part", &R::part),
                 field("gguf", &R::gguf),
                 field("mmproj", &R::mmproj),
                 field("contextTokens", &R::contextTokens),
                 optional("imageMaxTokens", &R::imageMaxTokens, omit_when_absent, may_end)};
};

template <>
struct Record<local::SegmentationParts> {
  using R = local::SegmentationParts;
  static constexpr std::string_view name = "SegmentationParts";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{field("env", &R::env), field("weights", &R::weights)};
};

template <>
struct Record<local::FileEntry> {
  using R = local::FileEntry;
  static constexpr std::string_view name = "FileEntry";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  // Every key required; `url`, `bytes` and `sha256` take null for "not yet recorded".
  static constexpr auto fields = std::tuple{field("name", &R::name), field("url", &R::url),
                                            field("bytes", &R::bytes), field("sha256", &R::sha256)};
};

template <>
struct Record<local::Part> {
  using R = local::Part;
  static constexpr std::string_view name = "Part";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("id", &R::id),
                 field("name", &R::name),
                 field("licence", &R::licence),
                 field("install", &R::install),
                 field("files", &R::files),
                 defaulted("entry", &R::entry, may_end),
                 optional("python", &R::python, omit_when_absent, may_end)};
};

template <>
struct Record<local::Pack> {
  using R = local::Pack;
  static constexpr std::string_view name = "Pack";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("id", &R::id),
                 field("kind", &R::kind),
                 field("name", &R::name),
                 field("maker", &R::maker),
                 field("summary", &R::summary),
                 field("licence", &R::licence),
                 field("ramBytes", &R::ramBytes),
                 field("parts", &R::parts),
                 defaulted("speed", &R::speed, may_end),
                 optional("model", &R::model, omit_when_absent, may_end),
                 optional("segmentation", &R::segmentation, omit_when_absent, may_end),
                 defaulted("rank", &R::rank, may_end)};
};

template <>
struct Record<local::Catalog> {
  using R = local::Catalog;
  static constexpr std::string_view name = "Catalog";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("schema", &R::schema), field("packs", &R::packs), field("parts", &R::parts)};
};

template <>
struct Record<local::Marker> {
  using R = local::Marker;
  static constexpr std::string_view name = "Marker";
  static constexpr auto fields =
      std::tuple{field("platform", &R::platform), field("files", &R::files)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::local::Licence);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::local::ModelFiles);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::local::SegmentationParts);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::local::FileEntry);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::local::Part);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::local::Pack);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::local::Catalog);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::local::Marker);
