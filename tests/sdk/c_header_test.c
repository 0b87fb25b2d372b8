/* Uses the SDK from C through its public header alone. */
#include <velanti_open.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    char version[32];
    VelantiDevice device = NULL;
    if (Velanti_Device_GetVersion(version) != 0 || strncmp(version, "VelantiDevice v1.0.", 19) != 0)
        return 1;
    /* Before Init every instance export refuses. */
    if (Velanti_Device_Create(&device, "127.0.0.1", 0, 0, NULL, NULL, NULL) != -100)
        return 2;
    if (Velanti_Device_Release(&device) != -1)
        return 3;
    printf("%s\n", version);
    return 0;
}
