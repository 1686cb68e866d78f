#pragma once

// The bounds that a workspace record from outside the program is held to (archive_check.h,
// annotation_check.h), one row a bounded field. The checks and the page's contract read
// the same rows, so that what the page saves always restores.

#include <array>
#include <cstdint>
#include <string_view>

namespace lumivane::workspace {

// What a bound counts: a text's Unicode scalar values or its bytes, a list's items, or a
// number's value.
enum class LimitUnit : std::uint8_t { characters, bytes, items, value };

struct FieldLimit {
  std::string_view record;  // the record's JSON name
  std::string_view field;   // the field's key
  LimitUnit unit;
  double min;
  double max;
};

namespace limit_rows {
using enum LimitUnit;
inline constexpr std::array kFieldLimits{
    FieldLimit{"ImageReference", "studyUID", characters, 1, 200},
    FieldLimit{"ImageReference", "seriesUID", characters, 1, 200},
    FieldLimit{"ImageReference", "instanceUID", characters, 1, 200},
    FieldLimit{"ImageReference", "frame", value, 1, 2000},
    FieldLimit{"Display", "zoom", value, 0.01, 100},
    FieldLimit{"Navigation", "active", value, 0, 1},
    FieldLimit{"Annotation", "id", bytes, 1, 120},
    FieldLimit{"Annotation", "label", characters, 0, 500},
    FieldLimit{"KeyImage", "id", characters, 1, 200},
    FieldLimit{"KeyImage", "name", characters, 1, 200},
    FieldLimit{"ImageNote", "id", characters, 1, 200},
    FieldLimit{"ImageNote", "annotationId", characters, 1, 200},
    FieldLimit{"ImageNote", "text", characters, 1, 10000},
    FieldLimit{"ReportObservation", "id", characters, 1, 200},
    FieldLimit{"ReportObservation", "text", characters, 1, 4000},
    FieldLimit{"Report", "id", characters, 1, 200},
    FieldLimit{"Report", "studyUID", characters, 1, 200},
    FieldLimit{"Report", "templateId", characters, 0, 300},
    FieldLimit{"Report", "observations", items, 0, 500},
    FieldLimit{"Report", "text", characters, 0, 100000},
    FieldLimit{"Segmentation", "id", characters, 1, 200},
    FieldLimit{"Segmentation", "studyUID", characters, 1, 200},
    FieldLimit{"Segmentation", "seriesId", characters, 1, 2000},
    FieldLimit{"Segmentation", "source", characters, 0, 200},
    FieldLimit{"Segmentation", "model", characters, 0, 200},
    FieldLimit{"Segmentation", "labels", bytes, 0, 12'000'000},
    FieldLimit{"Segmentation", "structures", items, 0, 200},
    FieldLimit{"Segmentation", "chosen", items, 0, 200},
    FieldLimit{"WorkspaceStudy", "id", characters, 1, 200},
    FieldLimit{"WorkspaceStudy", "description", characters, 0, 500},
    FieldLimit{"Workspace", "annotations", items, 0, 5000},
    FieldLimit{"Workspace", "keyImages", items, 0, 5000},
    FieldLimit{"Workspace", "notes", items, 0, 5000},
    FieldLimit{"Workspace", "reports", items, 0, 2000},
    FieldLimit{"Workspace", "segmentations", items, 0, 500},
    FieldLimit{"Workspace", "orvexScreens", items, 0, 500},
    FieldLimit{"Workspace", "studies", items, 0, 2000},
};
}  // namespace limit_rows
using limit_rows::kFieldLimits;

// The row of `record`'s `field`; a name outside the table does not compile.
consteval FieldLimit limit_of(std::string_view record, std::string_view field) {
  for (const FieldLimit& row : kFieldLimits) {
    if (row.record == record && row.field == field) return row;
  }
  throw "no limit of that field in the table";
}

}  // namespace lumivane::workspace
