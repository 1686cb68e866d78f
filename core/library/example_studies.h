#pragma once

// The example studies of the installation: a fixed catalogue of eleven public research
// collections, each shipped (when the installation has it) as a ZIP archive with a
// licence file and a thumbnail in the samples folder. Opening one imports its archive
// with the row's id as the example id and gives its studies the row's title.
//
// The archives are public research data that the installation may not carry; an example
// whose archive is absent answers "This example is missing from the installation.".
// Attribution values that can only come from a collection's publisher (its citation,
// DOI and collection link) say "not yet recorded" until they are taken from there.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/failure/failure.h"
#include "core/library/resource_dirs.h"

namespace lumivane::core::library {

struct ExampleStudy {
  std::string_view id;            // sent by the front end; stored as the studies' example id
  std::string_view title;         // becomes the description of the imported studies
  std::string_view subtitle;      // one line for display
  std::string_view modality;      // for display
  std::string_view size_text;     // download size, for display
  std::string_view archive;       // ZIP archive in the samples folder
  std::string_view thumbnail;     // PNG in the samples folder
  std::string_view licence_file;  // licence text in the samples folder
  std::string_view collection;    // the public collection the images come from
  // Attribution, in the order of its lines: citation, DOI link, collection link, licence,
  // and the note on how the images were changed (absent when they were not).
  std::string_view citation;
  std::string_view doi_link;
  std::string_view collection_link;
  std::string_view licence;
  std::optional<std::string_view> note;
  std::uint32_t images = 0;                  // in the archive
  std::optional<std::uint32_t> time_points;  // of a 4D example
  // Two flags for the front end's display; the second marks the orthopedic examples.
  bool first_display_flag = false;
  bool second_display_flag = false;
};

// The catalogue, in its order.
std::span<const ExampleStudy> example_studies();

// The row whose id is exactly `id` (case matters), or null.
const ExampleStudy* find_example_study(std::string_view id);

// The row's archive inside the samples folder.
std::filesystem::path example_archive_path(const std::filesystem::path& samples,
                                           const ExampleStudy& example);

struct ExampleArchive {
  const ExampleStudy* example;
  std::filesystem::path path;
};

// The first steps of opening an example: its row and its archive, which the file system
// must know of. Fails with "Unknown example study." (`invalid_data`) or "This example is
// missing from the installation." (`storage`). The import then takes the archive under its file
// name, with the row's id as the example id, and, when it added images, gives each of its studies
// the row's title as description.
std::expected<ExampleArchive, core::Failure> locate_example_archive(const ResourceDirs& dirs,
                                                                    std::string_view id);

}  // namespace lumivane::core::library
