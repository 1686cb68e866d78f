/*
 * Cuts a workspace down to the records of a chosen set of studies. `restrict_workspace_to_studies`
 * works on its own copy, and each step filters one member by looking up study UIDs in the set, so
 * no step depends on another's result. Lists and maps lose single entries. The scan review is kept
 * or dropped as a whole, while the navigation is reset or trimmed.
 */
#include "core/workspace/workspace_restrict.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "protocol/json/value.h"

namespace lumivane::core::workspace {

namespace {

using namespace ::lumivane::workspace;
using json::Value;

template <class T, class Keep>
void keep_only(std::vector<T>& items, Keep keep) {
  std::erase_if(items, [&](const T& item) { return !keep(item); });
}

// The pointer leads into `value`, so it holds only while that value lives unchanged. Null stands
// alike for a non-object, a missing member and a member that is not a string.
const std::string* text_member(const Value& value, std::string_view key) {
  if (value.kind() != Value::Kind::object) return nullptr;
  const Value* member = value.as_object().find(key);
  return member != nullptr && member->kind() == Value::Kind::string ? &member->as_string()
                                                                    : nullptr;
}

// An empty slot passes, as it shows no other study.
bool slot_shows_chosen(const std::optional<SavedView>& slot, const ChosenStudies& chosen) {
  return !slot || chosen.contains(slot->target.studyUID);
}

// Whether every target of the review is of a chosen study; true when it has no
// "targets" array to look at.
bool review_targets_chosen(const Value& review, const ChosenStudies& chosen) {
  if (review.kind() != Value::Kind::object) return true;
  const Value* targets = review.as_object().find("targets");
  if (targets == nullptr || targets->kind() != Value::Kind::array) return true;
  for (const Value& element : targets->as_array()) {
    const Value* target =
        element.kind() == Value::Kind::object ? element.as_object().find("target") : nullptr;
    const std::string* study = target != nullptr ? text_member(*target, "studyUID") : nullptr;
    // One target outside the set, or without a readable study, settles it for the whole review;
    // targets are not removed singly.
    if (study == nullptr || !chosen.contains(*study)) return false;
  }
  return true;
}

void restrict_review(std::optional<Value>& review, const ChosenStudies& chosen) {
  if (!review) return;
  if (!review_targets_chosen(*review, chosen)) {
    review.reset();
    return;
  }
  // The archive's copy must not look as if a run were going on in the library it lands in.
  if (review->kind() != Value::Kind::object) return;
  // `find` points into the review itself, so the assignment below changes it in place.
  Value* status = review->as_object().find("status");
  if (status != nullptr && status->kind() == Value::Kind::string &&
      status->as_string() == "running") {
    *status = Value("paused");
  }
}

// With slots A and B and only A chosen, A stays alone on the current screen. With only B chosen,
// both slots are cleared, B's too.
void restrict_navigation(Navigation& navigation, const ChosenStudies& chosen) {
  if (!slot_shows_chosen(navigation.slots[0], chosen)) {
    navigation.slots = {};
    navigation.split = false;
    navigation.active = 0;
    navigation.screen = Screen::library;
  } else if (!slot_shows_chosen(navigation.slots[1], chosen)) {
    navigation.slots[1].reset();
    navigation.split = false;
    // The active index may have named the slot just emptied.
    navigation.active = 0;
  }
}

}  // namespace

Workspace restrict_workspace_to_studies(Workspace w, const ChosenStudies& chosen) {
  auto is_chosen = [&](const std::string& study) { return chosen.contains(study); };
  restrict_review(w.scanReview, chosen);
  keep_only(w.annotations, [&](const Annotation& a) { return is_chosen(a.target.studyUID); });
  keep_only(w.keyImages, [&](const KeyImage& k) { return is_chosen(k.view.target.studyUID); });
  keep_only(w.notes, [&](const ImageNote& n) { return is_chosen(n.target.studyUID); });
  // The optional is tested before it is read, so a report without a study is dropped.
  keep_only(w.reports, [&](const Report& r) { return r.studyUID && is_chosen(*r.studyUID); });
  keep_only(w.segmentations, [&](const Segmentation& s) { return is_chosen(s.studyUID); });
  keep_only(w.orvexScreens, [&](const Value& screen) {
    const std::string* study = text_member(screen, "studyUID");
    return study != nullptr && is_chosen(*study);
  });
  keep_only(w.studies, [&](const WorkspaceStudy& s) { return is_chosen(s.id); });
  // Unlike the navigation, a study view with one foreign slot is dropped, not trimmed.
  std::erase_if(w.studyViews, [&](const auto& entry) {
    const Navigation& n = entry.second;
    return !is_chosen(entry.first) || !slot_shows_chosen(n.slots[0], chosen) ||
           !slot_shows_chosen(n.slots[1], chosen);
  });
  // The map's key plays no part here, only the view's target.
  std::erase_if(w.seriesViews,
                [&](const auto& entry) { return !is_chosen(entry.second.target.studyUID); });
  restrict_navigation(w.navigation, chosen);
  return w;
}

}  // namespace lumivane::core::workspace
