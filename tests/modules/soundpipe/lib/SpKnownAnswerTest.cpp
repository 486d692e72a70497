// Known answers of the nine effects at 48 kHz: the FNV-1a hash of every output
// sample and selected values, all bit-exact. Input: LCG seed 22222 for mono
// effects, the left channel and crossfade's first input; seed 33333 for the
// right channel and crossfade's second input. "@8000" is a parameter change
// made just before sample 8000.
#include "SpTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace {

// Seed of the left channel, of every mono effect's input and of crossfade's first input. Changing
// it invalidates every hash and value in the table, and the input-hash test at the end.
constexpr uint32_t LEFT_SEED = 22222;
constexpr uint32_t RIGHT_SEED = 33333;
// Every effect in the table is built at this rate, so the known answers hold only at 48 kHz.
constexpr int RATE = 48000;
// Each step compares n with this before it calls the effect, so sample 8000 is the first one
// computed with the new parameter value.
constexpr int CHANGE_AT = 8000;
// Eleven indices in ascending order. A row's values are read against this list from the start, so
// a row of length 24000 lists ten values (up to 23999) and a row of length 48000 lists all eleven.
constexpr int SAMPLE_INDICES[] = {0, 1, 2, 10, 100, 1000, 5000, 11999, 20000, 23999, 47999};

// Output of one run: one float per input sample in left, and the same count in right for stereo
// rows.
struct Rendered {
    std::vector<float> left;
    std::vector<float> right;  // empty for mono effects
};

// Per-sample step of a case: (n, left in, right in, left out, right out).
using Step = std::function<void(int, float, float, float&, float&)>;

// Generates both input signals at full length even for mono effects, then calls step once per
// sample. The right output goes through a local, so a mono step that never writes it leaves 0 and
// nothing is stored.
Rendered render(int length, bool stereo, const Step& step) {
    const std::vector<float> xL = lcgSignal(LEFT_SEED, length);
    const std::vector<float> xR = lcgSignal(RIGHT_SEED, length);
    // Both vectors are sized before the loop because step writes left output through a reference
    // into r.left[n].
    Rendered r{std::vector<float>(length), stereo ? std::vector<float>(length) : std::vector<float>{}};
    for (int n = 0; n < length; ++n) {
        // Reset on every sample so a stereo step's previous right value cannot leak into a sample
        // where it writes nothing.
        float right = 0.0f;
        step(n, xL[n], xR[n], r.left[n], right);
        if (stereo) r.right[n] = right;
    }
    return r;
}

// One known-answer row: the effect's setup and parameter schedule in run, and the expected results
// of rendering it.
struct KnownAnswer {
    std::string name;
    // Samples to render. Every index used from SAMPLE_INDICES must be below it.
    int length;
    // Expected FNV-1a over the left output, continued over the right output.
    uint32_t fnv;
    std::vector<float> values;  // left output at SAMPLE_INDICES, as many as listed
    // Right output at sample 1000, present only for stereo rows. When empty, the right channel is
    // checked only through the hash.
    std::optional<float> right1000;
    // Builds a fresh effect inside the call and renders len samples, so each run starts from the
    // effect's init state.
    std::function<Rendered(int)> run;
};

// Lets gtest print a failing parameter by its row name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const KnownAnswer& c) { return os << c.name; }

// The table is a function-local static, built on the first call, which the suite instantiation
// makes, and reused after that.
const std::vector<KnownAnswer>& cases() {
    static const std::vector<KnownAnswer> table = {
        {"autowah_defaults",
         24000,
         0x2f56c4b7,
         {-0.151741996f, -0.102363631f, 0.406761706f, 0.488083035f, 0.329217017f, 0.282291114f, 0.326176733f,
          0.286686301f, 0.0f, 0.0f},
         {},
         [](int len) {
             // The step lambda captures fx by reference. This is valid because render returns
             // before fx goes out of scope.
             Fx<sp_autowah> fx(RATE);
             return render(len, false, [&](int, float x, float, float& y, float&) { y = fx.mono(x); });
         }},
        {"autowah_level06_wah08_mix70_then_wah03",
         24000,
         0x1fac30fd,
         {-0.0758761019f, -0.0511836149f, 0.20342873f, 0.244154856f, 0.164669454f, 0.148462951f, 0.250643551f,
          0.261985689f, -4.21120033e-25f, 2.77124887e-37f},
         {},
         [](int len) {
             // Autowah parameters are reached through pointers, so they are set with *fx->…; all
             // three are set before the first sample.
             Fx<sp_autowah> fx(RATE);
             *fx->level = 0.6f;
             *fx->wah = 0.8f;
             *fx->mix = 70.0f;
             // Mono: the right input and right output arguments are ignored.
             return render(len, false, [&](int n, float x, float, float& y, float&) {
                 if (n == CHANGE_AT) *fx->wah = 0.3f;
                 y = fx.mono(x);
             });
         }},
        {"bitcrush_defaults",
         24000,
         0xcc69136b,
         {0.0f, -0.10546875f, -0.10546875f, 0.484375f, -0.33984375f, -0.15234375f, -0.0546875f, -0.44921875f, 0.0f,
          0.0f},
         {},
         [](int len) {
             // Bitcrush parameters are plain fields, not pointers.
             Fx<sp_bitcrush> fx(RATE);
             return render(len, false, [&](int, float x, float, float& y, float&) { y = fx.mono(x); });
         }},
        {"bitcrush_4_5bits_7000Hz_then_12bits_30000Hz",
         24000,
         0xace0b3df,
         {0.0f, -0.125f, -0.125f, 0.375f, 0.0f, 0.125f, -0.3125f, 0.286621094f, 0.0f, 0.0f},
         {},
         [](int len) {
             Fx<sp_bitcrush> fx(RATE);
             // A fractional bit depth. The reference quantiser floors it, so 4.5 behaves like 4
             // bits.
             fx->bitdepth = 4.5f;
             fx->srate = 7000.0f;
             return render(len, false, [&](int n, float x, float, float& y, float&) {
                 // Both parameters change on the same sample.
                 if (n == CHANGE_AT) {
                     fx->bitdepth = 12.0f;
                     fx->srate = 30000.0f;
                 }
                 y = fx.mono(x);
             });
         }},
        {"compressor_defaults",
         24000,
         0x2f56c4b7,
         {-0.151741996f, -0.102363631f, 0.406761706f, 0.488083035f, 0.329217017f, 0.282291114f, 0.326176733f,
          0.286686301f, 0.0f, 0.0f},
         {},
         [](int len) {
             // This row has the same hash and values as autowah_defaults because both effects
             // return their input unchanged at their defaults.
             Fx<sp_compressor> fx(RATE);
             return render(len, false, [&](int, float x, float, float& y, float&) { y = fx.mono(x); });
         }},
        {"compressor_6to1_minus24dB_then_ratio2",
         24000,
         0xd3db6031,
         {-0.151741996f, -0.102363631f, 0.406761706f, 0.488083035f, 0.321105599f, 0.0734249428f, 0.070498459f,
          0.114289552f, 0.0f, 0.0f},
         {},
         [](int len) {
             // Attack and release stay fixed; only the ratio changes at CHANGE_AT.
             Fx<sp_compressor> fx(RATE);
             *fx->ratio = 6.0f;
             *fx->thresh = -24.0f;
             *fx->atk = 0.005f;
             *fx->rel = 0.08f;
             return render(len, false, [&](int n, float x, float, float& y, float&) {
                 if (n == CHANGE_AT) *fx->ratio = 2.0f;
                 y = fx.mono(x);
             });
         }},
        {"crossfade_default_then_pos025",
         24000,
         0x990a3c2f,
         {0.00130551308f, -0.197596282f, 0.303568691f, 0.160922408f, 0.295529097f, 0.125439346f, -0.0664729327f,
          0.307056606f, 0.0f, 0.0f},
         {},
         [](int len) {
             // Crossfade mixes two inputs into one output: a comes from the left seed and b from
             // the right seed.
             Fx<sp_crossfade> fx(RATE);
             return render(len, false, [&](int n, float a, float b, float& y, float&) {
                 if (n == CHANGE_AT) fx->pos = 0.25f;
                 // The first 8000 samples use the default position 0.5.
                 y = fx.mix(a, b);
             });
         }},
        {"delay_50ms_feedback06",
         24000,
         0xe29cd0e3,
         {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0771844089f, -0.291135788f, 0.0794873312f, -0.0592253022f},
         {},
         [](int len) {
             // The second argument is the delay time in seconds: 0.05 s at 48 kHz is a 2400-sample
             // line. So the listed samples 0 to 1000 are zero and sample 5000 is the first nonzero
             // one.
             Fx<sp_delay> fx(RATE, 0.05f);
             // Feedback is set after init and before the first sample.
             fx->feedback = 0.6f;
             return render(len, false, [&](int, float x, float, float& y, float&) { y = fx.mono(x); });
         }},
        {"smoother_defaults_then_smooth0003",
         24000,
         0x5cf90e6a,
         {-0.000218968024f, -0.000366365653f, 0.000221131748f, 0.00194829213f, 0.00831140112f, 0.0141360937f,
          0.00753970305f, -0.0129171796f, -5.60560764e-11f, -2.44802319e-19f},
         {},
         [](int len) {
             Fx<sp_smoother> fx(RATE);
             return render(len, false, [&](int n, float x, float, float& y, float&) {
                 // The first 8000 samples use the default smoothing time.
                 if (n == CHANGE_AT) fx->smooth = 0.003f;
                 y = fx.mono(x);
             });
         }},
        {"pshift_shift5_window1200_xfade300_then_shift_minus7",
         24000,
         0x1ada97a2,
         {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.373224497f, -0.0154475421f, 0.228902549f, 0.0f, 0.0f},
         {},
         [](int len) {
             // Shift, window and crossfade are all set before the first sample; only shift changes
             // later.
             Fx<sp_pshift> fx(RATE);
             *fx->shift = 5.0f;
             *fx->window = 1200.0f;
             *fx->xfade = 300.0f;
             return render(len, false, [&](int n, float x, float, float& y, float&) {
                 if (n == CHANGE_AT) *fx->shift = -7.0f;
                 y = fx.mono(x);
             });
         }},
        {"phaser_defaults",
         24000,
         0x8b3ade13,
         {-0.120815858f, -0.035302192f, 0.374929488f, 0.306185663f, 0.233549058f, 0.357846349f, 0.380514443f,
          0.305253208f, 0.0f, 0.0f},
         0.0860161483f,
         [](int len) {
             // Stereo: both inputs go in and both outputs come back per sample, so right1000 is
             // checked for this row.
             Fx<sp_phaser> fx(RATE);
             return render(len, true,
                           [&](int, float xL, float xR, float& yL, float& yR) { fx.stereo(xL, xR, yL, yR); });
         }},
        {"phaser_custom_then_invert",
         24000,
         0x8c981409,
         {-0.111422539f, -0.0822987333f, 0.292525947f, 0.400993407f, 0.241962299f, 0.230306983f, 0.14545387f,
          0.0910245329f, -1.8551941e-22f, 0.0f},
         0.0368486457f,
         [](int len) {
             // Every parameter except VibratoMode and invert is set, and invert is switched on at
             // CHANGE_AT.
             Fx<sp_phaser> fx(RATE);
             *fx->MinNotch1Freq = 300.0f;
             *fx->MaxNotch1Freq = 3000.0f;
             *fx->Notch_width = 400.0f;
             *fx->NotchFreq = 1.8f;
             *fx->depth = 0.8f;
             *fx->feedback_gain = 0.4f;
             *fx->level = -2.0f;
             *fx->lfobpm = 90.0f;
             return render(len, true, [&](int n, float xL, float xR, float& yL, float& yR) {
                 if (n == CHANGE_AT) *fx->invert = 1.0f;
                 fx.stereo(xL, xR, yL, yR);
             });
         }},
        {"zitarev_defaults",
         48000,
         0xc86f8925,
         {-1.51590266e-05f, -2.04215848e-05f, 0.000121541183f, 0.000528367935f, 0.0028600723f, 0.00656055612f,
          0.00245205197f, -0.00138204743f, 3.65813612e-05f, 0.0029597173f, 0.000180762203f},
         -0.000730036874f,
         [](int len) {
             // The reverb rows run 48000 samples so that all eleven indices, up to 47999, are in
             // range.
             Fx<sp_zitarev> fx(RATE);
             return render(len, true,
                           [&](int, float xL, float xR, float& yL, float& yR) { fx.stereo(xL, xR, yL, yR); });
         }},
        {"zitarev_custom_then_rt60mid5",
         48000,
         0x6f40da0c,
         {-7.60055191e-05f, -0.000102432379f, 0.000609881303f, 0.00265983422f, 0.0149439937f, 0.0555319376f,
          0.0438169725f, 0.0896129087f, -0.0171325356f, -0.0222203545f, 0.00360833481f},
         -0.0061794091f,
         [](int len) {
             // Every parameter is set before the first sample; only rt60_mid changes at CHANGE_AT.
             Fx<sp_zitarev> fx(RATE);
             *fx->in_delay = 25.0f;
             *fx->lf_x = 250.0f;
             *fx->rt60_low = 4.0f;
             *fx->rt60_mid = 2.5f;
             *fx->hf_damping = 5000.0f;
             *fx->eq1_freq = 400.0f;
             *fx->eq1_level = 4.0f;
             *fx->eq2_freq = 2500.0f;
             *fx->eq2_level = -3.0f;
             *fx->mix = 0.6f;
             *fx->level = -6.0f;
             return render(len, true, [&](int n, float xL, float xR, float& yL, float& yR) {
                 if (n == CHANGE_AT) *fx->rt60_mid = 5.0f;
                 fx.stereo(xL, xR, yL, yR);
             });
         }},
    };
    return table;
}

class SpKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

// Renders one row and checks it in three ways: the listed left samples, the right sample 1000 if
// the row has one, and the hash over everything.
TEST_P(SpKnownAnswer, HashAndSampleValuesMatchBitForBit) {
    const KnownAnswer& c = GetParam();
    const Rendered out = c.run(c.length);
    // ASSERT rather than EXPECT, so the indexing below never runs past a short output.
    ASSERT_EQ(static_cast<int>(out.left.size()), c.length);

    for (size_t i = 0; i < c.values.size(); ++i) {
        const int n = SAMPLE_INDICES[i];
        // Compares the bitsOf values of both sides rather than the floats themselves, so the check
        // is bit-exact.
        EXPECT_EQ(bitsOf(out.left[n]), bitsOf(c.values[i]))
            << "y[" << n << "] = " << out.left[n] << ", expected " << c.values[i];
    }
    if (c.right1000) {
        // A stereo row must also produce a full-length right channel before index 1000 is read.
        ASSERT_EQ(static_cast<int>(out.right.size()), c.length);
        EXPECT_EQ(bitsOf(out.right[1000]), bitsOf(*c.right1000))
            << "R[1000] = " << out.right[1000] << ", expected " << *c.right1000;
    }
    // The left hash is passed as the starting value for hashing the right channel, so the result
    // depends on both channels in order.
    const uint32_t hash = fnv1a(out.right, fnv1a(out.left));
    // Eight hex digits plus the terminating NUL fit in 16 bytes. The hex form appears in the
    // failure message so it can be compared with the table's hex literals.
    char text[16];
    std::snprintf(text, sizeof text, "%08x", hash);
    EXPECT_EQ(hash, c.fnv) << "FNV-1a " << text;
}

// Each instance is named after its row. Row names are therefore unique and use only letters,
// digits and underscores ("minus" stands in for a sign).
INSTANTIATE_TEST_SUITE_P(Rate48k, SpKnownAnswer, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The identity rows (autowah and compressor defaults) carry the input's own hash.
TEST(SpKnownAnswerInput, InputSignalHashEqualsTheIdentityRows) {
    // Same seed and length as the 24000-sample rows, so this pins the value the identity rows
    // expect.
    const std::vector<float> x = lcgSignal(LEFT_SEED, 24000);
    EXPECT_EQ(fnv1a(x), 0x2f56c4b7u);
}

}  // namespace
