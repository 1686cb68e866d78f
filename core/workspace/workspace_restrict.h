#pragma once

// The part of a saved workspace that belongs to a chosen set of studies, as a workspace
// archive carries it. Pure: the library's saved workspace is not touched.

#include <set>
#include <string>

#include "protocol/workspace/workspace.h"

namespace lumivane::core::workspace {

using ChosenStudies = std::set<std::string, std::less<>>;

// The workspace with only what belongs to `chosen`, lists in their order:
//  - the scan review goes when any of its targets is not of a chosen study (or its
//    `studyUID` is not a string); one that stays and says "running" says "paused";
//  - annotations, key images, notes, segmentations, screenings (objects with a string
//    "studyUID") and studies are kept when their study is chosen, reports only when
//    they name a chosen study;
//  - a study view is kept when its key is chosen and each slot is empty or shows a
//    chosen study; a series view when its view shows a chosen study;
//  - the navigation goes back to the library screen when its first slot shows another
//    study, and loses its second slot (and the split) when only that one does.
::lumivane::workspace::Workspace restrict_workspace_to_studies(
    ::lumivane::workspace::Workspace workspace, const ChosenStudies& chosen);

}  // namespace lumivane::core::workspace
