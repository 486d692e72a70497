/* Block forms of the per-sample compute calls of some effects: each computes
 * `count` samples exactly as `count` calls of sp_X_compute would on
 * consecutive samples, reading the parameters once at the start, and leaves
 * the same state. Outputs may be the same buffers as inputs. Only this
 * implementation has them: its build defines KV_SP_BLOCK_COMPUTE=1, and code
 * that may be built against an installed Soundpipe checks it and otherwise
 * calls sp_X_compute once per sample.
 */
#ifndef KV_SOUNDPIPE_BLOCKS_H
#define KV_SOUNDPIPE_BLOCKS_H

#include "soundpipe.h"

#ifdef __cplusplus
extern "C" {
#endif

int sp_bitcrush_compute_block(sp_data* sp, sp_bitcrush* p, const SPFLOAT* in, SPFLOAT* out, int count);
int sp_compressor_compute_block(sp_data* sp, sp_compressor* p, const SPFLOAT* in, SPFLOAT* out, int count);
int sp_pshift_compute_block(sp_data* sp, sp_pshift* p, const SPFLOAT* in, SPFLOAT* out, int count);
int sp_autowah_compute_block(sp_data* sp, sp_autowah* p, const SPFLOAT* in, SPFLOAT* out, int count);
int sp_phaser_compute_block(sp_data* sp, sp_phaser* p, const SPFLOAT* in1, const SPFLOAT* in2, SPFLOAT* out1,
                            SPFLOAT* out2, int count);
int sp_zitarev_compute_block(sp_data* sp, sp_zitarev* p, const SPFLOAT* in1, const SPFLOAT* in2, SPFLOAT* out1,
                             SPFLOAT* out2, int count);

#ifdef __cplusplus
}
#endif

#endif /* KV_SOUNDPIPE_BLOCKS_H */
