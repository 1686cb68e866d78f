/*
 * Writes and reads the workspace document and its study entries as JSON text, each function
 * handing one type to the generic calls, with the field lists in the header deciding names, order
 * and defaults.
 */
#include "protocol/workspace/workspace.h"

namespace lumivane::workspace {

void serialize_workspace_study(const WorkspaceStudy& study, json::Writer& w) {
  json::write(w, study);
}
json::Result<WorkspaceStudy> read_workspace_study_json(json::TextReader& r) {
  return read_json<WorkspaceStudy>(r);
}
json::Result<std::vector<WorkspaceStudy>> read_workspace_study_list(json::TextReader& r) {
  return read_json<std::vector<WorkspaceStudy>>(r);
}

void serialize_workspace(const Workspace& workspace, json::Writer& w) {
  json::write(w, workspace);
}
json::Result<Workspace> read_workspace_json(json::TextReader& r) {
  return read_json<Workspace>(r);
}

}  // namespace lumivane::workspace

// These match the two extern lines that close the header.
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::WorkspaceStudy);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::Workspace);
