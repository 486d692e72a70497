/* Block forms of the per-sample compute calls of some effects: each computes
 * `count` samples exactly as `count` calls of sp_X_compute would, reading the
 * parameters once at the start. `out` may be `in`. Only this implementation
 * has them; code built against another Soundpipe calls sp_X_compute per
 * sample instead (KV_SOUNDPIPE_BLOCKS tells which).
 */
#ifndef KV_SOUNDPIPE_BLOCKS_H
#define KV_SOUNDPIPE_BLOCKS_H

#include "soundpipe.h"

#define KV_SOUNDPIPE_BLOCKS 1

#ifdef __cplusplus
extern "C" {
#endif

int sp_bitcrush_compute_block(sp_data* sp, sp_bitcrush* p, const SPFLOAT* in, SPFLOAT* out, int count);
int sp_compressor_compute_block(sp_data* sp, sp_compressor* p, const SPFLOAT* in, SPFLOAT* out, int count);
int sp_pshift_compute_block(sp_data* sp, sp_pshift* p, const SPFLOAT* in, SPFLOAT* out, int count);

#ifdef __cplusplus
}
#endif

#endif /* KV_SOUNDPIPE_BLOCKS_H */
