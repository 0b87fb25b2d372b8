#include "render_context.h"

#include <climits>
#include <cstdio>
#include <ctime>

namespace velanti::app {
namespace {

constexpr int kOverlayAlpha = 180;
constexpr uint32_t kOverlayTextColor = 0x00FFFF;
constexpr uint32_t kOverlayBackColor = 0x151515;

bool SameRect(const BlitRect& a, const BlitRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A converter that cannot serve this frame is replaced: a decoder cannot take a raw picture, and
// a scaler reads exactly one picture of the size it was made for.
void DropUnfitConverter(RenderContext& c, bool scaler, int width, int height) {
    if (c.converter != nullptr &&
        (c.converterIsScaler != scaler ||
         (scaler && (c.converterWidth != width || c.converterHeight != height)))) {
        Recast_Release(&c.converter);
    }
}

void MakeConverter(RenderContext& c, bool scaler, int width, int height) {
    if (scaler) {
        Recast_CreateSws(&c.converter, width, height, RECAST_PIXFMT_I420, width, height,
                         RECAST_PIXFMT_YUYV);
        c.converterWidth = width;
        c.converterHeight = height;
    } else if (Recast_Create(&c.converter) == 0 && c.converter != nullptr &&
               Recast_Init(c.converter, 0, -1, 0, 0, 1, 0, -1, 25, 25, 0x100000) != 0) {
        Recast_Release(&c.converter); // an unusable decoder would drop every later frame
    }
    c.converterIsScaler = scaler;
}

// Step 3: the picture of this frame in YUYV, or null. Fills info's size from a decoded picture.
uint8_t* ConvertPicture(RenderContext& c, const uint8_t* payload, StreamFrameInfo& info,
                        bool scaler) {
    uint8_t* picture = nullptr;
    int pictureLength = 0;
    int width = info.width;
    int height = info.height;
    if (scaler) {
        if (Recast_SwsScale(c.converter, payload, &picture, &pictureLength) != 0) {
            return nullptr;
        }
    } else {
        if (info.length > INT_MAX) {
            return nullptr;
        }
        int keyFrame = 0;
        if (Recast_RecastVideo(c.converter, payload, static_cast<int>(info.length), &width, &height,
                               &picture, &pictureLength, &keyFrame, 0, 0, 0, 0, 0, 1) != 0 ||
            width < 1 || height < 1 || width > UINT16_MAX || height > UINT16_MAX) {
            return nullptr;
        }
        // The decoded picture is the truth: the renderer is made for, and copies, its size.
        info.width = static_cast<uint16_t>(width);
        info.height = static_cast<uint16_t>(height);
    }
    // The renderer reads two bytes per pixel.
    if (picture == nullptr || pictureLength < 0 ||
        static_cast<int64_t>(pictureLength) < int64_t{width} * height * 2) {
        return nullptr;
    }
    return picture;
}

} // namespace

void RenderContext::Release() {
    Recast_Release(&converter);
    Blit_Release(&renderer);
}

std::string FormatOverlayText(int width, int height, int64_t elapsedSeconds, int32_t framesDrawn) {
    char text[160];
    std::snprintf(text, sizeof text, "[%d x %d]  %04d:%02d:%02d  %d", width, height,
                  static_cast<int>(elapsedSeconds / 3600),
                  static_cast<int>((elapsedSeconds / 60) % 60),
                  static_cast<int>(elapsedSeconds % 60), framesDrawn);
    return text;
}

BlitRect OverlayRect(int textLength, int pictureHeight) {
    BlitRect rect{};
    rect.left = 2;
    rect.top = 2;
    rect.right = 18 * textLength;
    rect.bottom = static_cast<int32_t>(static_cast<float>(pictureHeight) * 0.04f);
    if (rect.bottom < rect.top + 30) {
        rect.bottom = rect.top + 30;
    }
    return rect;
}

BlitOverlay MakeOverlay(const std::string& text, int pictureHeight) {
    BlitOverlay overlay{};
    constexpr size_t kPositions = sizeof overlay.text / sizeof overlay.text[0];
    if (text.size() < kPositions) {
        // The status text is ASCII, so each byte is one UTF-16 unit.
        for (size_t i = 0; i < text.size(); ++i) {
            overlay.text[i] = static_cast<unsigned char>(text[i]);
        }
    }
    overlay.alpha = kOverlayAlpha;
    overlay.textColor = kOverlayTextColor;
    overlay.backColor = kOverlayBackColor;
    int length = 0;
    while (overlay.text[length] != 0) {
        ++length;
    }
    overlay.textRect = OverlayRect(length, pictureHeight);
    return overlay;
}

BlitFont OverlayFont() {
    BlitFont font{};
    const char face[] = "Arial";
    for (size_t i = 0; face[i] != '\0'; ++i) {
        font.faceName[i] = static_cast<uint16_t>(face[i]);
    }
    font.width = 36;
    font.height = 36;
    return font;
}

void DecodeAndRender(RenderContext& c, const uint8_t* payload, StreamFrameInfo& info, int32_t raw) {
    c.framesReceived.fetch_add(1);
    if (payload == nullptr || info.length == 0) {
        return;
    }
    const bool scaler = raw != 0;
    if (scaler && uint64_t{info.length} < uint64_t{info.width} * info.height * 3 / 2) {
        return; // the scaler would read a whole picture from a shorter payload
    }
    DropUnfitConverter(c, scaler, info.width, info.height);
    if (c.converter == nullptr) {
        MakeConverter(c, scaler, info.width, info.height);
    }
    if (c.converter == nullptr) {
        return;
    }
    uint8_t* picture = ConvertPicture(c, payload, info, scaler);
    if (!scaler && picture == nullptr) {
        return;
    }

    const int width = info.width;
    const int height = info.height;
    void* window = c.window.load();
    if (c.renderer != nullptr &&
        (c.rendererWidth != width || c.rendererHeight != height || c.rendererWindow != window)) {
        Blit_Release(&c.renderer); // a renderer takes pictures of one size, for one pane
    }
    if (c.renderer == nullptr) {
        const BlitFont font = OverlayFont();
        Blit_Initial(&c.renderer, window, width, height, 0, 1, "YUY2", &font);
        c.rendererWidth = width;
        c.rendererHeight = height;
        c.rendererWindow = window;
        if (c.startTime < 1) {
            c.startTime = static_cast<int64_t>(std::time(nullptr));
            c.framesDrawn = 0;
        }
        if (c.renderer == nullptr) {
            return;
        }
    }
    if (picture == nullptr) {
        return;
    }

    // A pane whose size changed gets a new renderer with the next frame; this one is not shown.
    BlitRect client{};
    Blit_GetClientRect(window, &client);
    if (!SameRect(client, c.lastClientRect)) {
        Blit_Release(&c.renderer);
        c.lastClientRect = client;
        return;
    }

    const int64_t elapsed = static_cast<int64_t>(std::time(nullptr)) - c.startTime;
    const BlitOverlay overlay =
        MakeOverlay(FormatOverlayText(width, height, elapsed, c.framesDrawn), height);
    const BlitRect source{0, 0, width, height};
    int taken = Blit_UpdateData(c.renderer, 0, picture, width, height, &source, 0, 1, &overlay);
    if (taken != 0) {
        taken = Blit_UpdateData(c.renderer, 0, picture, width, height, &source, 0, 1, &overlay);
    }
    const int shown = Blit_Render(c.renderer, window, 1, &client, 0, 0);
    ++c.framesDrawn;
    if (taken == 0 && shown == 0) {
        c.picturesDrawn.fetch_add(1);
    }
}

} // namespace velanti::app
