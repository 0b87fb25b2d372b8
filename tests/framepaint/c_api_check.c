/* Compiled as C: the renderer's header stands alone and its calls link without C++ help. */
#include "framepaint.h"

int FramepaintCApiCheck(void) {
    BlitRenderer* renderer = 0;
    BlitRect rect = {0, 0, 0, 0};
    BlitFont font = {{0}, 36, 36, {0}};
    BlitOverlay overlay = {{0}, 180, 0x00FFFFu, 0x151515u, {2, 2, 20, 32}};
    if (Blit_Initial(&renderer, 0, 2, 2, 0, 1, "YUY2", &font) != -1 || renderer)
        return 1;
    if (Blit_UpdateData(renderer, 0, 0, 2, 2, &rect, 0, 1, &overlay) != -1)
        return 2;
    if (Blit_GetClientRect(0, &rect) != -1)
        return 3;
    Blit_Release(&renderer);
    Blit_Release(0);
    return BLIT_FOURCC_YUY2 == 0x32595559u ? 0 : 4;
}
