#pragma once

// How a restored workspace joins the saved one. Pure.

#include <expected>
#include <string>

#include "protocol/workspace/workspace.h"

namespace lumivane::core::workspace {

// The saved workspace with the archive's put in: the archive's navigation, its scan
// review when it has one (else the saved one), the view maps with the archive's entries
// replacing saved ones of the same key, and each list walked saved first, then archive,
// a record whose id was seen before taking that id's place (a screening's id is its
// string "id" member, else the empty text). Version 1. The result must pass the
// workspace check, whose sentence is the failure.
std::expected<::lumivane::workspace::Workspace, std::string> merge_restored_workspace(
    const ::lumivane::workspace::Workspace& saved, const ::lumivane::workspace::Workspace& archive);

}  // namespace lumivane::core::workspace
