// Scoped flush-to-zero / denormals-are-zero mode around block processing, so
// recursive filters decay to an exact 0 instead of crawling through subnormals.
// The control register is written only when a mode is missing, and restored on
// exit; a host that already runs with both modes pays one register read.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>

class DenormalGuard {
public:
    DenormalGuard() : saved_(_mm_getcsr()) {
        if ((saved_ & MODES) != MODES) _mm_setcsr(saved_ | MODES);
    }
    ~DenormalGuard() {
        if ((saved_ & MODES) != MODES) _mm_setcsr(saved_);
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

    static constexpr unsigned MODES = 0x8040;  // FTZ (bit 15) | DAZ (bit 6)

private:
    unsigned saved_;
};

#else
class DenormalGuard {
public:
    DenormalGuard() = default;
};
#endif
