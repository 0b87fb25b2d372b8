// Identifiers of the main window's controls. Each widget's objectName is its number in decimal,
// so tests and tools find a control by the identifier users and documents know.
#pragma once

#include <QString>

namespace velanti::app {

enum ControlId : int {
    IDC_SOURCE_KIND = 1000,     // combo: 本机设备 / 网络串流
    IDC_VIDEO_DEVICE = 1001,    // combo: cameras
    IDC_AUDIO_DEVICE = 1002,    // combo: microphones
    IDC_SOURCE_URL = 1003,      // edit: network stream URL
    IDC_LABEL_ROW1 = 1004,      // label: first settings row
    IDC_LABEL_ROW2 = 1005,      // label: second settings row
    IDC_LABEL_DEVICE_ID = 1006, // label: 设备ID:
    IDC_STATUS = 1008,          // label: access status (hidden)
    IDC_PLATFORM_HOST = 1009,
    IDC_PLATFORM_PORT = 1010,
    IDC_DEVICE_ID = 1011,
    IDC_START = 1013, // 接入 / 断开
    IDC_LOG = 1014,
    IDC_PREVIEW = 1015,
    IDC_DEVICE_GROUP = 1016,
    IDC_DEVICE_LIST = 1017,
    IDC_REFRESH = 1018, // hidden
    IDC_MESSAGE = 1019,
    IDC_SEND = 1020,
    IDC_HANGUP = 1021,
    IDC_REMOTE_GROUP = 1022,
    IDC_LOCAL_GROUP = 1023,
    IDC_LOG_GROUP = 1024,
    IDC_SSL = 1025, // hidden, never ticked
    IDC_MODE_TAB = 1026,
    IDC_LAN_CALL = 1027,
    IDC_LABEL_LOCAL_PORT = 1028,
    IDC_LOCAL_PORT = 1029,
    IDC_LAN_SERVICE = 1030,
    IDC_PEER_HOST = 1031,
    IDC_PEER_PORT = 1032,
    IDC_WHIP_URL = 1033,
    IDC_WHIP_PUSH = 1034,
    IDC_NOTICE_TEXT = 1035, // new-version notice: text
    IDC_NOTICE_OK = 1036,   // new-version notice: OK (never shown)
    IDM_ABOUTBOX = 16,      // window menu: About
};

inline QString ControlName(int id) {
    return QString::number(id);
}

} // namespace velanti::app
