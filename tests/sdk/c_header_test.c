/* Uses the SDK from C through its public header alone. */
#include <velanti_open.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    char version[32];
    VelantiDevice device = NULL;
    VelantiDeviceOptions options;
    if (Velanti_Device_GetVersion(version) != 0 || strncmp(version, "VelantiDevice v1.0.", 19) != 0)
        return 1;
    /* Before Init every instance export refuses. */
    if (Velanti_Device_Create(&device, "127.0.0.1", 0, 0, NULL, NULL, NULL) != -100)
        return 2;
    if (Velanti_Device_Release(&device) != -1)
        return 3;
    /* The options struct as a C application fills it: zeroed, then its size. */
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.kind = VELANTI_INSTANCE_LAN_CLIENT;
    options.host = "127.0.0.1";
    options.port = 0;
    options.lanKey = "a LAN key";
    options.maxPeers = VELANTI_DEFAULT_MAX_PEERS;
    if (VELANTI_DEVICE_OPTIONS_SIZE_1 > sizeof options)
        return 4;
    if (Velanti_Device_CreateWithOptions(&device, &options, NULL, NULL) != -100 || device != NULL)
        return 5;
    if (Velanti_Device_SetAccessToken(NULL, "token") != -100)
        return 6;
    if (DEVICE_EVENT_ACCESS_DENIED != 7)
        return 7;
    printf("%s\n", version);
    return 0;
}
