// The Content-Type of a served file, from its extension; browsers are told not to guess
// (X-Content-Type-Options: nosniff), so a module must be served as JavaScript.
#pragma once

#include <string_view>

namespace velanti::platform {

// application/octet-stream for an extension the page does not use.
std::string_view ContentTypeFor(std::string_view fileName);

} // namespace velanti::platform
