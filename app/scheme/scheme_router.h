#pragma once

// The `lumivane` URI scheme: every image byte the page shows comes this way (series
// thumbnails, raw frames and volumes, the pictures of the example studies and of the
// manual, the segmentation and X-ray overlays). The page reaches the same routes as
// lumivane://localhost/<route> and, in the web view's http form, as
// http://lumivane.localhost/<route> (protocol/text/scheme_uri.h splits both). This file
// holds the routes; request_pools.h runs them, scheme_response.h shapes their answers.

#include <string_view>

#include "app/base/app_state.h"
#include "app/scheme/scheme_response.h"

namespace lumivane::app {

// The answer to the request for `path` (exact and case-sensitive; empty counts as "/")
// with the query text after "?" (empty when there is none).
SchemeResponse route_scheme_request(AppState& state, std::string_view path, std::string_view query);

}  // namespace lumivane::app
