/* Block computes of our Soundpipe effects: sp_X_compute_block(sp, p, ..., count)
 * gives the same output and leaves the same state as count calls of
 * sp_X_compute on consecutive samples, with the parameters read once at the
 * start. Outputs may be the same buffers as inputs. Only our library has
 * them: code that may be built against an installed Soundpipe checks
 * KV_SP_BLOCK_COMPUTE and falls back to one sp_X_compute per sample.
 */
#ifndef KV_SP_BLOCK_COMPUTE_H
#define KV_SP_BLOCK_COMPUTE_H

#include "soundpipe.h"

#ifdef __cplusplus
extern "C" {
#endif

int sp_autowah_compute_block(sp_data* sp, sp_autowah* p, const SPFLOAT* in, SPFLOAT* out, int count);
int sp_phaser_compute_block(sp_data* sp, sp_phaser* p, const SPFLOAT* in1, const SPFLOAT* in2, SPFLOAT* out1,
                            SPFLOAT* out2, int count);
int sp_zitarev_compute_block(sp_data* sp, sp_zitarev* p, const SPFLOAT* in1, const SPFLOAT* in2, SPFLOAT* out1,
                             SPFLOAT* out2, int count);

#ifdef __cplusplus
}
#endif

#endif /* KV_SP_BLOCK_COMPUTE_H */
