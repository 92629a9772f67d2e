/* Smallest useful host: opens an encoder, prints its version and decoder
 * configuration, and closes it. */
#include <nuboenc.h>
#include <stdio.h>
#include <stdlib.h>

/* Walks one encoder through opening, configuring, querying and closing without coding any audio;
   only a failed open ends it early. */
int main(void) {
    const char *name = NULL, *banner = NULL;
    uint32_t samples = 0, bytes = 0;
    unsigned char *dsi = NULL;
    uint32_t dsiLength = 0;
    nuboEncHandle h;
    EncoderConfig *cfg;

    nuboEncGetVersion(&name, &banner);
    printf("nuboenc %s\n%s\n", name, banner);
    h = nuboEncOpen(44100, 2, &samples, &bytes);
    if (h == NULL) {
        fprintf(stderr, "could not open an encoder\n");
        return 1;
    }
    cfg = nuboEncGetCurrentConfiguration(h);
    cfg->objectType = NUBOENC_LOW;
    nuboEncSetConfiguration(h, cfg);
    printf("44100 Hz stereo: %u samples per call, %u output bytes\n", samples, bytes);
    /* A nonzero result means that no buffer was handed over, so the bytes are printed and freed
       only on success. The library allocates them with malloc, hence free. */
    if (nuboEncGetDecoderSpecificInfo(h, &dsi, &dsiLength) == 0) {
        printf("decoder configuration:");
        for (uint32_t i = 0; i < dsiLength; i++) printf(" %02X", dsi[i]);
        printf("\n");
        free(dsi);
    }
    nuboEncClose(h);
    return 0;
}
