// Names of the SDK's event codes, for printing.
#pragma once

namespace device {

const char* EventName(int eventType);

} // namespace device
