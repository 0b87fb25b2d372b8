/*
 * An application outside the project, built against an installed SDK: it prints the SDK's
 * version and every file of the SDK's libraries mapped into the process, so its caller can see
 * where the dynamic loader found them.
 */
#include <velanti_open.h>

#include <stdio.h>
#include <string.h>

static void PrintLoadedSdkFiles(void) {
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) {
        perror("/proc/self/maps");
        return;
    }
    char line[4096];
    char last[4096] = "";
    while (fgets(line, sizeof line, maps) != NULL) {
        const char* path = strchr(line, '/');
        if (path == NULL || strstr(path, "libVelanti") == NULL || strcmp(path, last) == 0) {
            continue;
        }
        /* A library has several mappings in a row; each file is printed once. */
        snprintf(last, sizeof last, "%s", path);
        printf("loaded: %s", path);
    }
    fclose(maps);
}

int main(void) {
    char version[64] = "";
    if (Velanti_Device_GetVersion(version) != 0) {
        fprintf(stderr, "Velanti_Device_GetVersion failed\n");
        return 1;
    }
    printf("version: %s\n", version);
    PrintLoadedSdkFiles();
    return 0;
}
