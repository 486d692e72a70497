// "ShortConv": direct convolution of the input with an impulse response of 1 to
// 1024 taps from a blob (float32 samples), without latency:
//   y[n] = h[0] x[n] + h[1] x[n-1] + ... + h[N-1] x[n-N+1]
// When the input stops it convolves N more samples, by then the output has
// settled at input * sum(h), and holds that value.

#include <cstdint>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/dsp/ScatterKernels.h"

using namespace kit;

namespace {

class ShortConv : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_RESPONSE, PIN_OUT, PIN_COUNT };

    static constexpr int32_t MAX_TAPS = 1024;

    ShortConv();
    void pinsUpdated() override;
    void convolve(int32_t count);
    void holdLast(int32_t count);

private:
    AudioInPin In;
    kit::BlobInPin Response;  // float32 taps; empty: a single tap of 1.0
    AudioOutPin Out;

    int32_t tapCount = 1;
    int32_t writeIndex = 0;     // accumulator entry output next, 0 .. tapCount - 1
    int32_t holdCountdown = 0;  // samples to convolve before holding; 0: none
    float heldValue = 0.0f;
    float unitTap = 1.0f;
    const float* response = &unitTap;  // the taps in use, read where the blob pin keeps them
    // Partial output sums: entry (writeIndex + k) mod tapCount collects the
    // sample output k samples from now.
    alignas(64) float accumulator[MAX_TAPS] = {};
};

}  // namespace

// Nothing is written until the first pinsUpdated.
ShortConv::ShortConv() {
    registerPin(PIN_IN, "In", &In);
    registerPin(PIN_RESPONSE, "Response", &Response);
    registerPin(PIN_OUT, "Out", &Out);
    selectBlockRoutine(&MpBase2::emptyRoutine);
}

void ShortConv::pinsUpdated() {
    if (In.streamingUpdated) {
        selectBlockRoutine(&ShortConv::convolve);
        Out.markStreaming(true, -1);
        holdCountdown = In.streaming ? 0 : tapCount;
    }
    if (Response.updated) {
        const int64_t taps = Response.value.size() / 4;
        const uint8_t* bytes = Response.value.data();
        if (taps == 0 || bytes == nullptr) {
            // The pending partial sums stay: the one at entry 0 still comes out.
            response = &unitTap;
            tapCount = 1;
            writeIndex = 0;
        } else {
            tapCount = taps > MAX_TAPS ? MAX_TAPS : static_cast<int32_t>(taps);
            response = reinterpret_cast<const float*>(bytes);
            fillConstant(accumulator, tapCount, 0.0f);
            writeIndex = 0;
        }
        // Settling or holding on a static input: the new response gives a new
        // settled value, so convolve again for its length.
        if (!In.streaming) {
            selectBlockRoutine(&ShortConv::convolve);
            Out.markStreaming(true, -1);
            holdCountdown = tapCount;
        }
    }
}

namespace {

// The scatter kernels are built twice, for AVX2 and for the baseline, and the
// loader picks the one the processor runs; lane by lane both compute the same
// products and sums, so the output does not depend on the choice.
#define KVX_SCATTER_CLONES __attribute__((target_clones("avx2", "default")))

// acc[(w + k) mod n] += h[k] x for k = 0 .. n - 1, as two contiguous runs.
KVX_SCATTER_CLONES
void scatterOne(float* __restrict acc, const float* __restrict h, int32_t n, int32_t w, float x) {
    const int32_t firstRun = n - w;  // entries w .. n - 1 take taps 0 .. n - w - 1
    float* __restrict tail = acc + w;
    for (int32_t k = 0; k < firstRun; ++k) tail[k] += h[k] * x;
    const float* __restrict rest = h + firstRun;
    for (int32_t k = 0; k < w; ++k) acc[k] += rest[k] * x;
}

// Two input samples x0 (at w) and x1 (at w + 1) for the entries w + j,
// j = 1 .. n - 1: each takes h[j] x0 and then h[j - 1] x1, the two additions
// in the order one sample at a time makes them, with half the passes over the
// partial sums.
KVX_SCATTER_CLONES
void scatterTwo(float* __restrict acc, const float* __restrict h, int32_t n, int32_t w, float x0, float x1) {
    const int32_t firstRun = n - 1 - w;  // entries w + 1 .. n - 1, j = 1 .. n - 1 - w
    float* __restrict tail = acc + w + 1;
    const float* __restrict h0 = h + 1;
    const float* __restrict h1 = h;
    for (int32_t k = 0; k < firstRun; ++k) tail[k] = (tail[k] + h0[k] * x0) + h1[k] * x1;
    const float* __restrict r0 = h + (n - w);  // entries 0 .. w - 1, j = n - w .. n - 1
    const float* __restrict r1 = r0 - 1;
    for (int32_t k = 0; k < w; ++k) acc[k] = (acc[k] + r0[k] * x0) + r1[k] * x1;
}

// Four input samples x0..x3 (at w .. w + 3) for the entries w + d,
// d = 3 .. n - 1: each takes h[d] x0, h[d - 1] x1, h[d - 2] x2, h[d - 3] x3,
// added in the order one sample at a time adds them. Needs n >= 4.
KVX_SCATTER_CLONES
void scatterFour(float* __restrict acc, const float* __restrict h, int32_t n, int32_t w, const float (&x)[4]) {
    const float x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
    // Entries w + 3 .. n - 1 (d = 3 .. n - 1 - w), then the wrapped ones from 0.
    const int32_t firstRun = n - 3 - w > 0 ? n - 3 - w : 0;
    float* __restrict tail = acc + w + 3;
    for (int32_t k = 0; k < firstRun; ++k)
        tail[k] = (((tail[k] + h[k + 3] * x0) + h[k + 2] * x1) + h[k + 1] * x2) + h[k] * x3;
    const int32_t dStart = 3 + firstRun;      // first d of the wrapped run
    const int32_t eStart = dStart - (n - w);  // its entry
    const float* __restrict hd = h + dStart;
    float* __restrict head = acc + eStart;
    const int32_t secondRun = n - dStart;
    for (int32_t k = 0; k < secondRun; ++k)
        head[k] = (((head[k] + hd[k] * x0) + hd[k - 1] * x1) + hd[k - 2] * x2) + hd[k - 3] * x3;
}

// Outputs in[0 .. 3] at entries w .. w + 3 and returns the next entry. Entries
// w .. w + 2 take their contributions before and after their output here;
// entries w + 3 .. in the scatter. Needs n >= 4.
int32_t convolveFour(float* acc, const float* h, int32_t n, int32_t w, const float* in, float* out) {
    const float x[4] = {in[0], in[1], in[2], in[3]};
    const int32_t e1 = w + 1 < n ? w + 1 : w + 1 - n;
    const int32_t e2 = w + 2 < n ? w + 2 : w + 2 - n;
    const int32_t e3 = w + 3 < n ? w + 3 : w + 3 - n;
    const float y0 = acc[w] + h[0] * x[0];
    const float y1 = (acc[e1] + h[1] * x[0]) + h[0] * x[1];
    const float y2 = ((acc[e2] + h[2] * x[0]) + h[1] * x[1]) + h[0] * x[2];
    scatterFour(acc, h, n, w, x);
    out[0] = y0;
    out[1] = y1;
    out[2] = y2;
    out[3] = acc[e3];
    acc[w] = ((0.0f + h[n - 1] * x[1]) + h[n - 2] * x[2]) + h[n - 3] * x[3];
    acc[e1] = (0.0f + h[n - 1] * x[2]) + h[n - 2] * x[3];
    acc[e2] = 0.0f + h[n - 1] * x[3];
    acc[e3] = 0.0f;
    return e3 + 1 < n ? e3 + 1 : 0;
}

const bool CHUNKS = signal_tool::scatterChunksRun();

// Outputs in[0 .. B - 1] at entries w .. w + B - 1 and returns the next entry.
// The entries output before the chunk's last sample take their products
// before and after their output (the triangle); the others, up to the entry
// output at the last sample, take all B in one pass. Needs n >= B and AVX-512.
int32_t convolveChunk(float* acc, const float* h, int32_t n, int32_t w, const float* in, float* out) {
    constexpr int32_t B = signal_tool::SCATTER_CHUNK;
    float x[B];
    for (int32_t j = 0; j < B; ++j) x[j] = in[j];
    signal_tool::scatterTriangleAvx512(acc, h, n, w, x, out);
    // Entries at distances d = B - 1 .. n - 1, as one or two contiguous runs.
    const int32_t first = w + B - 1;
    if (first < n) {
        signal_tool::scatterRunAvx512<B>(acc + first, h + (B - 1), n - first, x);
        signal_tool::scatterRunAvx512<B>(acc, h + (n - w), w, x);
    } else {
        signal_tool::scatterRunAvx512<B>(acc + (first - n), h + (B - 1), n - B + 1, x);
    }
    const int32_t last = first < n ? first : first - n;
    out[B - 1] = acc[last];
    acc[last] = 0.0f;
    return last + 1 < n ? last + 1 : 0;
}

// Outputs in[0 .. 1] at entries w, w + 1 and returns the next entry. Needs n >= 2.
int32_t convolveTwo(float* acc, const float* h, int32_t n, int32_t w, const float* in, float* out) {
    const float x0 = in[0];
    const float x1 = in[1];
    const int32_t w1 = w + 1 == n ? 0 : w + 1;
    const float y0 = acc[w] + h[0] * x0;
    scatterTwo(acc, h, n, w, x0, x1);
    out[0] = y0;
    out[1] = acc[w1];
    acc[w] = 0.0f + h[n - 1] * x1;  // the entry output at w, refilled by x1
    acc[w1] = 0.0f;
    return w1 + 1 == n ? 0 : w1 + 1;
}

}  // namespace

// Each input sample is scattered into the partial sums it contributes to;
// while no hold is pending, sixteen (with AVX-512), four or two samples share
// one pass.
void ShortConv::convolve(int32_t count) {
    const float* in = In.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    const int32_t n = tapCount;
    const float* h = response;
    float* acc = accumulator;
    int32_t w = writeIndex;
    int32_t countdown = holdCountdown;
    int32_t i = 0;
    if (CHUNKS && countdown == 0 && n >= signal_tool::SCATTER_CHUNK) {
        for (; i + signal_tool::SCATTER_CHUNK <= count; i += signal_tool::SCATTER_CHUNK)
            w = convolveChunk(acc, h, n, w, in + i, out + i);
    }
    if (countdown == 0 && n >= 4) {
        for (; i + 3 < count; i += 4) w = convolveFour(acc, h, n, w, in + i, out + i);
    }
    if (countdown == 0 && n >= 2) {
        for (; i + 1 < count; i += 2) w = convolveTwo(acc, h, n, w, in + i, out + i);
    }
    for (; i < count; ++i) {
        scatterOne(acc, h, n, w, in[i]);
        const float y = acc[w];
        out[i] = y;
        acc[w] = 0.0f;
        w = w + 1 == n ? 0 : w + 1;
        if (countdown != 0 && --countdown == 0) {
            heldValue = y;
            Out.markStreaming(false, blockPosition + i);
            selectBlockRoutine(&ShortConv::holdLast);
            fillConstant(out + i + 1, count - i - 1, y);
            break;
        }
    }
    writeIndex = w;
    holdCountdown = countdown;
}

void ShortConv::holdLast(int32_t count) { fillConstant(Out.buffer + blockPosition, count, heldValue); }

namespace {
const int registered = registerProcessor<ShortConv>(u"ShortConv");
}
