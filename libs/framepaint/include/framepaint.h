/** @file
 * framepaint: draws packed YUYV 4:2:2 pictures with a one-line overlay text into a pane widget
 * (Qt 6), the video panes of the desktop program.
 *
 * The window handle of every call is a framepaint::PaneWidget (framepaint_pane.h; pass
 * pane->Handle()), a QWidget that shows the picture of the renderer attached to it, scaled to its
 * client rectangle, or its plain background when no renderer is attached. A handle that is not a
 * live pane is refused with -1, never dereferenced.
 *
 * @par Threads
 * Blit_Initial, Blit_UpdateData, Blit_Render and Blit_Release may run on any thread (the
 * desktop program calls them from its video workers); one renderer is used by one thread at a time.
 * Blit_Render never paints itself and never waits for the window thread: it hands the latest
 * picture to the pane under a lock and schedules a repaint on the pane's thread. The pane must
 * outlive every renderer attached to it; if it does not, the orphaned renderer's Blit_Render calls
 * fail with -1 (Blit_UpdateData still takes pictures) and Blit_Release still frees it. After
 * Blit_Release returns, the pane holds nothing of the renderer's. The library calls nothing back.
 *
 * @par Result codes
 * 0 success; -1 anything refused (a NULL or dead handle, a bad size, rectangle or layout), with
 * nothing changed. No exception leaves the library.
 *
 * Pictures are converted to RGB with the BT.601 video-range matrix the decoders deliver.
 */
#ifndef VELANTI_FRAMEPAINT_H
#define VELANTI_FRAMEPAINT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(FRAMEPAINT_BUILDING)
#define FRAMEPAINT_API __attribute__((visibility("default")))
#else
#define FRAMEPAINT_API /**< marks the library's exports (visible while it is built) */
#endif

#ifdef __cplusplus
#define FRAMEPAINT_NOEXCEPT noexcept /**< no exception ever leaves the library */
#else
#define FRAMEPAINT_NOEXCEPT /**< noexcept in C++: no exception ever leaves the library */
#endif

/** Four-character code of the only picture layout accepted, packed YUYV 4:2:2, as a number (the
 * text "YUY2" read little-endian). Blit_Initial takes the code as text. */
#define BLIT_FOURCC_YUY2 0x32595559u /* 'Y','U','Y','2' little-endian */

/** An opaque renderer, made by Blit_Initial and freed by Blit_Release. */
typedef struct BlitRenderer BlitRenderer;

/** A rectangle in pixels: right and bottom are exclusive. */
typedef struct BlitRect {
    int32_t left;   /**< first column */
    int32_t top;    /**< first row */
    int32_t right;  /**< the column after the last */
    int32_t bottom; /**< the row after the last */
} BlitRect;

/** Font of the overlay text, given when a renderer is made. */
typedef struct BlitFont {
    uint16_t faceName[36]; /**< UTF-16, NUL-terminated, e.g. "Arial"; empty: Arial */
    int32_t width;         /**< 36; the face keeps its own proportions, so this is not used */
    int32_t height;        /**< 36: character cell height (ascent + descent) in picture pixels;
                              0 or less: 36 */
    uint8_t reserved[8];   /**< zero */
} BlitFont;

/** Overlay drawn over each picture. */
typedef struct BlitOverlay {
    uint16_t text[128]; /**< UTF-16, NUL-terminated; empty = no overlay */
    uint32_t alpha;     /**< 0..255 opacity of the text background box (the program passes 180);
                           larger values count as 255 */
    uint32_t textColor; /**< 0xBBGGRR (the program passes 0x00FFFF: yellow) */
    uint32_t backColor; /**< 0xBBGGRR of the box behind the text (0x151515) */
    BlitRect textRect;  /**< the box, in picture pixels; the line is centred on it vertically
                           and may overhang a box lower than the font. Empty: no overlay */
} BlitOverlay;

/**
 * Makes a renderer for pictures of one size and layout, attached to a pane.
 * A pane has at most one renderer: a new one replaces the old one, whose later Blit_Render calls
 * fail; the old picture stays on screen until the new renderer presents its first.
 * @param renderer (OUT) the new renderer; set to NULL on failure
 * @param window PaneWidget::Handle() of the pane to draw into
 * @param width picture width in pixels: even, 2..16384
 * @param height picture height in pixels: 1..16384
 * @param flags reserved, 0 (ignored)
 * @param buffers 1 (ignored)
 * @param fourcc the layout as a NUL-terminated text; only "YUY2" is accepted
 * @param font overlay font, read during the call (NULL: Arial, 36 pixels high)
 * @return 0 on success; -1 for a NULL renderer, a window that is not a live pane, a bad size or
 * an unknown layout.
 */
FRAMEPAINT_API int Blit_Initial(BlitRenderer** renderer, void* window, int width, int height,
                                int flags, int buffers, const char* fourcc,
                                const BlitFont* font) FRAMEPAINT_NOEXCEPT;

/**
 * Takes over one picture and its overlay: the picture is converted to RGB into a picture of the
 * renderer's own before the call returns, so the caller's buffer is free again at once.
 * @param renderer from Blit_Initial
 * @param plane 0 (the layout has one plane)
 * @param picture YUYV bytes, width * 2 bytes per row, height rows
 * @param width must equal the renderer's width
 * @param height must equal the renderer's height
 * @param source the part of the picture to show, inside the picture and not empty (NULL: all)
 * @param flags reserved, 0 (ignored)
 * @param layers 1 (ignored)
 * @param overlay text drawn over the picture, read during the call (NULL: none)
 * @return 0 when taken; -1 for a NULL renderer or picture, another plane, a size that is not the
 * renderer's or a source rectangle outside the picture. Nothing changes on -1.
 */
FRAMEPAINT_API int Blit_UpdateData(BlitRenderer* renderer, int plane, const uint8_t* picture,
                                   int width, int height, const BlitRect* source, int flags,
                                   int layers, const BlitOverlay* overlay) FRAMEPAINT_NOEXCEPT;

/**
 * Presents the last picture taken, scaled into target (the pane's client rectangle). The picture
 * is handed to the pane, not copied; a picture presented before the pane painted the previous one
 * replaces it (the latest wins).
 * @param renderer from Blit_Initial
 * @param window the window given to Blit_Initial
 * @param present 1 (ignored)
 * @param target where the picture goes in pane coordinates, not empty (NULL: the whole pane, as
 * it is at each paint); what it leaves of the pane is black
 * @param r0 reserved, 0 (ignored)
 * @param r1 reserved, 0 (ignored)
 * @return 0 when a repaint was scheduled; -1 for a NULL renderer, another window, an empty
 * target, no picture taken yet, a destroyed pane or a renderer replaced by a newer one on its
 * pane.
 */
FRAMEPAINT_API int Blit_Render(BlitRenderer* renderer, void* window, int present,
                               const BlitRect* target, int r0, int r1) FRAMEPAINT_NOEXCEPT;

/**
 * Frees a renderer and sets *renderer to NULL; the pane shows its background again (unless a newer
 * renderer replaced this one). May run while the window thread paints.
 * @param renderer the address of the renderer; NULL or an empty handle is a harmless no-op
 */
FRAMEPAINT_API void Blit_Release(BlitRenderer** renderer) FRAMEPAINT_NOEXCEPT;

/**
 * Reads the pane's client rectangle as the window thread last laid it out (safe on any thread):
 * (0, 0, width, height), recorded when the pane is made, resized and shown.
 * @param window PaneWidget::Handle() of a pane
 * @param rect (OUT) the rectangle
 * @return 0, or -1 for a NULL argument or a window that is not a live pane.
 */
FRAMEPAINT_API int Blit_GetClientRect(void* window, BlitRect* rect) FRAMEPAINT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
