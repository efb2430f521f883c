#pragma once

#include <string_view>

namespace corvane {

// Only the console's own pages may talk to the server: a request is refused when any `Origin`
// header names another origin, or any `Host` header names another host (a DNS-rebinding page
// would send its own host name). Requests without these headers pass.
bool request_allowed(std::string_view head);

// The API is for the console's own scripts: a request whose fetch metadata says it comes from
// another site (`Sec-Fetch-Site` cross-site or same-site) or is a page being opened
// (`Sec-Fetch-Mode` navigate) is refused. Requests without fetch metadata (tools) pass.
bool fetch_metadata_allows_api(std::string_view head);

bool is_console_origin(std::string_view origin);
bool is_console_host(std::string_view host);

}  // namespace corvane
