#pragma once

// The two forms of address of the `lumivane` URI scheme: lumivane://localhost/<route>
// and, in the web view's http form, http://lumivane.localhost/<route>.

#include <optional>
#include <string>
#include <string_view>

namespace lumivane::text {

struct SchemeTarget {
  std::string path;
  std::string query;
};

// The path and query of lumivane://<host>/<path>?<query> or
// http://lumivane.localhost/<path>?<query> (a fragment dropped); none for another
// address.
std::optional<SchemeTarget> split_scheme_uri(std::string_view uri);

}  // namespace lumivane::text
