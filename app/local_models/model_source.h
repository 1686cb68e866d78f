#pragma once

// Where the local runtime's packs come from: the built-in catalogue, fetched from its
// hosts under the system's certificate authorities. A developer's test points a real
// start of the program at its own catalogue and download host instead with two
// environment variables: LUMIVANE_DEV_MODEL_CATALOG names a catalogue file, read and
// checked as the built-in one is, and LUMIVANE_DEV_DOWNLOAD_CA names the authorities
// that the download hosts' certificates are checked against. The host rules stay as
// they are; the test reaches its own server through a proxy (https_proxy).

#include <expected>
#include <string>

#include "core/net/clients.h"
#include "protocol/local/catalog.h"

namespace lumivane::app {

// The catalogue in use, read on first use. A test catalogue that cannot be read or does
// not hold together is reported once on standard error and the built-in one is used.
const local::Catalog& catalog_in_use();

// The client of the download jobs.
std::expected<core::net::HttpClient, std::string> build_model_download_client();

}  // namespace lumivane::app
