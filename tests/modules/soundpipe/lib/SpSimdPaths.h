// The paths the block computes can take on this processor: the SSE2 baseline
// always, AVX2+FMA when present; each with IEEE subnormals and with
// flush-to-zero and denormals-are-zero set, as a host sets them on its
// processing thread. SimdScope puts an effect initialised in its lifetime on
// a path.
#pragma once

#include <vector>

#include <xmmintrin.h>

#include "SpInternal.h"

struct SimdPath {
    const char* name;
    bool forceBaseline;
    bool flushDenormals;
};

inline std::vector<SimdPath> simdPaths() {
    std::vector<SimdPath> paths{{"baseline", true, false}, {"baselineFtz", true, true}};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        paths.push_back({"avx2", false, false});
        paths.push_back({"avx2Ftz", false, true});
    }
    return paths;
}

// Forces the baseline for effects initialised in its lifetime and sets the
// denormal modes; both are put back at its end.
class SimdScope {
public:
    explicit SimdScope(const SimdPath& path) : savedCsr(_mm_getcsr()) {
        sp_detail::baselineSimdForced() = path.forceBaseline;
        if (path.flushDenormals) _mm_setcsr(savedCsr | 0x8040);
    }
    ~SimdScope() {
        sp_detail::baselineSimdForced() = false;
        _mm_setcsr(savedCsr);
    }
    SimdScope(const SimdScope&) = delete;
    SimdScope& operator=(const SimdScope&) = delete;

private:
    unsigned savedCsr;
};
