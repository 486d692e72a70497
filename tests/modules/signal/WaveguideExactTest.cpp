// The waveguide string's output, bit for bit, against a plain sample-by-sample
// model of it kept here (every piece written out, nothing shared with the
// module's kernels): every option combination, inputs changing every sample
// with non-finite and signed-zero values among them, the gate opening and
// closing, and block sizes that cut the module's pieces anywhere.
#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNoise.h"

using namespace kvtest;

namespace {

const ModuleSet dspTools("DspToolModules");

const int32_t OUT = kvtest::describedPin("DspToolModules", "DWG", "Out");
// LINE is the length of both delay lines and the longest delay in samples. SIDE is the row and
// column count of the square lookup tables.
constexpr int32_t LINE = 5000;
constexpr int32_t SIDE = 1024;

namespace model {

// Maps a delay in [1, 5000] onto the table columns 0 to 1023. For example, g = 1 gives 0, g = 5000
// gives 1023 and g = 2500.5 gives 511.5.
float column(float g) { return 1023.0f * (g - 1.0f) / 4999.0f; }

float clampIndex(float v) {
    // The negated comparison sends NaN as well as zero and negatives to 0.
    if (!(v > 0.0f)) return 0.0f;
    return v > 1023.0f ? 1023.0f : v;
}

// At the last column there is no right-hand neighbour, so only the left entry is weighted. The
// order of these float steps decides the result bits that the test compares.
float interpolateRow(const float* row, int32_t j, float fc) {
    float a = row[j] * (1.0f - fc);
    if (j < SIDE - 1) a = a + row[j + 1] * fc;
    return a;
}

// Bilinear read with the indices clamped first. For example, rowAt 1.25 and colAt 3.5 give row 1
// with weight 0.25 toward row 2, and column 3 with weight 0.5 toward column 4.
float lookup(const float* table, float rowAt, float colAt) {
    rowAt = clampIndex(rowAt);
    colAt = clampIndex(colAt);
    const auto i = static_cast<int32_t>(rowAt);
    const float fr = rowAt - static_cast<float>(i);
    const auto j = static_cast<int32_t>(colAt);
    const float fc = colAt - static_cast<float>(j);
    float result = (1.0f - fr) * interpolateRow(table + i * SIDE, j, fc);
    if (i < SIDE - 1) result = result + fr * interpolateRow(table + (i + 1) * SIDE, j, fc);
    return result;
}

// NaN fails the comparison and becomes 1. The cap at 5000 keeps every tap within the line.
float clampDelay(float g) {
    if (!(g >= 1.0f)) g = 1.0f;
    if (g > 5000.0f) g = 5000.0f;
    return g;
}

// One read position into the lines. It holds the allpass coefficient and separate allpass states
// for the main line and the excitation line.
struct Tap {
    int32_t index = 0;
    float a = 0.0f;
    float state = 0.0f;
    float excitationState = 0.0f;

    // Splits the delay into whole and fractional samples. For example, w = 3 and delay 10.5 give
    // index 3 - 10 + 5000 = 4993, f = 0.5 and a = 1/3. A whole-number delay gives a = 1.
    void aim(int32_t w, float delay) {
        const auto n = static_cast<int32_t>(delay);
        index = w - n < 0 ? w - n + LINE : w - n;
        const float f = delay - static_cast<float>(n);
        a = (1.0f - f) / (1.0f + f);
    }
};

float readTap(const float* line, int32_t r, float a, float& state) {
    // Coefficients of 0.9 or more, meaning fractions up to about 0.053, read the sample directly
    // and still record it as the allpass state.
    if (a >= 0.9f) {
        state = line[r];
        return state;
    }
    // The same allpass form as DelayRing's read, with the previous slot wrapping from 0 to LINE -
    // 1.
    state = line[r == 0 ? LINE - 1 : r - 1] + a * (line[r] - state);
    return state;
}

struct Options {
    bool byFrequency, crossfade, secondLine, correction, scaling, dcBlock;
};

// The string as it runs with every input streaming and the controls fixed.
struct String {
    Options o;
    // w is the sample rate in kHz (48 here). It converts frequency-mode pitch into a delay and
    // enters the damping formula.
    float w;
    // The amount the gate envelope's level drops per sample once the gate is closed.
    float release;
    const float* correction;
    const float* scaling;
    float dcCoefficients[SIDE];
    std::vector<float> line = std::vector<float>(LINE, 0.0f);
    std::vector<float> excitationLine = std::vector<float>(LINE, 0.0f);
    Tap current, target;
    float currentDelay = 1.0f, targetDelay = 1.0f;
    // Counts down from 49 while two taps are blended. At 0 there is a single tap.
    int32_t crossfadeLeft = 0;
    float lowpass = 0.0f, dcIn = 0.0f, dcOut = 0.0f, level = 0.0f;
    int32_t wi = 0;

    // One sample, in the module's order. Damping gives the lowpass coefficient, pitch gives the
    // delay (optionally corrected), and feedback is clamped (optionally scaled). The excitation
    // may be DC-blocked and the gate envelope scales the feedback. The line is read and the output
    // formed before the write and feedback are applied.
    float step(float x, float pitch, float gate, float feedback, float damping) {
        float c = damping;
        if (!(c > 0.0f)) c = 0.0f;
        if (c > 1.0f) c = 1.0f;
        // At w = 48 this reduces to e = c, so damping 0.5 gives a lowpass coefficient of 0.5.
        const float e = (w * c) / (c * (w - 48.0f) + 48.0f);
        const float p = pitch * 10.0f;
        // In frequency mode, pitch 0.48 means 4.8 kHz and a delay of 48 / 4.8 = 10 samples.
        // Otherwise pitch 3.3 is a delay of 33 samples.
        float g = clampDelay(o.byFrequency ? w / p : p);
        // Table rows are indexed by the damping coefficient and columns by the delay.
        if (o.correction) g = clampDelay(lookup(correction, 1023.0f * e, column(g)));
        float f = feedback < -1.0f ? -1.0f : (feedback > 1.0f ? 1.0f : feedback);
        if (o.scaling) {
            // The table is indexed by |f| and the delay, and the scaled value takes back f's sign.
            const float k = lookup(scaling, 1023.0f * std::fabs(f), column(g));
            f = f < 0.0f ? -k : k;
        }
        // A one-pole DC blocker, y = x - previous x + coefficient * previous y, whose coefficient
        // is interpolated from the delay's column. It runs only while feedback is positive.
        if (o.dcBlock && f > 0.0f) {
            const float at = clampIndex(column(g));
            const auto j = static_cast<int32_t>(at);
            const float y = (x - dcIn) + interpolateRow(dcCoefficients, j, at - static_cast<float>(j)) * dcOut;
            dcIn = x;
            dcOut = y;
            x = y;
        }
        // An open gate (any nonzero value, NaN included) raises the level by 0.005 per sample, so
        // reaching 1 takes about 200 samples. Within 0.005 of 1 the level snaps to 1 and the
        // feedback is left unscaled.
        if (gate != 0.0f) {
            if (1.0f - level >= 0.005f) {
                level += 0.005f;
                f = f * level;
            } else {
                level = 1.0f;
            }
        } else if (level >= release) {
            level -= release;
            f = f * level;
        } else {
            level = 0.0f;
            // Multiplying by 0.0f instead of assigning 0 keeps a non-finite feedback non-finite.
            f = f * 0.0f;
        }

        float y, x2 = 0.0f;
        if (crossfadeLeft != 0) {
            const float k = 0.02f * static_cast<float>(crossfadeLeft);
            // A smoothstep of k, which falls from 0.98 to 0.02. At k = 0.98, s = 1.04 * 0.9604 ≈
            // 0.9988, so the first blend is almost all the old tap.
            const float s = (3.0f - 2.0f * k) * (k * k);
            // Both taps move on one slot per sample, following the write index, so their delays
            // stay fixed during the blend.
            current.index = current.index + 1 == LINE ? 0 : current.index + 1;
            target.index = target.index + 1 == LINE ? 0 : target.index + 1;
            const float yc = readTap(line.data(), current.index, current.a, current.state);
            const float yt = readTap(line.data(), target.index, target.a, target.state);
            y = s * yc + (1.0f - s) * yt;
            if (o.secondLine) {
                const float xc = readTap(excitationLine.data(), current.index, current.a, current.excitationState);
                const float xt = readTap(excitationLine.data(), target.index, target.a, target.excitationState);
                x2 = s * xc + (1.0f - s) * xt;
            }
            // After the last blended sample the current tap inherits the target's states. The next
            // direct read re-aims current at the new delay.
            if (--crossfadeLeft == 0) {
                currentDelay = targetDelay;
                current.state = target.state;
                current.excitationState = target.excitationState;
            }
        } else {
            // A jump of more than 0.1 samples starts a blend. This sample is still read at the old
            // delay, and the target's main state starts from 0.
            if (o.crossfade && std::fabs(g - currentDelay) > 0.1f) {
                targetDelay = g;
                target.aim(wi, g);
                target.state = 0.0f;
                crossfadeLeft = 49;
                g = currentDelay;
            }
            current.aim(wi, g);
            y = readTap(line.data(), current.index, current.a, current.state);
            if (o.secondLine) x2 = readTap(excitationLine.data(), current.index, current.a, current.excitationState);
            currentDelay = g;
        }
        // The second line subtracts half of the excitation delayed by the same tap.
        const float out = o.secondLine ? y - 0.5f * x2 : y;
        // The excitation line stores the input after DC blocking and before feedback is added.
        excitationLine[static_cast<size_t>(wi)] = x;
        // With zero feedback the lowpass state is left unchanged. With e = 0 the filter step is
        // skipped.
        if (f != 0.0f) {
            if (e != 0.0f) {
                y = y + e * (lowpass - y);
                lowpass = y;
            }
            x = x + f * y;
        }
        line[static_cast<size_t>(wi)] = x;
        wi = wi + 1 == LINE ? 0 : wi + 1;
        return out;
    }
};

}  // namespace model

// Noise in [low, high) with an edge value at about one sample in 53.
std::vector<float> inputOf(size_t n, uint32_t seed, float low, float high) {
    // Edge values include NaN, both infinities, both signed zeros, a subnormal, and ±1.
    const float edges[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           -0.0f,
                           0.0f,
                           1e-40f,
                           1.0f,
                           -1.0f};
    Lcg lcg{seed};
    std::vector<float> v(n);
    for (float& x : v) {
        const uint32_t r = lcg.next();
        // An r divisible by 53 picks an edge value, chosen from the bits above bit 8. Every other
        // sample takes the next uniform value.
        x = r % 53 == 0 ? edges[(r >> 8) % std::size(edges)] : lcg.uniform(low, high);
    }
    return v;
}

TEST(DwgExact, EveryOptionCombinationMatchesTheSampleBySampleModel) {
    auto world = std::make_shared<kvhost::HostWorld>();
    // With KV_LONG_TESTS set, each variant runs 100000 samples instead of 4000.
    const int64_t total = std::getenv("KV_LONG_TESTS") ? 100000 : 4000;
    const float release = 3.0f, dcAmount = 5.0f;
    for (uint32_t variant = 0; variant < 64; ++variant) {
        // Bits 0 to 5 of the variant select frequency mode, crossfade, second line, pitch
        // correction, feedback scaling and DC blocking, so the 64 variants cover every
        // combination.
        const model::Options options{(variant & 1) != 0, (variant & 2) != 0,  (variant & 4) != 0,
                                     (variant & 8) != 0, (variant & 16) != 0, (variant & 32) != 0};
        // Block sizes cycle through 64, 7 and 50 by variant mod 3.
        const int32_t blockSize = variant % 3 == 0 ? 64 : (variant % 3 == 1 ? 7 : 50);
        SCOPED_TRACE(testing::Message() << "options " << variant << ", blocks of " << blockSize);
        const auto n = static_cast<size_t>(total);
        // Pitch as a delay of about 0 .. 80 samples, or 0.6 .. 48 kHz; gate in runs.
        const auto excitation = inputOf(n, variant * 7 + 1, -1.0f, 1.0f);
        const auto pitch =
            inputOf(n, variant * 7 + 2, options.byFrequency ? 0.06f : -0.5f, options.byFrequency ? 4.8f : 8.0f);
        auto gate = inputOf(n, variant * 7 + 3, 0.0f, 1.0f);
        for (size_t i = 0; i < n; ++i)
            if ((i / 300) % 3 == 2) gate[i] = 0.0f;
        const auto feedback = inputOf(n, variant * 7 + 4, -1.2f, 1.2f);
        const auto damping = inputOf(n, variant * 7 + 5, -0.2f, 1.2f);

        kvhost::InstanceOptions io;
        io.world = world;
        io.blockSize = blockSize;
        auto m = dspTools.create("DWG", io);
        m->setBool(m->pinIndex("Active"), true);
        m->setInt(m->pinIndex("PitchMode"), options.byFrequency ? 1 : 0);
        m->setBool(m->pinIndex("Crossfade"), options.crossfade);
        m->setFloat(m->pinIndex("Release"), release);
        m->setBool(m->pinIndex("FeedbackScaling"), options.scaling);
        m->setBool(m->pinIndex("PitchCorrection"), options.correction);
        m->setBool(m->pinIndex("SecondLine"), options.secondLine);
        m->setFloat(m->pinIndex("DcBlockAmount"), options.dcBlock ? dcAmount : 0.0f);
        m->setFloat(m->pinIndex("Clear"), 0.0f);
        m->setAudioSignal(m->pinIndex("Excitation"), excitation);
        m->setAudioSignal(m->pinIndex("Pitch"), pitch);
        m->setAudioSignal(m->pinIndex("Gate"), gate);
        m->setAudioSignal(m->pinIndex("Feedback"), feedback);
        m->setAudioSignal(m->pinIndex("Damping"), damping);
        m->render(total);

        // Starting from true, the assertions below prove that the module created both tables
        // before the test reads them.
        bool created = true;
        model::String s{};
        s.o = options;
        s.w = 0.001f * 48000.0f;
        // For release 3 this is 2^(-24 * sqrt(0.3)), about 1.1e-4 per sample.
        s.release = std::exp2f(-24.0f * std::sqrt(0.1f * release));
        s.correction =
            static_cast<const float*>(world->obtainTable(u"VORNA DWG PCORR TABLE", -1.0f, 4194304, &created));
        ASSERT_FALSE(created);
        s.scaling =
            static_cast<const float*>(world->obtainTable(u"VORNA DWG FBSCAL TABLE", 48000.0f, 4194304, &created));
        ASSERT_FALSE(created);
        double g = 1.0;
        for (float& c : s.dcCoefficients) {
            // For column 0, g = 1 gives exp(-5) ≈ 0.0067. g steps by 4999/1023 per column, so the
            // coefficient nears 1 at the longest delays.
            c = static_cast<float>(std::exp(-static_cast<double>(dcAmount) / (g * g)));
            g += 4999.0 / 1023.0;
        }
        const auto& out = m->output(OUT);
        // The module runs with subnormals flushed, as the host's processing thread does.
        const unsigned int csr = _mm_getcsr();
        // Sets MXCSR bits 15 (flush to zero) and 6 (denormals are zero). The saved value is
        // restored afterwards.
        _mm_setcsr(csr | 0x8040);
        std::vector<float> expected(n);
        for (size_t i = 0; i < n; ++i) expected[i] = s.step(excitation[i], pitch[i], gate[i], feedback[i], damping[i]);
        _mm_setcsr(csr);
        for (size_t i = 0; i < n; ++i) {
            // Samples must match bit for bit, except that any two NaNs count as equal because
            // their payloads may differ.
            ASSERT_TRUE(std::bit_cast<uint32_t>(expected[i]) == std::bit_cast<uint32_t>(out[i]) ||
                        (std::isnan(expected[i]) && std::isnan(out[i])))
                << "sample " << i << ": " << expected[i] << " against " << out[i];
        }
    }
}

}  // namespace
