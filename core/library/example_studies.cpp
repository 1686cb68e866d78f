/*
 * Holds the built-in table of example studies and turns an id from a caller into a table row and
 * the path of its archive. `locate_example_archive` joins the steps: it looks up the id, appends
 * the row's archive name to the samples folder and asks the file system whether that path exists.
 * The table is constant data compiled into the program, so nothing has to be loaded or locked, and
 * pointers to its rows stay valid for the whole run. The thumbnail and licence files are not
 * checked here.
 */
#include "core/library/example_studies.h"

#include <array>
#include <system_error>

namespace lumivane::core::library {

namespace {

// Every collection below is published by The Cancer Imaging Archive (TCIA). A
// collection's citation, DOI and page are its publisher's to give; until they are copied
// from there, the rows say so rather than guess.
constexpr std::string_view kNotRecorded = "not yet recorded";

// The row count is part of the type: a twelfth row needs the 11 raised, and a removed row needs it
// lowered, or an empty row would remain at the end. Fields must follow the order of their
// declaration in the struct. Ids must be unique, as the lookup stops at its first match, and
// stable, as they are stored with imported studies. Counts also appear inside the subtitles, with
// nothing tying the two together: `dce` has 25 time points and 500 images, 20 per time point, in
// both places.
constexpr std::array<ExampleStudy, 11> kCatalogue{{
    {
        .id = "ct",
        .title = "Lung CT",
        .subtitle = "Chest CT series, 49 images",
        .modality = "CT",
        .size_text = "14.3 MB",
        .archive = "lung-ct.zip",
        .thumbnail = "lung-ct.png",
        .licence_file = "lung-ct-LICENSE.txt",
        .collection = "RIDER Lung CT",
        .citation = "RIDER Lung CT collection, The Cancer Imaging Archive (TCIA); citation not yet "
                    "recorded",
        .doi_link = kNotRecorded,
        .collection_link = kNotRecorded,
        .licence = "CC BY 4.0",
        .note = std::nullopt,
        .images = 49,
        .time_points = std::nullopt,
        .first_display_flag = true,
        .second_display_flag = false,
    },
    {
        .id = "mr",
        .title = "Breast MRI",
        .subtitle = "Breast MRI series, 60 images",
        .modality = "MR",
        .size_text = "2.7 MB",
        .archive = "breast-mri.zip",
        .thumbnail = "breast-mri.png",
        .licence_file = "breast-mri-LICENSE.txt",
        .collection = "RIDER Breast MRI",
        .citation = "RIDER Breast MRI collection, The Cancer Imaging Archive (TCIA); citation not "
                    "yet recorded",
        .doi_link = kNotRecorded,
        .collection_link = kNotRecorded,
        .licence = "CC BY 3.0",
        .note = std::nullopt,
        .images = 60,
        .time_points = std::nullopt,
        .first_display_flag = true,
        .second_display_flag = false,
    },
    {
        .id = "cr",
        .title = "Chest radiograph",
        .subtitle = "One chest radiograph",
        .modality = "CR",
        .size_text = "3.1 MB",
        .archive = "chest-cr.zip",
        .thumbnail = "chest-cr.png",
        .licence_file = "chest-cr-LICENSE.txt",
        .collection = "RIDER Pilot",
        .citation =
            "RIDER Pilot collection, The Cancer Imaging Archive (TCIA); citation not yet recorded",
        .doi_link = kNotRecorded,
        .collection_link = kNotRecorded,
        .licence = "CC BY 4.0",
        .note = std::nullopt,
        .images = 1,
        .time_points = std::nullopt,
        .first_display_flag = false,
        .second_display_flag = false,
    },
    {
        .id = "brain",
        .title = "Brain MRI 3D",
        .subtitle = "Brain MRI volume, 176 images",
        .modality = "MR",
        .size_text = "8.3 MB",
        .archive = "brain-mri-3d.zip",
        .thumbnail = "brain-mri-3d.png",
        .licence_file = "brain-mri-3d-LICENSE.txt",
        .collection = "UPENN-GBM",
        .citation =
            "UPENN-GBM collection, The Cancer Imaging Archive (TCIA); citation not yet recorded",
        .doi_link = kNotRecorded,
        .collection_link = kNotRecorded,
        .licence = "CC BY 4.0",
        .note = std::nullopt,
        .images = 176,
        .time_points = std::nullopt,
        .first_display_flag = true,
        .second_display_flag = false,
    },
    {
        .id = "dce",
        .title = "Breast DCE-MRI",
        .subtitle = "Dynamic contrast-enhanced breast MRI, 25 time points, 500 images",
        .modality = "MR",
        .size_text = "17.4 MB",
        .archive = "breast-dce.zip",
        .thumbnail = "breast-dce.png",
        .licence_file = "breast-dce-LICENSE.txt",
        .collection = "QIN-BREAST",
        .citation =
            "QIN-BREAST collection, The Cancer Imaging Archive (TCIA); citation not yet recorded",
        .doi_link = kNotRecorded,
        .collection_link = kNotRecorded,
        .licence = "CC BY 3.0",
        .note = std::nullopt,
        .images = 500,
        .time_points = 25,
        .first_display_flag = false,
        .second_display_flag = false,
    },
    {
        .id = "4dct",
        .title = "Lung 4D CT",
        .subtitle = "Respiratory-gated lung CT, 10 phases, 110 images",
        .modality = "CT",
        .size_text = "24.0 MB",
        .archive = "lung-4dct.zip",
        .thumbnail = "lung-4dct.png",
        .licence_file = "lung-4dct-LICENSE.txt",
        .collection = "4D-Lung",
        .citation =
            "4D-Lung collection, The Cancer Imaging Archive (TCIA); citation not yet recorded",
        .doi_link = kNotRecorded,
        .collection_link = kNotRecorded,
        .licence = "CC BY 3.0",
        .note = std::nullopt,
        .images = 110,
        .time_points = 10,
        .first_display_flag = false,
        .second_display_flag = false,
    },
    {
        .id = "perfusion",
        .title = "Brain perfusion MRI",
        .subtitle = "Brain perfusion MRI, 45 time points, 900 images",
        .modality = "MR",
        .size_text = "17.6 MB",
        .archive = "brain-perfusion.zip",
        .thumbnail = "brain-perfusion.png",
        .licence_file = "brain-perfusion-LICENSE.txt",
        .collection = "UPENN-GBM",
        .citation =
            "UPENN-GBM collection, The Cancer Imaging Archive (TCIA); citation not yet recorded",
        .doi_link = kNotRecorded,
        .collection_link = kNotRecorded,
        .licence = "CC BY 4.0",
        .note = std::nullopt,
        .images = 900,
        .time_points = 45,
        .first_display_flag = false,
        .second_display_flag = false,
    },
    {
        .id = "hip",
        .title = "Hip radiographs",
        .subtitle = "Two hip radiographs",
        .modality = "CR",
        .size_text = "10.6 MB",
        .archive = "hip-xr.zip",
        .thumbnail = "hip-xr.png",
        .licence_file = "hip-xr-LICENSE.txt",
        .collection = "VAREPOP-APOLLO",
        .citation = "VAREPOP-APOLLO collection, The Cancer Imaging Archive (TCIA); citation not "
                    "yet recorded",
        .doi_link = kNotRecorded,
        .collection_link = kNotRecorded,
        .licence = "CC BY 4.0",
        .note = std::nullopt,
        .images = 2,
        .time_points = std::nullopt,
        .first_display_flag = false,
        .second_display_flag = true,
    },
    {
        .id = "shoulder",
        .title = "Shoulder radiographs",
        .subtitle = "Three shoulder radiographs",
        .modality = "DX",
        .size_text = "13.7 MB",
        .archive = "shoulder-xr.zip",
        .thumbnail = "shoulder-xr.png",
        .licence_file = "shoulder-xr-LICENSE.txt",
        .collection = "VAREPOP-APOLLO",
        .citation = "VAREPOP-APOLLO collection, The Cancer Imaging Archive (TCIA); citation not "
                    "yet recorded",
        .doi_link = kNotRecorded,
        .collection_link = kNotRecorded,
        .licence = "CC BY 4.0",
        .note = std::nullopt,
        .images = 3,
        .time_points = std::nullopt,
        .first_display_flag = false,
        .second_display_flag = true,
    },
    {
        .id = "lumbar",
        .title = "Lumbar spine MRI",
        .subtitle = "Lumbar spine MRI, 60 images",
        .modality = "MR",
        .size_text = "20.4 MB",
        .archive = "lumbar-mri.zip",
        .thumbnail = "lumbar-mri.png",
        .licence_file = "lumbar-mri-LICENSE.txt",
        .collection = "VAREPOP-APOLLO",
        .citation = "VAREPOP-APOLLO collection, The Cancer Imaging Archive (TCIA); citation not "
                    "yet recorded",
        .doi_link = kNotRecorded,
        .collection_link = kNotRecorded,
        .licence = "CC BY 4.0",
        .note = std::nullopt,
        .images = 60,
        .time_points = std::nullopt,
        .first_display_flag = false,
        .second_display_flag = true,
    },
    {
        .id = "spine-ct",
        .title = "Spine CT · metastases",
        .subtitle = "Spine CT with metastases, 221 images cropped around the spine",
        .modality = "CT",
        .size_text = "8.9 MB",
        .archive = "spine-ct.zip",
        .thumbnail = "spine-ct.png",
        .licence_file = "spine-ct-LICENSE.txt",
        .collection = "Spine-Mets-CT-SEG",
        .citation = "Spine-Mets-CT-SEG collection, The Cancer Imaging Archive (TCIA); citation not "
                    "yet recorded",
        .doi_link = kNotRecorded,
        .collection_link = kNotRecorded,
        .licence = "CC BY 4.0",
        .note = "Images cropped in-plane to 256 × 256 pixels around the spine; voxel values "
                "unchanged; new series and instance UIDs.",
        .images = 221,
        .time_points = std::nullopt,
        .first_display_flag = true,
        .second_display_flag = true,
    },
}};

}  // namespace

// Hands out a view of the table itself, without copying rows. The table has static storage, so a
// caller may keep the span, but cannot change the rows through it.
std::span<const ExampleStudy> example_studies() {
  return kCatalogue;
}

// Walks the table from the top and returns the address of the row in place. The caller does not
// own it and must not free it. A plain search is enough for eleven rows, so there is no index to
// keep in step with the table.
const ExampleStudy* find_example_study(std::string_view id) {
  // The reference matters: with a copy, the returned address would point at a loop variable that
  // is gone after the return.
  for (const ExampleStudy& example : kCatalogue) {
    // The whole text must match, so "ct" finds the lung CT row and not "4dct" or "spine-ct", and
    // "CT" finds nothing.
    if (example.id == id) return &example;
  }
  // An empty id ends here too, since no row has one. Callers must test for null before using the
  // row.
  return nullptr;
}

// Only builds the path and does not touch the disk, so the result may name a file that is not
// there. With the samples folder "/data/samples", the row "ct" gives "/data/samples/lung-ct.zip".
std::filesystem::path example_archive_path(const std::filesystem::path& samples,
                                           const ExampleStudy& example) {
  // Archive names in the table must stay relative: joining an absolute path would drop the samples
  // folder from the result.
  return samples / example.archive;
}

// Checks the id before the disk, so an unknown id is reported as such even when the samples folder
// is missing. The caller's text is used only for the lookup; the path is built from the name in
// the table, so an id cannot steer it to another file.
std::expected<ExampleArchive, core::Failure> locate_example_archive(const ResourceDirs& dirs,
                                                                    std::string_view id) {
  const ExampleStudy* example = find_example_study(id);
  if (example == nullptr)
    return std::unexpected(
        core::Failure{core::FailureKind::invalid_data, "Unknown example study."});
  std::filesystem::path path = example_archive_path(dirs.samples, *example);
  // Passing an error code makes the status query report trouble through `ec` instead of throwing,
  // which keeps failures in the returned value.
  std::error_code ec;
  const auto entry = std::filesystem::status(path, ec);
  // A missing file and a failed query, such as a folder that may not be entered, give the same
  // message. Symbolic links are followed, so a link whose target is gone counts as missing. Only
  // existence is tested here, not whether the entry can be read or is a ZIP archive.
  if (ec || !std::filesystem::exists(entry))
    return std::unexpected(core::Failure{core::FailureKind::storage,
                                         "This example is missing from the installation."});
  // The row pointer leads into the static table and the path is owned by the result, so the result
  // does not depend on `dirs` or `id` staying alive. The file may still disappear afterwards, so
  // whoever opens it must handle that, as `import_example_study` does when it asks for the size.
  return ExampleArchive{example, std::move(path)};
}

}  // namespace lumivane::core::library
