// Names of the SDK's event codes, for printing.
#pragma once

namespace velanti::device {

const char* EventName(int eventType);

} // namespace velanti::device
