/*
 * Turns the code of an access-denied event into one progress line: 401 distinguishes LAN key proof
 * from platform token, 403 distinguishes a refused call from a refused login, and any other code
 * gets a generic note.
 */
#include "access_denied.h"

namespace velanti::device {

std::string AccessDeniedNote(uint32_t info, std::string_view peer, bool lan) {
    std::string line = "access denied (" + std::to_string(info) + "): ";
    if (info == 401) {
        line += lan ? "the LAN service refused this program's key proof (--lan-key-file)"
                    : "the platform refused the access token (missing, expired or not signed "
                      "by its key)";
    } else if (info == 403 && !peer.empty()) {
        line += "the access token does not allow calling ";
        line += peer;
    } else if (info == 403) {
        line += "the access token does not allow logging in as this device";
    } else {
        line += "refused by the far end";
    }
    return line;
}

} // namespace velanti::device
