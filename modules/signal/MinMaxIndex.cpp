// "MinMaxIndex": per sample, the smallest and the largest value across any
// number of audio inputs, with the index of the input holding each (sent as
// index * 0.1). The inputs are created in prepare from the host's pin list and
// take their place in that list as pin id. With no input the four outputs are 0.

#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/processor/ListedInputs.h"
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/SignalTool.h"

using namespace kit;
using namespace signal_tool;

namespace {

class MinMaxIndex : public MpBase2 {
public:
    // The inputs take their place in the host's list as id: from PIN_IN_FIRST
    // on when the list holds the four outputs first.
    enum Pin : int32_t { PIN_MIN, PIN_MIN_INDEX, PIN_MAX, PIN_MAX_INDEX, PIN_IN_FIRST };

    MinMaxIndex() = default;
    ~MinMaxIndex() override;
    int32_t prepare() override;
    void pinsUpdated() override;
    void scanInputs(int32_t count);

private:
    AudioOutPin MinOut;
    AudioOutPin MinIndexOut;  // index * 0.1
    AudioOutPin MaxOut;
    AudioOutPin MaxIndexOut;  // index * 0.1

    std::vector<std::unique_ptr<AudioInPin>> extraInputs;  // input k is the k-th created
    std::vector<const float*> inputCursors;                // one read position per input
    bool prepared = false;
};

}  // namespace

MinMaxIndex::~MinMaxIndex() { deleteListedInputs(extraInputs); }

// The outputs take ids 0 .. 3; every listed audio input becomes an input under
// its position in the host's list. A second call creates nothing.
int32_t MinMaxIndex::prepare() {
    const int32_t result = MpBase2::prepare();
    if (prepared) return result;
    prepared = true;
    registerPin(PIN_MIN, "Min", &MinOut);
    registerPin(PIN_MIN_INDEX, "MinIndex", &MinIndexOut);
    registerPin(PIN_MAX, "Max", &MaxOut);
    registerPin(PIN_MAX_INDEX, "MaxIndex", &MaxIndexOut);
    selectBlockRoutine(&MinMaxIndex::scanInputs);
    createListedInputs(*this, {.fixedAudioInputs = 0, .idFromListPosition = true, .firstId = 0, .name = "In"},
                       extraInputs);
    inputCursors.assign(extraInputs.size(), nullptr);
    return result;
}

void MinMaxIndex::pinsUpdated() {
    const bool anyInputStreams = anyStreams(extraInputs);
    MinOut.markStreaming(anyInputStreams, -1);
    MinIndexOut.markStreaming(anyInputStreams, -1);
    MaxOut.markStreaming(anyInputStreams, -1);
    MaxIndexOut.markStreaming(anyInputStreams, -1);
    forceSleepMode(!anyInputStreams);
}

// Strict comparisons: among equal values the lowest index wins, and a NaN never
// replaces the value held (on input 0 it stays, with both indices 0).
void MinMaxIndex::scanInputs(int32_t count) {
    float* minOut = MinOut.buffer + blockPosition;
    float* minIndexOut = MinIndexOut.buffer + blockPosition;
    float* maxOut = MaxOut.buffer + blockPosition;
    float* maxIndexOut = MaxIndexOut.buffer + blockPosition;
    const int32_t n = static_cast<int32_t>(extraInputs.size());
    if (n == 0) {
        fillConstant(minOut, count, 0.0f);
        fillConstant(minIndexOut, count, 0.0f);
        fillConstant(maxOut, count, 0.0f);
        fillConstant(maxIndexOut, count, 0.0f);
        return;
    }
    loadCursors(extraInputs, inputCursors, blockPosition);
    const float* const* cursor = inputCursors.data();
    int32_t s = 0;
#if defined(__SSE2__)
    // Eight samples at a time through every input, the held values and their
    // indices (as floats, exact below 2^24) in registers. max(v, held) and
    // min(v, held) answer held on a tie or a NaN, as the strict comparisons
    // do, and like the scalar scan's maxss/minss hand out a subnormal taken
    // under denormals-are-zero as zero.
    const auto pick = [](__m128 take, __m128 v, __m128 held) {
        return _mm_or_ps(_mm_and_ps(take, v), _mm_andnot_ps(take, held));
    };
    const __m128 scale = _mm_set1_ps(COUNT_SCALE);
    for (; s + 8 <= count; s += 8) {
        __m128 lo0 = _mm_loadu_ps(cursor[0] + s);
        __m128 lo1 = _mm_loadu_ps(cursor[0] + s + 4);
        __m128 hi0 = lo0;
        __m128 hi1 = lo1;
        __m128 loIndex0 = _mm_setzero_ps();
        __m128 loIndex1 = loIndex0;
        __m128 hiIndex0 = loIndex0;
        __m128 hiIndex1 = loIndex0;
        for (int32_t k = 1; k < n; ++k) {
            const float* x = cursor[k] + s;
            const __m128 index = _mm_set1_ps(static_cast<float>(k));
            const __m128 v0 = _mm_loadu_ps(x);
            const __m128 v1 = _mm_loadu_ps(x + 4);
            const __m128 above0 = _mm_cmpgt_ps(v0, hi0);
            const __m128 above1 = _mm_cmpgt_ps(v1, hi1);
            const __m128 below0 = _mm_cmplt_ps(v0, lo0);
            const __m128 below1 = _mm_cmplt_ps(v1, lo1);
            hi0 = _mm_max_ps(v0, hi0);
            hi1 = _mm_max_ps(v1, hi1);
            hiIndex0 = pick(above0, index, hiIndex0);
            hiIndex1 = pick(above1, index, hiIndex1);
            lo0 = _mm_min_ps(v0, lo0);
            lo1 = _mm_min_ps(v1, lo1);
            loIndex0 = pick(below0, index, loIndex0);
            loIndex1 = pick(below1, index, loIndex1);
        }
        _mm_storeu_ps(minOut + s, lo0);
        _mm_storeu_ps(minOut + s + 4, lo1);
        _mm_storeu_ps(minIndexOut + s, _mm_mul_ps(loIndex0, scale));
        _mm_storeu_ps(minIndexOut + s + 4, _mm_mul_ps(loIndex1, scale));
        _mm_storeu_ps(maxOut + s, hi0);
        _mm_storeu_ps(maxOut + s + 4, hi1);
        _mm_storeu_ps(maxIndexOut + s, _mm_mul_ps(hiIndex0, scale));
        _mm_storeu_ps(maxIndexOut + s + 4, _mm_mul_ps(hiIndex1, scale));
    }
#endif
    for (; s < count; ++s) {
        float lo = cursor[0][s];
        float hi = lo;
        int32_t loIndex = 0;
        int32_t hiIndex = 0;
        for (int32_t k = 1; k < n; ++k) {
            const float v = cursor[k][s];
            if (v > hi) {
                hi = v;
                hiIndex = k;
            }
            if (v < lo) {
                lo = v;
                loIndex = k;
            }
        }
        minOut[s] = lo;
        minIndexOut[s] = static_cast<float>(loIndex) * COUNT_SCALE;
        maxOut[s] = hi;
        maxIndexOut[s] = static_cast<float>(hiIndex) * COUNT_SCALE;
    }
}

namespace {
const int registered = registerProcessor<MinMaxIndex>(u"MinMaxIndex");
}
