// The library context: sample rate and channel count for the effects.
#include "SpInternal.h"

// Creates the context with defaults of 44100 Hz, one channel and a length of five seconds, plus a
// one-sample output buffer; sp_destroy frees both and sets the caller's pointer to null.
extern "C" int sp_create(sp_data** spp) {
    sp_data* sp = static_cast<sp_data*>(std::calloc(1, sizeof(sp_data)));
    *spp = sp;
    // When the allocation fails, *spp has already been set to null, so the caller sees null
    // alongside the return of 1.
    if (sp == nullptr) return 1;
    sp->out = static_cast<SPFLOAT*>(std::calloc(1, sizeof(SPFLOAT)));
    sp->sr = 44100;
    sp->nchan = 1;
    sp->len = 5 * 44100;
    sp->pos = 0;
    std::strcpy(sp->filename, "test.wav");
    sp->rand = 0;
    return 0;
}

extern "C" int sp_destroy(sp_data** spp) {
    // A null handle or an already destroyed context is left alone, so calling this twice does
    // nothing the second time.
    if (spp != nullptr && *spp != nullptr) {
        std::free((*spp)->out);
        std::free(*spp);
        *spp = nullptr;
    }
    return 0;
}
