// The players with a pitch that changes every sample, against sample-by-sample
// models built from the one-at-a-time kernels: bit for bit, with NaN,
// infinities and signed zeros in the pitch (and the phase and sync), on both
// scales and in both directions, at block sizes that cut the modules' pieces
// anywhere.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "modules/sampling/playback/dsp/LoopVoice.h"
#include "modules/sampling/playback/dsp/SampleReader.h"
#include "modules/sampling/playback/dsp/WavetableCycle.h"
#include "modules/sampling/playback/dsp/WavetableReader.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNoise.h"

namespace {

using namespace kvtest;

// Every test creates its modules from the same SamplerModules set and compares them to a model
// built from the dsp kernels that this file includes directly.
const ModuleSet sampler("SamplerModules");

// Each scene runs 3000 samples at 48 kHz: 30 blocks of 100, or 3000 blocks of 1.
constexpr int64_t LENGTH = 3000;
constexpr float RATE = 48000.0f;
// Each block size also picks its own noise seed, so each size is tested against a different pitch
// stream.
const int32_t BLOCK_SIZES[] = {1, 5, 64, 100};

// Noise in [low, high) with an edge value at about one sample in 41. Huge
// values (+inf, 5.0) send a player past the end of its data for good; with
// farEnd they come only in the last 100 samples.
std::vector<float> modulated(uint32_t seed, float low, float high, bool farEnd = false) {
    // The last two entries are the huge values that send a player past its data; farEnd leaves
    // them out by shrinking the choice to the first six.
    const float edges[] = {std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::infinity(),
                           -0.0f,
                           0.0f,
                           1e-40f,
                           -3.0f,
                           std::numeric_limits<float>::infinity(),
                           5.0f};
    // A fixed seed makes the noise reproducible, so the module and the model read the same values.
    Lcg lcg{seed};
    std::vector<float> v(static_cast<size_t>(LENGTH));
    for (size_t i = 0; i < v.size(); ++i) {
        const uint32_t r = lcg.next();
        // Near the end all eight edges are allowed. At i = 2900 with 3000 samples, i + 100 = 3000
        // >= 3000, so all eight qualify; at i = 2899 only the first six do.
        const size_t kinds = !farEnd || i + 100 >= v.size() ? std::size(edges) : std::size(edges) - 2;
        // The low residue decides whether the sample is an edge value, and the higher bits (r >>
        // 8) pick which one, so the two choices use different bits of r.
        v[i] = r % 41 == 0 ? edges[(r >> 8) % kinds] : lcg.uniform(low, high);
    }
    return v;
}

// A sine whose amplitude grows slowly, from 0.5 at k = 0 to about 0.9 at k = 3999, so neighbouring
// reads differ in their bits.
std::vector<float> material(size_t n) {
    std::vector<float> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = std::sin(0.013f * static_cast<float>(k)) * (0.5f + 0.0001f * k);
    return v;
}

// The module runs with subnormals flushed, as the host's processing thread does.
struct FlushSubnormals {
    // The member initialiser saves the register before the constructor body changes it, so the
    // destructor restores the caller's state exactly.
    unsigned int csr = _mm_getcsr();
    // Sets the flush-to-zero and denormals-are-zero bits on top of the saved state.
    FlushSubnormals() { _mm_setcsr(csr | 0x8040); }
    ~FlushSubnormals() { _mm_setcsr(csr); }
};

void expectSame(const std::vector<float>& expected, const std::vector<float>& got) {
    ASSERT_EQ(expected.size(), got.size());
    // Zeros and non-finite values do not count as sound, so a scene that fails to start cannot
    // pass.
    const auto sounding = std::count_if(got.begin(), got.end(), [](float v) { return v != 0.0f && std::isfinite(v); });
    ASSERT_GT(sounding, static_cast<std::ptrdiff_t>(got.size() / 2)) << "the scene plays most of the time";
    // Bit equality tells -0.0 from 0.0; NaNs match whatever their payload.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(std::bit_cast<uint32_t>(expected[i]) == std::bit_cast<uint32_t>(got[i]) ||
                    (std::isnan(expected[i]) && std::isnan(got[i])))
            << "sample " << i << ": " << expected[i] << " against " << got[i];
}

TEST(ModulatedPitch, AudioPlayerFollowsTheSpeedOfEverySample) {
    const auto data = material(4000);
    for (bool reverse : {false, true}) {
        for (int32_t block : BLOCK_SIZES) {
            SCOPED_TRACE(testing::Message() << (reverse ? "reverse" : "forward") << ", blocks of " << block);
            const auto pitch = modulated(static_cast<uint32_t>(block) + (reverse ? 100u : 0u), -0.05f, 0.1f, true);
            auto m = sampler.create(u"AudioPlayer", kvhost::InstanceOptions(RATE, block));
            m->setBlob(m->pinIndex("Samples"), blobOf(data));
            m->setBool(m->pinIndex("Reverse"), reverse);
            m->setFloat(m->pinIndex("DataRateHz"), 44100.0f);
            m->setAudioConstant(m->pinIndex("Gate"), 1.0f);
            m->setAudioSignal(m->pinIndex("Pitch"), pitch);
            m->render(LENGTH);

            // Zero-filled, because the model stops writing once the player leaves its data, and
            // the module must be silent from then on.
            std::vector<float> expected(static_cast<size_t>(LENGTH), 0.0f);
            {
                FlushSubnormals flush;
                const auto count = static_cast<int32_t>(data.size());
                const float ratio = 44100.0f / RATE;
                // The speed is stepped before the bounds check, so its state follows the pitch on
                // every sample the player sounds.
                playback::PitchSpeed speed;
                // Reverse play starts on the last index, 3999 here, and walks down.
                double pos = reverse ? count - 1 : 0.0;
                for (size_t i = 0; i < expected.size(); ++i) {
                    speed.step(pitch[i] * 10.0f, ratio);
                    // Written negated so that a NaN position also ends playback, since both
                    // comparisons are false for NaN.
                    if (!(pos >= 0.0 && pos < count)) break;
                    expected[i] = playback::readHeldEdges(data.data(), count, pos);
                    pos = reverse ? pos - speed.speed : pos + speed.speed;
                }
            }
            // Any output sample after the break must be zero to match.
            expectSame(expected, m->output(m->pinIndex("AudioOut")));
        }
    }
}

// SampleOsc2 with a plain wrapping loop (loop mode 1: forever).
TEST(ModulatedPitch, SampleOsc2FollowsTheSpeedOfEverySample) {
    const auto data = material(3000);
    for (int32_t block : BLOCK_SIZES) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block);
        const auto pitch = modulated(static_cast<uint32_t>(block) + 200u, -0.1f, 0.15f, true);
        auto m = sampler.create(u"SampleOsc2", kvhost::InstanceOptions(RATE, block));
        m->setBlob(m->pinIndex("Samples"), blobOf(data));
        m->setFloat(m->pinIndex("DataRateHz"), 32000.0f);
        m->setInt(m->pinIndex("LoopStartIndex"), 500);
        m->setInt(m->pinIndex("LoopEndIndex"), 1700);
        m->setInt(m->pinIndex("LoopMode"), 1);
        m->setAudioConstant(m->pinIndex("Gate"), 1.0f);
        m->setAudioSignal(m->pinIndex("Pitch"), pitch);
        m->render(LENGTH);

        std::vector<float> expected(static_cast<size_t>(LENGTH), 0.0f);
        {
            FlushSubnormals flush;
            playback::LoopRegion region;
            // The end is the last index, 2999, not the count.
            region.endPos = static_cast<double>(data.size() - 1);
            region.loopStartPos = 500.0;
            region.loopEndPos = 1700.0;
            playback::LoopVoice voice;
            voice.start(region, true);
            playback::PitchSpeed speed;
            // 32000 / 48000 is about 0.667 and is computed in double, unlike AudioPlayer's float
            // ratio.
            const double ratio = 32000.0 / static_cast<double>(RATE);
            for (size_t i = 0; i < expected.size(); ++i) {
                speed.step(pitch[i] * 10.0f, ratio);
                // One call per output sample, with the speed of that sample; the module must match
                // this however its blocks are cut.
                expected[i] = voice.step<playback::LoopKind::Wrap>(data.data(), static_cast<int32_t>(data.size()),
                                                                   region, speed.speed, false);
            }
        }
        expectSame(expected, m->output(m->pinIndex("AudioOut")));
    }
}

// WTOsc with a linear scale (0).
TEST(ModulatedPitch, WTOscFollowsPitchPhaseAndSyncOfEverySample) {
    const auto cycle = material(300);
    for (bool linear : {false, true}) {
        for (int32_t block : BLOCK_SIZES) {
            SCOPED_TRACE(testing::Message() << (linear ? "linear" : "exponential") << ", blocks of " << block);
            // Distinct seeds per block size and scale; pitch, phase and sync take seed, seed + 1
            // and seed + 2, so the three streams differ.
            const uint32_t seed = static_cast<uint32_t>(block) * 3u + (linear ? 1000u : 0u);
            // Volts around 0 .. 10, or hertz / 10 up to beyond half the rate.
            const auto pitch = linear ? modulated(seed, -10.0f, 2600.0f) : modulated(seed, -0.1f, 1.1f);
            const auto phase = modulated(seed + 1, -1.2f, 1.2f);
            const auto sync = modulated(seed + 2, -1.0f, 1.0f);
            auto m = sampler.create(u"WTOsc", kvhost::InstanceOptions(RATE, block));
            m->setBlob(m->pinIndex("Samples"), blobOf(cycle));
            // Scale 0 is the linear scale, and 1 the exponential.
            m->setInt(m->pinIndex("Scale"), linear ? 0 : 1);
            m->setAudioSignal(m->pinIndex("Sync"), sync);
            m->setAudioSignal(m->pinIndex("Pitch"), pitch);
            m->setAudioSignal(m->pinIndex("Phase"), phase);
            m->render(LENGTH);

            std::vector<float> expected(static_cast<size_t>(LENGTH), 0.0f);
            {
                FlushSubnormals flush;
                playback::WavetableCycle table;
                // The table is built once from the 300 entries, and its length sets the scale that
                // the phase offset and the increment share.
                table.build(cycle.data(), static_cast<int32_t>(cycle.size()));
                const playback::IncrementScale scale(RATE, table.length());
                playback::WavetableReader read;
                playback::PitchIncrement inc;
                playback::RisingEdge edge;
                for (size_t i = 0; i < expected.size(); ++i) {
                    // The offset comes from this sample's phase alone and is added at read time,
                    // so it never builds up in the reader's position.
                    const double offset = playback::phaseOffsetEntries(phase[i], scale.cycle);
                    // A rising sync edge restarts the reader before this sample's read, so the
                    // edge sample is already read from the restart.
                    if (edge.step(sync[i])) read.restart();
                    if (linear)
                        inc.step<true>(pitch[i] * 10.0f, scale);
                    else
                        inc.step<false>(pitch[i] * 10.0f, scale);
                    // The reader's value is halved to match the module's output level.
                    expected[i] = read.step(table, scale.cycle, offset, inc.increment) * 0.5f;
                }
            }
            expectSame(expected, m->output(m->pinIndex("AudioOut")));
        }
    }
}

}  // namespace
