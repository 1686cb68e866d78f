#include "protocol/report/report_template.h"

#include <algorithm>
#include <map>

#include "protocol/report/category.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::report {

namespace {

constexpr std::string_view kSuffix = ".txt";

std::string normalise_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Reads one block line "key: value" into `fields`; other lines are skipped.
void read_block_line(std::string_view line,
                     std::map<std::string, std::string, std::less<>>& fields) {
  line = text::trim_start_white_space(line);
  std::size_t end = 0;
  while (end < line.size() && is_key_char(line[end])) ++end;
  if (end == 0) return;
  const std::string_view key = line.substr(0, end);
  const std::string_view rest = text::trim_start_white_space(line.substr(end));
  if (rest.empty() || rest.front() != ':') return;
  fields.insert_or_assign(std::string(key), std::string(text::trim_white_space(rest.substr(1))));
}

// The id of a template: its relative path with every byte that is not part of a UTF-8
// sequence, and every "%", written as "%" and two upper-case hexadecimal digits. Since a
// "%" always starts an escape, the path can be read back from the id, so two files never
// share an id; cleaning with U+FFFD instead would give "caf\xE9" and "caf\xE8" one id.
std::string template_id(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string id;
  id.reserve(path.size());
  for (std::size_t pos = 0; pos < path.size();) {
    const std::size_t begin = pos;
    if (text::decode_utf8(path, pos) && path[begin] != '%') {
      id.append(path.substr(begin, pos - begin));
      continue;
    }
    const auto byte = static_cast<unsigned char>(path[begin]);
    id += '%';
    id += hex[byte >> 4];
    id += hex[byte & 0xF];
    pos = begin + 1;
  }
  return id;
}

}  // namespace

std::expected<ReportTemplate, std::string> parse_report_template(std::string_view raw_path,
                                                                 std::string_view raw_text) {
  const std::string path = text::clean_utf8(raw_path);
  const auto fail = [&] { return std::unexpected("Not a template path: " + path); };
  if (!path.ends_with(kSuffix)) return fail();
  const std::string_view without_suffix = std::string_view(path).substr(0, path.size() - 4);
  const std::size_t slash = without_suffix.rfind('/');
  if (slash == std::string_view::npos) return fail();
  const std::string_view stem = without_suffix.substr(slash + 1);
  const std::string_view directories = without_suffix.substr(0, slash);
  const std::size_t parent = directories.rfind('/');
  const std::string_view folder =
      parent == std::string_view::npos ? directories : directories.substr(parent + 1);
  if (stem.empty() || folder.empty()) return fail();

  const std::string text = normalise_line_ends(text::clean_utf8(raw_text));
  std::map<std::string, std::string, std::less<>> fields;
  std::string_view body = text;
  if (text.starts_with("---\n")) {
    // The closing line is the first later line that is exactly "---", ended by LF or by
    // the end of the text; the search starts behind the opening line's LF, so an empty
    // block is not one.
    std::size_t from = 4;
    for (;;) {
      const std::size_t at = text.find("\n---", from);
      if (at == std::string::npos) break;
      const std::size_t after = at + 4;
      if (after == text.size() || text[after] == '\n') {
        std::string_view block = std::string_view(text).substr(4, at - 4);
        while (!block.empty()) {
          const std::size_t lf = block.find('\n');
          read_block_line(block.substr(0, lf), fields);
          if (lf == std::string_view::npos) break;
          block.remove_prefix(lf + 1);
        }
        body = after == text.size() ? std::string_view() : std::string_view(text).substr(after + 1);
        break;
      }
      from = at + 1;
    }
  }

  const auto get = [&](std::string_view key) -> std::string {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  };
  ReportTemplate t;
  // The whole relative path names the template: folder and stem alone would give
  // "a/b/c.txt" and "d/b/c.txt" the same id. ASCII bytes are the same in the raw path
  // and the cleaned one, so the raw path ends in ".txt" too.
  t.id = template_id(raw_path.substr(0, raw_path.size() - kSuffix.size()));
  t.folder = std::string(folder);
  t.name = get("name");
  if (t.name.empty()) t.name = std::string(stem);
  t.modality = get("modality");
  t.bodyPart = get("body_part");
  t.content = std::string(text::trim_white_space(body));
  return t;
}

std::vector<TemplateCategory> group_report_templates(std::vector<ReportTemplate> templates) {
  std::vector<std::string> folders;
  for (const ReportTemplate& t : templates) {
    if (std::find(folders.begin(), folders.end(), t.folder) == folders.end()) {
      folders.push_back(t.folder);
    }
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return category_order(a, b); });

  std::vector<TemplateCategory> categories;
  categories.reserve(folders.size());
  for (const std::string& folder : folders) {
    TemplateCategory category{folder, category_label(folder), {}};
    for (ReportTemplate& t : templates) {
      if (t.folder == folder) category.templates.push_back(std::move(t));
    }
    std::stable_sort(category.templates.begin(), category.templates.end(),
                     [](const ReportTemplate& a, const ReportTemplate& b) {
                       return compare_folded_text(a.name, b.name) < 0;
                     });
    categories.push_back(std::move(category));
  }
  return categories;
}

std::vector<TemplateGroup> list_template_categories(const std::vector<TemplateCategory>& categories,
                                                    std::optional<std::string_view> modality) {
  std::vector<TemplateGroup> groups;
  groups.reserve(categories.size());
  for (const TemplateCategory& category : categories) {
    TemplateGroup group{category.id, category.label, {}};
    group.templates.reserve(category.templates.size());
    for (const ReportTemplate& t : category.templates) group.templates.push_back(t.summary());
    groups.push_back(std::move(group));
  }
  if (const auto key = modality_category(modality)) {
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const TemplateGroup& a, const TemplateGroup& b) {
                       return a.id == *key && b.id != *key;
                     });
  }
  return groups;
}

const ReportTemplate* find_template(const std::vector<TemplateCategory>& categories,
                                    std::string_view id) {
  for (const TemplateCategory& category : categories) {
    for (const ReportTemplate& t : category.templates) {
      if (t.id == id) return &t;
    }
  }
  return nullptr;
}

void serialize_report_template(const ReportTemplate& report_template, json::Writer& w) {
  json::write(w, report_template);
}

void serialize_template_summary(const TemplateSummary& summary, json::Writer& w) {
  json::write(w, summary);
}

void serialize_template_group(const TemplateGroup& group, json::Writer& w) {
  json::write(w, group);
}

std::string serialize_template_groups(const std::vector<TemplateGroup>& groups) {
  return json::to_json(groups);
}

}  // namespace lumivane::report

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::report::TemplateSummary);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::report::ReportTemplate);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::report::TemplateGroup);
