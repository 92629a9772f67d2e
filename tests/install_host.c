/* A host built against an installed copy of the library. */
#include <nuboenc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Each check exits with its own code, 1 to 5, so the status tells which step failed. */
int main(void) {
    const char *name = NULL;
    uint32_t samples = 0, bytes = 0;
    unsigned char *dsi = NULL;
    uint32_t dsiLength = 0;
    nuboEncHandle h;
    EncoderConfig *cfg;

    if (nuboEncGetVersion(&name, NULL) != 104 || strcmp(name, "1.28") != 0) return 1;
    h = nuboEncOpen(44100, 2, &samples, &bytes);
    if (h == NULL || samples != 2048 || bytes != 1536) return 2;
    cfg = nuboEncGetCurrentConfiguration(h);
    cfg->objectType = NUBOENC_LOW;
    if (nuboEncSetConfiguration(h, cfg) != 1) return 3;
    if (nuboEncGetDecoderSpecificInfo(h, &dsi, &dsiLength) != 0 || dsiLength != 2) return 4;
    /* The two bytes pack object type 2 in 5 bits, rate index 4 in 4 and channel configuration 2 in
       4: 00010 0100 0010 000. */
    if (dsi[0] != 0x12 || dsi[1] != 0x10) return 5;
    free(dsi);
    nuboEncClose(h);
    printf("installed host ok\n");
    return 0;
}
