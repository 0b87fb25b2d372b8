/*
 * Computes the main window's control rectangles from its client rectangle, as (id, rectangle)
 * pairs in placement order; FindPlaced looks one up by id. Each rectangle derives from those
 * placed before it: the remote group with its pane and hang-up, send and message row, the local
 * group beside it, the mode tab and settings column on the right, the device list, the source row
 * and the log group below. Controls of different modes that share a place get the same rectangle.
 */
#include "layout.h"

#include "common/control_ids.h"

namespace velanti::app {

std::vector<PlacedControl> ComputeMainLayout(const LayoutRect& client) {
    std::vector<PlacedControl> out;
    const int L = client.left;
    const int R = client.right;
    const int B = client.bottom;
    const int W = client.Width();
    const int H = client.Height();
    // An empty or inverted client area places nothing, so FindPlaced then gives an empty rectangle
    // for every id.
    if (W <= 0 || H <= 0) {
        return out;
    }
    // The video columns take 70 % of the width and 60 % of the height (single precision,
    // truncated, as the window always computed them).
    const int c = static_cast<int>(static_cast<float>(W) * 0.3f);
    const int e = static_cast<int>(static_cast<float>(H) * 0.6f);
    // Example with a 1000x600 client at left 0: c = 300, e = 360, d = (696 / 2) - 2 = 346.
    const int d = ((W - c - 4) / 2) - 2;

    auto place = [&out](int id, LayoutRect r) {
        out.push_back({id, r});
        return r;
    };

    // With that example, A is {2, 8, 342, 368}.
    const LayoutRect A = place(IDC_REMOTE_GROUP, {L + 2, 8, L - 4 + d, e + 8});
    const LayoutRect P = place(kRemotePane, {A.left + 4, A.top + 20, A.right - 4, A.bottom - 40});
    const LayoutRect Hb =
        place(IDC_HANGUP, {P.right - 132, P.bottom + 6, P.right - 2, A.bottom - 4});
    const LayoutRect S = place(IDC_SEND, {Hb.left - 132, Hb.top, Hb.left - 2, Hb.bottom});
    place(IDC_MESSAGE, {P.left + 2, S.top, S.left - 2, S.bottom});
    // The local group mirrors A to its right, with the same top and bottom: for A {2, 8, 342, 368}
    // it is {346, 8, 684, 368}.
    const LayoutRect F =
        place(IDC_LOCAL_GROUP, {A.right + 4, A.top, 2 * A.right + 2 - A.left, A.bottom});
    const LayoutRect G = place(kLocalPane, {F.left + 4, F.top + 20, F.right - 4, F.bottom - 40});
    const LayoutRect T = place(IDC_MODE_TAB, {F.right + 2, F.top, R - 4, B - 4});

    // Settings column: three rows of label + edit, the action button, the local-port row.
    const LayoutRect K1 = place(IDC_LABEL_ROW1, {T.left + 4, T.top + 36, F.right + 84, T.top + 66});
    const LayoutRect E1{K1.right + 2, K1.top, R - 4, K1.bottom};
    // The host, peer-host and WHIP-URL edits all take the row-1 edit rectangle.
    for (int id : {IDC_PLATFORM_HOST, IDC_PEER_HOST, IDC_WHIP_URL}) {
        place(id, E1);
    }
    const int rowHeight1 = K1.bottom - K1.top;
    const LayoutRect K2 =
        place(IDC_LABEL_ROW2, {K1.left, K1.bottom + 4, K1.right, K1.bottom + 4 + rowHeight1});
    const LayoutRect E2{E1.left, K2.top, E1.right, K2.bottom};
    for (int id : {IDC_PLATFORM_PORT, IDC_PEER_PORT}) {
        place(id, E2);
    }
    const int rowHeight2 = K2.bottom - K2.top;
    const LayoutRect K3 =
        place(IDC_LABEL_DEVICE_ID, {K2.left, K2.bottom + 4, K2.right, K2.bottom + 6 + rowHeight2});
    const LayoutRect E3 = place(IDC_DEVICE_ID, {E2.left, K3.top, E2.right, K3.bottom});
    const LayoutRect N{K3.left + 80, K3.bottom + 12, E3.right - 80, K3.bottom + 62};
    for (int id : {IDC_START, IDC_LAN_CALL, IDC_WHIP_PUSH}) {
        place(id, N);
    }
    const int buttonHeight = N.bottom - N.top;
    // One button height is left free between the action buttons and the local-port row.
    const int k4Top = N.bottom + 4 + buttonHeight;
    const LayoutRect K4 =
        place(IDC_LABEL_LOCAL_PORT, {K3.left, k4Top, K3.right, k4Top + (K3.bottom - K3.top)});
    place(IDC_LOCAL_PORT, {E3.left, K4.top, E3.right, K4.bottom});
    place(IDC_LAN_SERVICE, {N.left, K4.bottom + 4, N.right, K4.bottom + 4 + buttonHeight});

    const LayoutRect D = place(IDC_DEVICE_GROUP, {F.right + 6, N.bottom + 16, R - 2, B - 2});
    place(IDC_DEVICE_LIST, {D.left + 2, D.top + 24, D.right - 2, D.bottom});

    // Source row under the local pane. Combo rectangles include their 100-pixel drop-down.
    const LayoutRect C0 =
        place(IDC_SOURCE_KIND, {G.left + 6, G.bottom + 4, G.left + 116, G.bottom + 104});
    const LayoutRect C1 =
        place(IDC_VIDEO_DEVICE,
              {C0.right + 4, C0.top, C0.right + 4 + ((R - C0.right - L - c - 150) / 2), C0.bottom});
    const LayoutRect C2 =
        place(IDC_AUDIO_DEVICE, {C1.right + 4, C1.top, R - L - c - 152, C1.bottom});
    const LayoutRect U = place(IDC_SOURCE_URL, {C1.left, C1.top, C2.right, C1.top + 30});
    const LayoutRect V = place(IDC_PREVIEW, {U.right + 4, U.top, G.right - 2, U.bottom});
    // The log group spans from the remote group's left edge to the preview's right edge and fills
    // down to the bottom.
    const LayoutRect Q = place(IDC_LOG_GROUP, {A.left, A.bottom + 6, V.right, B - 4});
    place(IDC_LOG, {Q.left + 6, Q.top + 24, Q.right - 6, Q.bottom - 2});
    return out;
}

LayoutRect FindPlaced(const std::vector<PlacedControl>& placed, int id) {
    for (const PlacedControl& p : placed) {
        if (p.id == id) {
            return p.rect;
        }
    }
    // An id that was never placed gives a default-constructed rectangle.
    return {};
}

} // namespace velanti::app
