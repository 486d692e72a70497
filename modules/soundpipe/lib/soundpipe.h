/* Soundpipe C API: the context and the nine effects used by PipeFxModules.
 *
 * Output matches the Soundpipe library compiled as its CMake target does (SSE
 * float maths, -ffp-contract=off, no fast-math, subnormals kept): every
 * non-NaN output bit for bit, and a NaN wherever the library gives a NaN (the
 * sign of a NaN is not matched; the library's own changes with its compiler
 * flags). Every effect follows the same life cycle:
 *   sp_X_create(&p)            allocates the effect; returns SP_OK.
 *   sp_X_init(sp, p, ...)      sets the default parameters, derives constants
 *                              from sp->sr and allocates buffers; SP_OK, or
 *                              SP_NOT_OK when an allocation failed.
 *   sp_X_compute(sp, p, ...)   computes exactly one sample per call; parameters
 *                              are read on every call.
 *   sp_X_destroy(&p)           frees the effect and its buffers, sets p = NULL.
 * Parameters shown as `SPFLOAT *` point into the effect's private state; they
 * are valid from sp_X_init until sp_X_destroy. No parameter is clamped.
 * Nothing here allocates, locks or blocks after init.
 */
#ifndef KV_SOUNDPIPE_H
#define KV_SOUNDPIPE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPFLOAT float
#define SP_OK 1
#define SP_NOT_OK 0

/* Context: sample rate and channel count read by the effects. The output
 * buffer, length, position, file name and random state are kept for
 * compatibility; no effect reads them. */
typedef struct sp_data {
    SPFLOAT* out;
    int sr;
    int nchan;
    unsigned long len;
    unsigned long pos;
    char filename[200];
    uint32_t rand;
} sp_data;

/* Allocates a context at 44100 Hz, 1 channel, one output float set to 0;
 * returns 0 (1 when allocation failed, *spp then NULL). */
int sp_create(sp_data** spp);
/* Frees the context and its output float; sets *spp = NULL; returns 0. */
int sp_destroy(sp_data** spp);

/* ---- autowah: envelope-driven band-pass wah --------------------------- */
typedef struct sp_autowah {
    SPFLOAT* level; /* wet gain, default 0.1 */
    SPFLOAT* wah;   /* wet amount 0..1, default 0 */
    SPFLOAT* mix;   /* dry/wet in percent, default 100 */
    struct sp_autowah_state* state;
} sp_autowah;

int sp_autowah_create(sp_autowah** p);
int sp_autowah_destroy(sp_autowah** p);
int sp_autowah_init(sp_data* sp, sp_autowah* p);
int sp_autowah_compute(sp_data* sp, sp_autowah* p, SPFLOAT* in, SPFLOAT* out);

/* ---- bitcrush: quantiser plus sample-and-hold -------------------------- */
typedef struct sp_bitcrush {
    SPFLOAT bitdepth; /* bits (floored), default 8 */
    SPFLOAT srate;    /* hold rate in Hz, default 10000 */
    SPFLOAT incr;     /* internal: hold step in samples */
    SPFLOAT index;    /* internal: position of the next update */
    SPFLOAT value;    /* internal: held value, scaled by 65536 */
    int32_t sample_index;
} sp_bitcrush;

int sp_bitcrush_create(sp_bitcrush** p);
int sp_bitcrush_destroy(sp_bitcrush** p);
int sp_bitcrush_init(sp_data* sp, sp_bitcrush* p);
int sp_bitcrush_compute(sp_data* sp, sp_bitcrush* p, SPFLOAT* in, SPFLOAT* out);

/* ---- compressor: feed-forward, gain smoothed in dB --------------------- */
typedef struct sp_compressor {
    SPFLOAT* ratio;  /* default 1 */
    SPFLOAT* thresh; /* dB, default 0 */
    SPFLOAT* atk;    /* seconds, default 0.1 */
    SPFLOAT* rel;    /* seconds, default 0.1 */
    struct sp_compressor_state* state;
} sp_compressor;

int sp_compressor_create(sp_compressor** p);
int sp_compressor_destroy(sp_compressor** p);
int sp_compressor_init(sp_data* sp, sp_compressor* p);
int sp_compressor_compute(sp_data* sp, sp_compressor* p, SPFLOAT* in, SPFLOAT* out);

/* ---- crossfade: linear mix of two inputs ------------------------------- */
typedef struct sp_crossfade {
    SPFLOAT pos; /* 0 gives in1, 1 gives in2; default 0.5 */
} sp_crossfade;

int sp_crossfade_create(sp_crossfade** p);
int sp_crossfade_destroy(sp_crossfade** p);
int sp_crossfade_init(sp_data* sp, sp_crossfade* p);
int sp_crossfade_compute(sp_data* sp, sp_crossfade* p, SPFLOAT* in1, SPFLOAT* in2, SPFLOAT* out);

/* ---- delay: feedback delay line ----------------------------------------- */
typedef struct sp_delay {
    SPFLOAT time;     /* seconds; read only by init, which sizes the line */
    SPFLOAT feedback; /* default 0 */
    SPFLOAT last;     /* unused */
    SPFLOAT* buf;     /* internal: the line, bufsize floats */
    uint32_t bufsize;
    uint32_t bufpos;
} sp_delay;

int sp_delay_create(sp_delay** p);
int sp_delay_destroy(sp_delay** p);
/* The line holds round(time * sr) samples. A line of 0 samples outputs 0
 * and returns SP_NOT_OK from compute. */
int sp_delay_init(sp_data* sp, sp_delay* p, SPFLOAT time);
int sp_delay_compute(sp_data* sp, sp_delay* p, SPFLOAT* in, SPFLOAT* out);

/* ---- phaser: 4-notch stereo phaser with feedback and LFO --------------- */
typedef struct sp_phaser {
    SPFLOAT* MaxNotch1Freq; /* Hz, default 800 */
    SPFLOAT* MinNotch1Freq; /* Hz, default 100 */
    SPFLOAT* Notch_width;   /* Hz, default 1000 */
    SPFLOAT* NotchFreq;     /* ratio between notches, default 1.5 */
    SPFLOAT* VibratoMode;   /* non-zero: wet only, default 0 */
    SPFLOAT* depth;         /* default 1 */
    SPFLOAT* feedback_gain; /* default 0 */
    SPFLOAT* invert;        /* non-zero: negate wet, default 0 */
    SPFLOAT* level;         /* dB, default 0 */
    SPFLOAT* lfobpm;        /* LFO rate in beats per minute, default 30 */
    struct sp_phaser_state* state;
} sp_phaser;

int sp_phaser_create(sp_phaser** p);
int sp_phaser_destroy(sp_phaser** p);
int sp_phaser_init(sp_data* sp, sp_phaser* p);
int sp_phaser_compute(sp_data* sp, sp_phaser* p, SPFLOAT* in1, SPFLOAT* in2, SPFLOAT* out1, SPFLOAT* out2);

/* ---- pshift: two-tap crossfading delay pitch shifter ------------------- */
typedef struct sp_pshift {
    SPFLOAT* shift;  /* semitones, default 0 */
    SPFLOAT* window; /* samples, default 1000 */
    SPFLOAT* xfade;  /* samples, default 10 */
    struct sp_pshift_state* state;
} sp_pshift;

int sp_pshift_create(sp_pshift** p);
int sp_pshift_destroy(sp_pshift** p);
int sp_pshift_init(sp_data* sp, sp_pshift* p);
int sp_pshift_compute(sp_data* sp, sp_pshift* p, SPFLOAT* in, SPFLOAT* out);

/* ---- smoother: one-pole smoother given by its half-time ---------------- */
typedef struct sp_smoother {
    SPFLOAT smooth; /* half-time in seconds, default 0.01 */
    SPFLOAT a1, b0, y0;
    SPFLOAT psmooth; /* internal: smooth value a1 and b0 were made for */
    SPFLOAT onedsr;  /* internal: 1 / sr */
} sp_smoother;

int sp_smoother_create(sp_smoother** p);
int sp_smoother_destroy(sp_smoother** p);
int sp_smoother_init(sp_data* sp, sp_smoother* p);
int sp_smoother_compute(sp_data* sp, sp_smoother* p, SPFLOAT* in, SPFLOAT* out);

/* ---- zitarev: 8-line FDN stereo reverb with two peaking EQs ------------ */
typedef struct sp_zitarev {
    SPFLOAT* in_delay;   /* pre-delay in ms, default 60 */
    SPFLOAT* lf_x;       /* low/mid crossover in Hz, default 200 */
    SPFLOAT* rt60_low;   /* seconds, default 3 */
    SPFLOAT* rt60_mid;   /* seconds, default 2 */
    SPFLOAT* hf_damping; /* Hz, default 6000 */
    SPFLOAT* eq1_freq;   /* Hz, default 315 */
    SPFLOAT* eq1_level;  /* dB, default 0 */
    SPFLOAT* eq2_freq;   /* Hz, default 1500 */
    SPFLOAT* eq2_level;  /* dB, default 0 */
    SPFLOAT* mix;        /* 0 dry .. 1 wet, default 1 */
    SPFLOAT* level;      /* output level in dB, default -20 */
    struct sp_zitarev_state* state;
} sp_zitarev;

int sp_zitarev_create(sp_zitarev** p);
int sp_zitarev_destroy(sp_zitarev** p);
int sp_zitarev_init(sp_data* sp, sp_zitarev* p);
int sp_zitarev_compute(sp_data* sp, sp_zitarev* p, SPFLOAT* in1, SPFLOAT* in2, SPFLOAT* out1, SPFLOAT* out2);

#ifdef __cplusplus
}
#endif

#endif /* KV_SOUNDPIPE_H */
