#include "link_client.h"

#include <cstring>

namespace velanti {

bool IsDottedIpv4(const char* text) {
    if (text == nullptr)
        return false;
    const size_t length = std::strlen(text);
    if (length < 7 || length > 15)
        return false;
    int dots = 0;
    int groupValue = 0;
    int groupDigits = 0;
    for (size_t i = 0; i <= length; ++i) {
        const char c = text[i];
        if (c == '.' || c == '\0') {
            if (groupDigits == 0 || groupValue > 255)
                return false;
            if (c == '.')
                ++dots;
            groupValue = 0;
            groupDigits = 0;
        } else if (c >= '0' && c <= '9') {
            groupValue = groupValue * 10 + (c - '0');
            ++groupDigits;
            if (groupDigits > 3)
                return false;
        } else {
            return false;
        }
    }
    return dots == 3;
}

int LinkClientThread(WorkerThread* worker) {
    worker->SetRunning();
    worker->SetFinished();
    return 0;
}

} // namespace velanti
