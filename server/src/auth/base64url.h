// RFC 4648 section 5: the URL- and file-name-safe base64 alphabet, without padding, as JSON Web
// Tokens use it (RFC 7515 section 2).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velanti::platform {

// Nothing for a character outside the alphabet, padding, or a length that no encoding has.
std::optional<std::string> DecodeBase64Url(std::string_view text);

} // namespace velanti::platform
