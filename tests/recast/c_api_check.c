/* Compiled as C: the public headers stand alone and the calls link without C++ help. */
#include "httpfetch.h"
#include "mediarecast.h"
#include "pullway.h"
#include "soundin.h"
#include "soundout.h"

int RecastCApiCheck(void) {
    RecastConverter* converter = 0;
    StreamFrameInfo info = {0};
    StreamMediaInfo media = {0};
    SoundInDevice device = {{0}};
    if (Recast_Create(&converter) != 0 || !converter)
        return 1;
    Recast_Release(&converter);
    if (converter)
        return 2;
    Recast_Release(&converter); /* harmless on NULL */
    return (int)(info.length + (uint32_t)media.videoCodec + (uint32_t)device.name[0]);
}
