// The program's start-up settings and the file "Velanti-P2P.xml" in the working directory.
//
// The file is read once, while the main window initialises; it is written only when reading it
// fails, with defaults. Values typed into the window are never written back. Window thread.
//
// The file may hold secrets (AccessToken, LanKey, WhipToken), so it is written readable by its
// owner only (mode 0600), and a file that holds a secret but is readable by others is made so
// when it is read.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace velanti::app {

// All texts are zero-terminated narrow text in the system code page.
struct AppConfig {
    char ServerIP[32];    // signalling platform host
    int32_t ServerPort;   // signalling platform port
    int32_t SSL;          // TLS flag for the platform link, 0 or 1 (kept, not used by the window)
    char DeviceID[64];    // this device's identifier, a 36-character UUID text
    char SourceURL[1024]; // network stream used as local source
    // Optional element WhipToken: the Bearer token the WHIP push sends to its endpoint. A secret:
    // never shown in the window or logged. Empty for none; written only when set.
    char WhipToken[1024];
    // Element AccessToken: the platform's access token (a signed token the platform's operator
    // issues), sent by the platform device and callers. Element LanKey: the shared key of the LAN
    // service and client. Secrets, never shown or logged; written empty with the defaults. Their
    // sizes take the SDK's longest token (VELANTI_MAX_ACCESS_TOKEN) and key (VELANTI_MAX_LAN_KEY).
    char AccessToken[8192 + 1];
    char LanKey[1024 + 1];
};

inline constexpr char kAppConfigFileName[] = "Velanti-P2P.xml";
// Where a file that exists but cannot be read is kept before defaults replace it; when that name is
// taken by a file kept earlier, "Velanti-P2P.xml.1.bad", "Velanti-P2P.xml.2.bad", ... (none is
// ever replaced).
inline constexpr char kDamagedAppConfigFileName[] = "Velanti-P2P.xml.bad";

enum class ConfigLoadOutcome {
    FromFile,           // the values came from the file
    NoConfigRoot,       // a well-formed file without an XmlConfig element: no values, untouched
    DefaultsWritten,    // no file (or an empty one): defaults, written to a new file
    DamagedFileKept,    // the file did not parse: kept under a free damaged-copy name (see
                        // kDamagedAppConfigFileName), defaults written
    DefaultsNotWritten, // defaults in use, but no file was written (it could not be created, or
                        // an unreadable file could not be moved aside and so was left alone)
};

// Reads the file into `out` and, when that produces values, copies them into `copy`. Returns 0
// when the values came from the file and -1 otherwise. See LoadAppConfigWithOutcome.
// A damaged file that was kept aside is also reported by a line on standard output.
int LoadAppConfig(AppConfig* out, AppConfig* copy);

// As LoadAppConfig, telling what happened. `out` is cleared first. Missing or damaged file:
// defaults (FillDefaultAppConfig with the current time), saved, copied to `copy`. File without an
// XmlConfig root: `out` stays cleared and `copy` untouched. Otherwise each of the five elements
// (and the optional WhipToken, AccessToken and LanKey) that exists and has text sets its field
// (texts cut to fit their fields, numbers read as optional blanks, an optional sign and the
// leading digits, 0 without digits); a missing element leaves its field empty or 0. Either
// record may be NULL. `keptAs` (optional) receives the name a damaged file was kept under ("" when
// none was).
ConfigLoadOutcome LoadAppConfigWithOutcome(AppConfig* out, AppConfig* copy,
                                           std::string* keptAs = nullptr);

// Copies `source` (if not NULL) over `record`, then writes `record` to the file (mode 0600),
// replacing it. A file that cannot be created is not reported.
void SaveAppConfig(AppConfig* record, const AppConfig* source);

// The defaults: the build's platform host and port, SSL 0, the device ID
// "92092eea-be8d-4ec4-8ac5-00" followed by `now` as local "%m%d%H%M%S", and "rtsp://".
void FillDefaultAppConfig(AppConfig* out, std::time_t now);

} // namespace velanti::app
