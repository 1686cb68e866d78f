/*
 * Reads the catalogue of packs and parts from JSON, checks that it is consistent, and keeps one
 * checked copy of the built-in text for the whole program. Parsing and checking are separate
 * steps: read_catalog only turns text into records, and check_catalog then looks at ids, names,
 * addresses, digests and the references between packs and parts. load_local_catalog runs both in
 * that order and treats a failure of either as a broken assertion. The checks stop at the first
 * problem and return it as a sentence that names the pack, part or file concerned. The remaining
 * functions are thin, typed entry points to the JSON templates.
 */
#include "protocol/local/catalog.h"

#include <algorithm>
#include <set>
#include <string>

#include "protocol/assert.h"

namespace lumivane::local {

namespace {

// Reads one T from the reader's current position and turns the success flag of json::read into a
// result that carries either the value or the reader's error. A partly filled value is dropped on
// failure. The public read_ functions that take a reader all go through here.
template <class T>
json::Result<T> read_at(json::TextReader& r) {
  T out{};
  if (!json::read(r, out)) return std::unexpected(r.error());
  return out;
}

// One path component that names something inside its folder and nothing else.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length of 4 keeps the zero character in the set; built from the pointer alone,
  // the view would end before it. Both kinds of slash and the colon are refused on every platform,
  // so a name accepted on one system cannot act as a path or a drive prefix on another.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// A relative path with forward slashes whose every component is plain.
bool is_inside_path(std::string_view path) {
  if (path.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    // When no slash is left, slash is npos and the count is huge, which substr cuts down to the
    // rest of the path. Empty components fail the name test, so "/a", "a//b" and "a/" are all
    // refused, as is "a/../b"; "python/bin/python3.12" passes with three components.
    if (!is_plain_name(path.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// "https://" and a host, without user information.
bool is_https_address(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  const std::string_view rest = url.substr(scheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return !authority.empty() && authority.find('@') == std::string_view::npos;
}

bool is_sha256_text(std::string_view digest) {
  // A SHA-256 digest has 256 bits, hence 64 digits of four bits each. Upper-case digits are
  // refused, so a digest has a single accepted spelling.
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

using Check = std::expected<void, std::string>;

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// Linear search that returns the first part with this id, or null. The pointer refers into
// catalog.parts and is valid only while that container is left unchanged.
const Part* find_part(const Catalog& catalog, std::string_view id) {
  for (const Part& p : catalog.parts) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Looks through the lists of all platforms, so a file listed for a single platform is enough for a
// match.
bool has_file(const Part& part, std::string_view name) {
  for (const auto& [platform, files] : part.files) {
    for (const FileEntry& f : files) {
      if (f.name == name) return true;
    }
  }
  return false;
}

// The owner text begins the message, so packs and parts can share this check and still be told
// apart in the error.
Check check_licence(const Licence& licence, const std::string& owner) {
  if (!is_https_address(licence.url))
    return fail(owner + " has a licence address that is not https.");
  return {};
}

Check check_reference(const Catalog& catalog, const std::string& owner, std::string_view what,
                      std::string_view id) {
  // Tests only that the id exists in the catalogue. Whether the part suits its role, such as being
  // a Python installation, is not examined.
  if (!find_part(catalog, id)) {
    return fail(owner + " names " + std::string(what) + " " + quoted(id) +
                ", which is not a part of the catalogue.");
  }
  return {};
}

// Checks one part on its own, plus its link to the Python part if it has one. It needs the whole
// catalogue only to resolve that link.
Check check_part(const Catalog& catalog, const Part& part) {
  const std::string owner = "Part " + quoted(part.id);
  if (!is_plain_name(part.id)) return fail(owner + " is not a plain folder name.");
  if (auto ok = check_licence(part.licence, owner); !ok) return ok;
  if (part.python) {
    if (auto ok = check_reference(catalog, owner, "the Python part", *part.python); !ok) return ok;
  }
  for (const auto& [platform, files] : part.files) {
    // A new set for each platform, so the same file name may appear under several platforms but
    // only once in each list. The views point into the part, which outlives the set.
    std::set<std::string_view> names;
    for (const FileEntry& f : files) {
      const std::string file = owner + " file " + quoted(f.name) + " (" + platform + ")";
      if (!is_plain_name(f.name)) return fail(file + " is not a plain file name.");
      if (!names.insert(f.name).second) return fail(file + " is listed twice.");
      // The address and the digest are optional, and each is checked only when present. An entry
      // that has neither still passes.
      if (f.url && !is_https_address(*f.url))
        return fail(file + " has an address that is not https.");
      if (f.sha256 && !is_sha256_text(*f.sha256)) {
        return fail(file + " has a digest that is not 64 lower-case hexadecimal digits.");
      }
    }
  }
  // The entry is a path and may have several components, unlike file names, which must be a single
  // one. Platforms here are not compared with those that have files.
  for (const auto& [platform, path] : part.entry) {
    if (!is_inside_path(path))
      return fail(owner + " has an entry for " + platform + " that leaves its folder.");
  }
  return {};
}

// Checks a pack against the catalogue: its licence, each part it lists, and then the parts its
// model or segmentation section runs from.
Check check_pack(const Catalog& catalog, const Pack& pack) {
  const std::string owner = "Pack " + quoted(pack.id);
  if (auto ok = check_licence(pack.licence, owner); !ok) return ok;
  for (const std::string& id : pack.parts) {
    if (auto ok = check_reference(catalog, owner, "the part", id); !ok) return ok;
  }
  // A part the pack runs from: in the catalogue and among the pack's own parts.
  const auto own = [&](std::string_view what, std::string_view id) -> Check {
    // Existence is tested first, so a mistyped id is reported as missing from the catalogue and
    // not as absent from the pack's list.
    if (auto ok = check_reference(catalog, owner, what, id); !ok) return ok;
    if (std::find(pack.parts.begin(), pack.parts.end(), id) == pack.parts.end()) {
      return fail(owner + " runs from " + quoted(id) + ", which is not one of its parts.");
    }
    return {};
  };
  if (pack.model) {
    const ModelFiles& m = *pack.model;
    if (auto ok = own("the server part", m.server); !ok) return ok;
    if (auto ok = own("the model part", m.part); !ok) return ok;
    for (const std::string* file : {&m.gguf, &m.mmproj}) {
      // The dereference relies on the check of m.part just above, which has already returned if
      // the part does not exist. Moving this loop ahead of that check could dereference null.
      if (!has_file(*find_part(catalog, m.part), *file)) {
        return fail(owner + " runs the file " + quoted(*file) +
                    ", which its model part does not have.");
      }
    }
  }
  if (pack.segmentation) {
    if (auto ok = own("the environment part", pack.segmentation->env); !ok) return ok;
    if (auto ok = own("the weights part", pack.segmentation->weights); !ok) return ok;
  }
  return {};
}

}  // namespace

// Parses only. A catalogue that reads without error may still hold duplicate ids or dangling
// references until check_catalog has passed it.
json::Result<Catalog> read_catalog(std::string_view text) {
  return json::from_json<Catalog>(text);
}

json::Result<Marker> read_install_marker(std::string_view bytes) {
  return json::from_json<Marker>(bytes);
}

// These functions give each record and enumeration type a plain, non-template reader. Each
// continues from where the given reader stands, so they can be used in the middle of a larger
// document.
json::Result<Pack> read_pack(json::TextReader& r) {
  return read_at<Pack>(r);
}
json::Result<Part> read_part(json::TextReader& r) {
  return read_at<Part>(r);
}
json::Result<FileEntry> read_file_entry(json::TextReader& r) {
  return read_at<FileEntry>(r);
}
json::Result<Licence> read_licence(json::TextReader& r) {
  return read_at<Licence>(r);
}
json::Result<ModelFiles> read_model_files(json::TextReader& r) {
  return read_at<ModelFiles>(r);
}
json::Result<SegmentationParts> read_segmentation_parts(json::TextReader& r) {
  return read_at<SegmentationParts>(r);
}
json::Result<PackKind> read_pack_kind(json::TextReader& r) {
  return read_at<PackKind>(r);
}
json::Result<InstallKind> read_install_kind(json::TextReader& r) {
  return read_at<InstallKind>(r);
}

void serialize_licence(json::Writer& w, const Licence& licence) {
  json::write(w, licence);
}

std::string serialize_install_marker(const Marker& marker) {
  return json::to_json(marker);
}

// Runs from the general to the particular: format version, unique ids, parts, then packs. An empty
// result means success; otherwise the first failure found is returned.
std::expected<void, std::string> check_catalog(const Catalog& catalog) {
  if (catalog.schema != 1) return fail("The catalogue's format version is not 1.");
  // Uniqueness is settled before any reference is followed, because find_part returns the first
  // match and a second part with the same id would never be looked at. Pack ids and part ids are
  // separate sets, so a pack and a part may share an id.
  std::set<std::string_view> pack_ids, part_ids;
  for (const Pack& pack : catalog.packs) {
    if (!pack_ids.insert(pack.id).second)
      return fail("Pack " + quoted(pack.id) + " is listed twice.");
  }
  for (const Part& part : catalog.parts) {
    if (!part_ids.insert(part.id).second)
      return fail("Part " + quoted(part.id) + " is listed twice.");
  }
  for (const Part& part : catalog.parts) {
    if (auto ok = check_part(catalog, part); !ok) return ok;
  }
  for (const Pack& pack : catalog.packs) {
    if (auto ok = check_pack(catalog, pack); !ok) return ok;
  }
  return {};
}

const Catalog& load_local_catalog() {
  // A local static is initialised on the first call, once, even when several threads arrive
  // together. Later calls return the same object, so references to it stay valid until the program
  // shuts down.
  static const Catalog catalog = [] {
    auto read = read_catalog(builtin_catalog_text());
    if (!read) {
      // The message states the condition that was expected to hold, followed by what went wrong.
      // Keeping it in a named variable keeps the characters behind c_str() alive during the call.
      const std::string message = "the built-in catalogue is valid JSON: " + read.error().message();
      ::lumivane::detail::assertion_failed(message.c_str(), __FILE__, __LINE__);
    }
    if (auto checked = check_catalog(*read); !checked) {
      const std::string message = "the built-in catalogue is consistent: " + checked.error();
      ::lumivane::detail::assertion_failed(message.c_str(), __FILE__, __LINE__);
    }
    // Moves the catalogue out of the result, which is about to be destroyed, instead of copying
    // all its packs and parts.
    return *std::move(read);
  }();
  return catalog;
}

}  // namespace lumivane::local

// These lines stand at global scope, after the namespace has closed, so every type is named in
// full from the root.
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::local::Licence);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::local::ModelFiles);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::local::SegmentationParts);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::local::FileEntry);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::local::Part);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::local::Pack);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::local::Catalog);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::local::Marker);
