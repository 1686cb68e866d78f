#pragma once

// The whole saved workspace in one JSON object: the navigation state, the views saved
// per study and per series, the items the user made, the segmentations and screening
// runs, the scan-review checkpoint and the studies the workspace covers. It is written
// as the reply of the workspace load and as the `workspace` member of an archive
// manifest, and read back from a manifest on restore and share import.
//
// The reader enforces the JSON form only: no counts, identifiers or references between
// members are checked, and any version passes; the restore checks those. The scan
// review and each screening run are kept as uninterpreted JSON values, objects with
// their members in reading order.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/workspace/annotation.h"
#include "protocol/workspace/forms.h"
#include "protocol/workspace/image_note.h"
#include "protocol/workspace/key_image.h"
#include "protocol/workspace/report.h"
#include "protocol/workspace/segmentation.h"
#include "protocol/workspace/view.h"

namespace lumivane::workspace {

// One study that a workspace covers.
struct WorkspaceStudy {
  std::string id;  // in the library
  std::string description;
  std::optional<std::string> exampleId;  // the installed example it came from, if any
  friend bool operator==(const WorkspaceStudy&, const WorkspaceStudy&) = default;
};

struct Workspace {
  std::uint32_t version = 1;
  std::optional<json::Value> scanReview;  // the checkpoint; never a present null
  Navigation navigation;
  StudyViews studyViews;  // one per study, keyed as the front end chooses
  SeriesViews seriesViews;
  std::vector<Annotation> annotations;
  std::vector<KeyImage> keyImages;
  std::vector<ImageNote> notes;
  std::vector<Report> reports;
  std::vector<Segmentation> segmentations;
  std::vector<json::Value> orvexScreens;  // stored screening runs
  std::vector<WorkspaceStudy> studies;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

// `exampleId` is left out when absent.
void serialize_workspace_study(const WorkspaceStudy& study, json::Writer& w);
json::Result<WorkspaceStudy> read_workspace_study_json(json::TextReader& r);
// A JSON array of studies; the first that fails fails the list.
json::Result<std::vector<WorkspaceStudy>> read_workspace_study_list(json::TextReader& r);

// Appends the document as one compact object with all twelve members, an absent scan
// review as null and empty lists and maps as [] and {}. Infallible: check documents
// made in code with `json::check` first (see forms.h).
void serialize_workspace(const Workspace& workspace, json::Writer& w);

// Reads one document at the reader's position and leaves the position just behind it;
// what follows is the enclosing reader's concern. On failure nothing is returned.
json::Result<Workspace> read_workspace_json(json::TextReader& r);

}  // namespace lumivane::workspace

namespace lumivane::json {

template <>
struct Record<workspace::WorkspaceStudy> {
  using R = workspace::WorkspaceStudy;
  static constexpr std::string_view name = "WorkspaceStudy";
  static constexpr auto fields =
      std::tuple{field("id", &R::id), field("description", &R::description),
                 optional("exampleId", &R::exampleId, omit_when_absent, may_end)};
};

template <>
struct Record<workspace::Workspace> {
  using R = workspace::Workspace;
  static constexpr std::string_view name = "Workspace";
  static constexpr auto fields = std::tuple{field("version", &R::version),
                                            optional("scanReview", &R::scanReview, may_end),
                                            field("navigation", &R::navigation),
                                            field("studyViews", &R::studyViews),
                                            field("seriesViews", &R::seriesViews),
                                            field("annotations", &R::annotations),
                                            field("keyImages", &R::keyImages),
                                            field("notes", &R::notes),
                                            defaulted("reports", &R::reports, may_end),
                                            defaulted("segmentations", &R::segmentations, may_end),
                                            defaulted("orvexScreens", &R::orvexScreens, may_end),
                                            field("studies", &R::studies)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::WorkspaceStudy);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::Workspace);
