/*
 * Saves to a file the user picks, either a study as a ZIP archive or content sent by the page. For
 * a study, the placed-file helper opens the partial file and passes its descriptor to the archive
 * writer, which only fills it; placing and clean-up stay with the helper. Page content is decoded
 * and marked before the dialog opens, then written straight to the target. In both cases the disk
 * work waits for the dialog's answer and runs on the blocking pool.
 */
#include "app/commands/study_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>
#include <vector>

#include "app/base/command_spec.h"
#include "app/commands/library_commands.h"
#include "core/archive/research_notice.h"
#include "core/files/file_io.h"
#include "core/files/placed_file.h"
#include "core/library/example_studies.h"
#include "core/library/study_library.h"
#include "protocol/text/base64.h"

namespace lumivane::app {

namespace {

// The span borrows the text's memory, so the string must stay alive and unchanged while the span
// is in use.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The padding never cuts a number: 7 gives dicom/00007.dcm and 123456 gives dicom/123456.dcm. Even
// 20 digits fit the buffer, as 6 + 20 + 4 characters and the final zero make 31 bytes.
std::string image_entry_name(std::size_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "dicom/%05zu.dcm", number);
  return name;
}

std::string attribution_text(const core::library::ExampleStudy& example) {
  std::string text;
  for (std::string_view line :
       {example.citation, example.doi_link, example.collection_link, example.licence,
        example.note.value_or("Source images unchanged.")}) {
    text += line;
    text += '\n';
  }
  return text;
}

// Everything of the export after the partial file exists; the caller removes the file
// on failure.
std::expected<void, std::string> write_archive(const AppState& state, std::string_view study_uid,
                                               int fd) {
  core::archive::FileZipOutput output(fd);
  core::archive::ZipWriter zip(output);
  auto add = [&](std::string_view name,
                 std::span<const std::uint8_t> data) -> std::expected<void, std::string> {
    auto added = zip.add_entry(name, data);
    if (added) return {};
    return std::unexpected(
        core::archive::zip_entry_failure_text(added.error(), "The export could not be written: "));
  };

  // The lookup happens at writing time, so a study removed while the dialog was open is reported
  // as missing.
  const auto study = core::library::find_study(*state.library, study_uid);
  if (!study) return std::unexpected(std::string("That study is not in the library."));

  const std::vector<std::string> images = list_export_images(*study);

  // Null for a study without an example id and whenever the lookup finds none; the licence and
  // attribution entries are then left out.
  const core::library::ExampleStudy* example =
      study->exampleId ? core::library::find_example_study(*study->exampleId) : nullptr;
  std::vector<std::uint8_t> licence;
  if (example != nullptr) {
    // Read before the first image is added, so an unreadable licence ends the export before the
    // long copying starts.
    if (core::files::read_regular_file(state.resources.samples / example->licence_file, true,
                                       licence) != 0) {
      return std::unexpected(std::string("Could not load required sample attribution."));
    }
  }

  // Each image's bytes are released before the next is read. The entry number is the list position
  // plus one, so the order of `list_export_images` decides the names.
  for (std::size_t i = 0; i < images.size(); ++i) {
    auto bytes = core::library::read_instance_file(*state.library, images[i]);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto added = add(image_entry_name(i + 1), *bytes); !added) return added;
  }
  if (example != nullptr) {
    if (auto added = add("LICENSE.txt", licence); !added) return added;
    const std::string attribution = attribution_text(*example);
    if (auto added = add("ATTRIBUTION.txt", bytes_of(attribution)); !added) return added;
  }
  const std::string notice = core::archive::research_use_text();
  if (auto added = add("RESEARCH-USE.txt", bytes_of(notice)); !added) return added;
  if (auto finished = zip.finish(); !finished) {
    return std::unexpected(export_write_error(finished.error()));
  }
  // Flushed after `finish`, so the whole archive is on disk before the caller renames it over the
  // target. Otherwise a power loss could leave a short file under the final name.
  if (::fsync(fd) != 0) return std::unexpected(core::files::storage_error_text(errno));
  return {};
}

}  // namespace

std::vector<std::string> list_export_images(const dicom::StudySummary& study) {
  std::vector<std::string> images;
  std::set<std::string, std::less<>> seen;
  for (const auto& series : study.series) {
    for (const auto& instance : series.instances) {
      // `second` is true only the first time a UID is seen. Series holding A, B and then B, C give
      // A, B, C.
      if (seen.insert(instance.sopUID).second) images.push_back(instance.sopUID);
    }
  }
  return images;
}

std::string export_write_error(const core::archive::ZipWriteError& error) {
  return "The export could not be written: " + error.text;
}

std::expected<void, std::string> write_study_export(const AppState& state,
                                                    std::string_view study_uid,
                                                    const std::filesystem::path& target) {
  // A kill leaves nothing in the user's folder: see placed_file.h.
  return core::files::write_into_place(target, state.data_dir / core::files::kPartRecordsFolder,
                                       [&](int fd) { return write_archive(state, study_uid, fd); });
}

core::runtime::Task<std::expected<bool, std::string>> export_study(AppHandle& app,
                                                                   std::string studyUid) {
  // Before the dialog: a call made before setup is refused without asking the user.
  auto ready = ready_state(app, kExportStudyCommand);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  const AppState& state = **ready;
  auto dialog = pick_save_path(app, std::string(kStudyExportName));
  const std::optional<std::filesystem::path> target = co_await dialog;
  if (!target) co_return false;
  // The lambda refers to `studyUid` and `target` in this coroutine's frame, which lasts until the
  // await ends.
  auto blocking =
      core::runtime::run_blocking([&] { return write_study_export(state, studyUid, *target); });
  auto written = co_await blocking;
  // The outer failure means the pool did not run the work to a result; the inner one, checked
  // next, is the export's own.
  if (!written) co_return std::unexpected(std::move(written.error()));
  if (!*written) co_return std::unexpected(std::move(written->error()));
  co_return true;
}

core::runtime::Task<std::expected<bool, std::string>> save_export(AppHandle& app, std::string name,
                                                                  std::string data, bool base64) {
  std::vector<std::uint8_t> bytes;
  if (base64) {
    auto decoded = text::decode_base64(data);
    // Content that does not decode is refused here, before the user is asked for a file.
    if (!decoded) co_return std::unexpected(std::string("The export could not be prepared."));
    bytes = std::move(*decoded);
  } else {
    bytes.assign(data.begin(), data.end());
  }
  // The lower-case copy serves only the check below; the dialog still suggests `name` in its own
  // case. Only A to Z are changed, so the result does not depend on the locale.
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // The page's suggested name decides, not the content or the name the user then picks:
  // "chart.PNG" counts as a PNG.
  if (lower.size() >= 4 && lower.ends_with(".png")) {
    bytes = core::archive::insert_png_text_chunk(bytes, "Disclaimer",
                                                 core::archive::kResearchUseNotice);
  }

  auto dialog = pick_save_path(app, name);
  const std::optional<std::filesystem::path> target = co_await dialog;
  if (!target) co_return false;
  // Written in place, as the user chose the file, on the blocking pool like any file.
  auto writing = core::runtime::run_blocking([&] {
    // Opening empties an existing file at once, so its earlier content is gone even if the write
    // then fails.
    core::files::UniqueFd fd(
        ::open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    int error = fd.get() < 0 ? errno : core::files::write_all(fd.get(), bytes);
    if (fd.get() >= 0) {
      // Closed explicitly because some file systems report a failed write only at this point. An
      // earlier write error is kept, since it names the first cause.
      const int close_error = fd.close();
      if (error == 0) error = close_error;
    }
    return error;
  });
  const auto written = co_await writing;
  if (!written) co_return std::unexpected(std::move(written.error()));
  // The work answers with an errno value, where 0 means that writing and closing both succeeded.
  if (const int e = *written; e != 0) {
    co_return std::unexpected("Could not save the file: " + std::generic_category().message(e));
  }
  co_return true;
}

}  // namespace lumivane::app
