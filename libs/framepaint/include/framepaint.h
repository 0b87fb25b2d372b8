/*
 * framepaint: draws packed YUYV 4:2:2 pictures with a one-line overlay text into a pane widget.
 *
 * The window handle of every call is a framepaint::PaneWidget (framepaint_pane.h), a QWidget that
 * shows the picture of the renderer attached to it, scaled to its client rectangle, or its plain
 * background when no renderer is attached.
 *
 * Threads: Blit_Initial, Blit_UpdateData, Blit_Render and Blit_Release may run on any thread (the
 * desktop program calls them from its video workers); one renderer is used by one thread at a time.
 * Blit_Render never paints itself and never waits for the window thread: it hands the latest picture
 * to the pane under a lock and schedules a repaint on the pane's thread. The pane must outlive every
 * renderer attached to it.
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
#define FRAMEPAINT_API
#endif

/* Four-character code of the only picture layout accepted: packed YUYV 4:2:2. */
#define BLIT_FOURCC_YUY2 0x32595559u /* 'Y','U','Y','2' little-endian */

typedef struct BlitRenderer BlitRenderer;

/* A rectangle in pixels: right and bottom are exclusive. */
typedef struct BlitRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} BlitRect;

/* Font of the overlay text, given when a renderer is made. */
typedef struct BlitFont {
    uint16_t faceName[36]; /* UTF-16, NUL-terminated, e.g. "Arial" */
    int32_t width;         /* 36 */
    int32_t height;        /* 36: character cell height in picture pixels */
    uint8_t reserved[8];   /* zero */
} BlitFont;

/* Overlay drawn over each picture. */
typedef struct BlitOverlay {
    uint16_t text[128];  /* UTF-16, NUL-terminated; empty = no overlay */
    uint32_t alpha;      /* 0..255 opacity of the text background box (the program passes 180) */
    uint32_t textColor;  /* 0xBBGGRR (the program passes 0x00FFFF: yellow) */
    uint32_t backColor;  /* 0xBBGGRR of the box behind the text (0x151515) */
    BlitRect textRect;   /* where the text goes, in picture pixels */
} BlitOverlay;

/*
 * Makes a renderer for pictures of one size and layout, attached to a pane.
 *   renderer  OUT: the new renderer; left NULL on failure.
 *   window    the framepaint::PaneWidget to draw into (as a pointer).
 *   width, height  picture size in pixels (both >= 1; width even).
 *   flags     reserved, 0.   buffers: 1.
 *   fourcc    "YUY2" as a NUL-terminated text or BLIT_FOURCC_YUY2 (as text: the program passes "YUY2").
 *   font      overlay font (NULL: a default font).
 * Returns 0 on success; -1 for a NULL renderer/window, a bad size or an unknown layout.
 * A pane has at most one renderer: a new one replaces the old one's picture.
 */
FRAMEPAINT_API int Blit_Initial(BlitRenderer** renderer, void* window, int width, int height,
                                int flags, int buffers, const char* fourcc, const BlitFont* font);

/*
 * Takes over one picture and its overlay (the picture is copied before the call returns).
 *   renderer  from Blit_Initial.   plane: 0.
 *   picture   YUYV bytes, width * 2 bytes per row, height rows.
 *   width, height  must equal the renderer's size.
 *   source    the part of the picture to show (NULL: all of it).
 *   flags     reserved, 0.   layers: 1.
 *   overlay   text drawn over the picture (NULL: none).
 * Returns 0 when taken; -1 for bad arguments or a size that is not the renderer's.
 */
FRAMEPAINT_API int Blit_UpdateData(BlitRenderer* renderer, int plane, const uint8_t* picture,
                                   int width, int height, const BlitRect* source, int flags,
                                   int layers, const BlitOverlay* overlay);

/*
 * Presents the last picture taken, scaled into target (the pane's client rectangle).
 *   renderer, window  as given to Blit_Initial.   present: 1.
 *   target    client rectangle of the pane (NULL: the whole pane).
 *   r0, r1    reserved, 0.
 * Returns 0 when a repaint was scheduled; -1 for bad arguments or no picture yet.
 */
FRAMEPAINT_API int Blit_Render(BlitRenderer* renderer, void* window, int present,
                               const BlitRect* target, int r0, int r1);

/*
 * Frees a renderer and sets *renderer to NULL; the pane shows its background again. NULL or an
 * empty handle is a harmless no-op.
 */
FRAMEPAINT_API void Blit_Release(BlitRenderer** renderer);

/*
 * Reads the pane's client rectangle as the window thread last laid it out (safe on any thread).
 * Returns 0, or -1 for a NULL argument.
 */
FRAMEPAINT_API int Blit_GetClientRect(void* window, BlitRect* rect);

#ifdef __cplusplus
}
#endif

#endif
