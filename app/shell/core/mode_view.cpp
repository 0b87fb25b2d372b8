/*
 * Decides whether each controlled control shows in a mode by looking up its row in kRows, whose
 * mask has one bit per mode, and returns the captions of the two mode-dependent row labels. The
 * source kind, not the table, decides the two capture-device combos and the URL edit.
 * kModeControlledIds lists the same ids in the same order for callers that walk every controlled
 * control.
 */
#include "mode_view.h"

#include "common/control_ids.h"

namespace velanti::app {

namespace {

// One bit per mode (bits 0, 1 and 2), so kAll equals kP2p | kDirect | kWhip.
constexpr unsigned kAll = 0b111;
constexpr unsigned kP2p = 1u << kModeP2p;
constexpr unsigned kDirect = 1u << kModeDirect;
constexpr unsigned kWhip = 1u << kModeWhip;
// Rows with kNever are hidden in every mode, whatever the source kind.
constexpr unsigned kNever = 0;

struct ModeRow {
    int id;
    unsigned modes;
};

// Keep this table and kModeControlledIds in step: both hold the same 33 ids, and a control added
// to only one is missed either by the visibility lookup or by callers walking the list.
constexpr ModeRow kRows[] = {
    {IDC_SOURCE_KIND, kAll},
    {IDC_VIDEO_DEVICE, kAll},
    {IDC_AUDIO_DEVICE, kAll},
    {IDC_SOURCE_URL, kAll},
    {IDC_LABEL_ROW1, kAll},
    {IDC_LABEL_ROW2, kP2p | kDirect},
    {IDC_LABEL_DEVICE_ID, kP2p},
    {IDC_STATUS, kNever},
    {IDC_PLATFORM_HOST, kP2p},
    {IDC_PLATFORM_PORT, kP2p},
    {IDC_DEVICE_ID, kP2p},
    {IDC_START, kP2p},
    {IDC_LOG, kAll},
    {IDC_PREVIEW, kAll},
    {IDC_DEVICE_GROUP, kP2p},
    {IDC_DEVICE_LIST, kP2p},
    {IDC_REFRESH, kNever},
    {IDC_MESSAGE, kAll},
    {IDC_SEND, kAll},
    {IDC_HANGUP, kAll},
    {IDC_REMOTE_GROUP, kAll},
    {IDC_LOCAL_GROUP, kAll},
    {IDC_LOG_GROUP, kAll},
    {IDC_SSL, kNever},
    {IDC_MODE_TAB, kAll},
    {IDC_LAN_CALL, kDirect},
    {IDC_LABEL_LOCAL_PORT, kDirect},
    {IDC_LOCAL_PORT, kDirect},
    {IDC_LAN_SERVICE, kDirect},
    {IDC_PEER_HOST, kDirect},
    {IDC_PEER_PORT, kDirect},
    {IDC_WHIP_URL, kWhip},
    {IDC_WHIP_PUSH, kWhip},
};

} // namespace

const int kModeControlledIds[] = {
    IDC_SOURCE_KIND,
    IDC_VIDEO_DEVICE,
    IDC_AUDIO_DEVICE,
    IDC_SOURCE_URL,
    IDC_LABEL_ROW1,
    IDC_LABEL_ROW2,
    IDC_LABEL_DEVICE_ID,
    IDC_STATUS,
    IDC_PLATFORM_HOST,
    IDC_PLATFORM_PORT,
    IDC_DEVICE_ID,
    IDC_START,
    IDC_LOG,
    IDC_PREVIEW,
    IDC_DEVICE_GROUP,
    IDC_DEVICE_LIST,
    IDC_REFRESH,
    IDC_MESSAGE,
    IDC_SEND,
    IDC_HANGUP,
    IDC_REMOTE_GROUP,
    IDC_LOCAL_GROUP,
    IDC_LOG_GROUP,
    IDC_SSL,
    IDC_MODE_TAB,
    IDC_LAN_CALL,
    IDC_LABEL_LOCAL_PORT,
    IDC_LOCAL_PORT,
    IDC_LAN_SERVICE,
    IDC_PEER_HOST,
    IDC_PEER_PORT,
    IDC_WHIP_URL,
    IDC_WHIP_PUSH,
};
const int kModeControlledCount = sizeof(kModeControlledIds) / sizeof(kModeControlledIds[0]);

bool IsVisibleInMode(int id, int mode, int sourceKind) {
    // A mode outside 0..2 hides every id, including the panes that are not in the table; the check
    // also keeps 1u << mode within the three mask bits.
    if (mode < kModeP2p || mode > kModeWhip) {
        return false;
    }
    // Any sourceKind other than kSourceCapture, including unknown values, counts as a network
    // source.
    const bool capture = sourceKind == kSourceCapture;
    // These three ids never reach the table, so their kAll rows are not consulted.
    if (id == IDC_VIDEO_DEVICE || id == IDC_AUDIO_DEVICE) {
        return capture;
    }
    if (id == IDC_SOURCE_URL) {
        return !capture;
    }
    // Linear search. For example, IDC_LABEL_ROW2 in kModeWhip has mask 0b011 and 1u << 2 is 0b100,
    // so the AND is 0 and the label is hidden.
    for (const ModeRow& row : kRows) {
        if (row.id == id) {
            return (row.modes & (1u << mode)) != 0;
        }
    }
    return true;
}

const char* FirstRowLabel(int mode) {
    switch (mode) {
    case kModeP2p:
        return "平台IP";
    case kModeDirect:
        return "对端IP";
    case kModeWhip:
        return "推流地址";
    default:
        return "";
    }
}

// Unlike FirstRowLabel, which gives "" for an unknown mode, this returns null, so callers must
// check for it before setting any text.
const char* SecondRowLabel(int mode) {
    switch (mode) {
    case kModeP2p:
        return "平台Port";
    case kModeDirect:
        return "对端Port";
    default:
        return nullptr; // hidden, text unchanged
    }
}

} // namespace velanti::app
