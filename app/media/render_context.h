// RenderContext and DecodeAndRender: turning one queued frame into a picture in a video pane.
//
// An encoded frame is decoded, a raw I420 picture converted, with mediarecast; the YUYV picture
// and a one-line status text are drawn with framepaint into the pane. One context per pane;
// DecodeAndRender runs only on the worker that owns the context. The window thread touches a
// context only while that worker is stopped (Release), or sets its target pane (atomic).
#pragma once

#include "framepaint.h"
#include "mediarecast.h"
#include "pullway.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace velanti::app {

struct RenderContext {
    RecastConverter* converter = nullptr; // decoder or scaler, made by the first frame
    bool converterIsScaler = false;       // which kind converter is
    int converterWidth = 0;               // source size a scaler was made for
    int converterHeight = 0;
    BlitRenderer* renderer = nullptr; // null until the first frame and after a size change
    int rendererWidth = 0;            // picture size the renderer was made for
    int rendererHeight = 0;
    void* rendererWindow = nullptr;     // the pane the renderer was made for
    std::atomic<void*> window{nullptr}; // the target pane (a framepaint::PaneWidget)
    BlitRect lastClientRect{};          // as last recorded by the size check; zero at first
    int32_t framesDrawn = 0;            // pictures presented since startTime was set
    int64_t startTime = 0;              // seconds since 1970 at the first renderer; 0: not yet

    // Over the context's life, readable on any thread (tests, benchmarks): frames handed to
    // DecodeAndRender, and pictures it presented.
    std::atomic<uint64_t> framesReceived{0};
    std::atomic<uint64_t> picturesDrawn{0};

    // Frees the converter and the renderer (the pane then shows its background). The last client
    // rectangle stays, so the next run into an unchanged pane shows its first frame.
    void Release();
};

// Draws one frame taken from a queue. payload holds info.length bytes; info is the worker's own
// copy, whose width and height are filled from the decoded picture. A frame that cannot be drawn
// is dropped; the next frame tries again.
void DecodeAndRender(RenderContext& context, const uint8_t* payload, StreamFrameInfo& info,
                     int32_t raw);

// The status text: "[W x H]  HHHH:MM:SS  N" (two blanks before the time and before the count).
std::string FormatOverlayText(int width, int height, int64_t elapsedSeconds, int32_t framesDrawn);

// Where the status text goes in a picture of this height with a text of this many characters.
BlitRect OverlayRect(int textLength, int pictureHeight);

// The overlay record for a text: UTF-16, empty when it needs more than 128 positions.
BlitOverlay MakeOverlay(const std::string& text, int pictureHeight);

// The renderer's font: "Arial", 36 by 36.
BlitFont OverlayFont();

} // namespace velanti::app
