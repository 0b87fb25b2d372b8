// `velanti-platform token ...`: the operator's tool that prints one access token.
#pragma once

#include <cstdio>

namespace velanti::platform {

// argv[0] is "token". Prints the token and a newline on `out`, or a message on `err`; returns
// the exit status (0, 1 for a key that cannot be read or used, 2 for bad arguments).
int RunTokenTool(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

const char* TokenToolUsage();

} // namespace velanti::platform
