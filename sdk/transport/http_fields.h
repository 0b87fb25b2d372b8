// Reading an HTTP/1.1 head (RFC 9112): the status code of an answer and the value of a header
// field, as both ends of the WebSocket upgrade need them.
#pragma once

#include <optional>
#include <string_view>

namespace velanti {

// The status code of an answer head that starts "HTTP/1.1 NNN " (three digits and a space), or
// -1 when it does not.
int AnswerStatusCode(std::string_view head);

// The value of the first field called `name` among the lines between the start line and the
// blank line of `head`. Names compare without regard to case (RFC 9110 §5.1); spaces and tabs
// around the value are left out (RFC 9112 §5). Nothing when no such field is there.
std::optional<std::string_view> FindHeaderField(std::string_view head, std::string_view name);

// RFC 6750 §2.1: the token of a credentials value "Bearer <token>" (the scheme's case does not
// matter, RFC 9110 §11.1), or nothing for another scheme or an empty token. The token is taken
// as it stands up to the end of the value; one with a space or a control character in it is no
// token (the b64token grammar has neither).
std::optional<std::string_view> BearerToken(std::string_view value);

} // namespace velanti
