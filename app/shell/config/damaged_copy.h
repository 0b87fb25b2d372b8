// Keeping a settings file that could not be read, without losing one kept earlier.
#pragma once

#include <string>

namespace velanti::app {

// Moves `file` aside to the first free name of "<file>.bad", "<file>.1.bad", "<file>.2.bad", ...
// (up to kMaxDamagedCopies names); never replaces an existing file. Returns the name used, or ""
// when the file could not be moved (it is then left where it is).
std::string KeepDamagedCopy(const std::string& file);

inline constexpr int kMaxDamagedCopies = 1000;

} // namespace velanti::app
