// Asking the version server for its document, and handing the reply to the main window.
//
// The reply arrives on the HTTP client's thread; VersionReplyHandler copies the body and posts it
// to the window as WM_VERSION_INFO. It never waits for the window thread and never touches a
// window that is gone: a window is a target only from StartVersionCheck until its destruction
// begins, and a reply for any other pointer is dropped.
#pragma once

#include <string>

class QObject;

namespace velanti::app {

// "https://" + the build's version-server host + "/public/win_version.json".
std::string VersionCheckUrl();

// The log line a window gets instead of a version document larger than the HTTP client's reply
// limit.
inline constexpr const char* kTooLargeLine = "检查新版本失败: 版本信息超过了大小上限.\n";

// Window thread. Makes `window` a reply target and asks for `url` with the "application/json"
// content type and a 10-second time-out (the client must have been started with
// libFetch_curl_init). A reply over the client's reply limit posts WM_APPEND_LOG with
// kTooLargeLine; any other reply goes to VersionReplyHandler. Returns 0 when queued, else the
// client's error code.
int StartVersionCheck(QObject* window, const char* url);

// The reply callback (HTTP client's thread): for a registered window and a body longer than one
// byte, posts WindowMessageEvent(WM_VERSION_INFO, 0, 0, <copy of the body>) to it. Returns 0.
int VersionReplyHandler(void* user, int length, const char* body);

} // namespace velanti::app
