// libFuzzer target over SampleFile's reader, built with
// clang++ -fsanitize=fuzzer,address,undefined. Every input is read by the float
// and the double form; what reads is checked for the invariants and written back
// through every encoder, and the 32-bit float WAV round trip must be bit exact.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <vector>

#include "modules/sampling/samplefile/SampleFile.h"

namespace {

// SampleFile's messages go to standard output; the fuzzer discards them.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            std::cerr << "check failed: " #cond " at line " << __LINE__ << "\n"; \
            __builtin_trap();                                                    \
        }                                                                        \
    } while (0)

uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

template <typename T>
void checkShape(const SampleFile<T>& f, size_t size) {
    CHECK(f.channelCount() == 1 || f.channelCount() == 2);
    for (const auto& ch : f.samples) CHECK(ch.size() == f.samples[0].size());
    const int bits = f.bitsPerSample();
    CHECK(bits == 8 || bits == 16 || bits == 24 || bits == 32);
    // Every sample came from a distinct byte range of the input.
    CHECK(static_cast<uint64_t>(f.frameCount()) * f.channelCount() * (bits / 8) <= size);
}

// True when the first occurrence of each tag in a written WAV is the one the
// writer placed (a header field or loop value can spell a tag earlier).
bool wavTagsWhereWritten(const std::vector<uint8_t>& b, bool loop) {
    return SampleFile<float>::findTag(b.data(), b.size(), "fmt") == 12 &&
           SampleFile<float>::findTag(b.data(), b.size(), "data") == (loop ? 104 : 36) &&
           SampleFile<float>::findTag(b.data(), b.size(), "smpl") == (loop ? 36 : -1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static NullBuffer null;
    std::cout.rdbuf(&null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SampleFile<float> f;
    const bool ok = f.readFromMemory(data, size);
    SampleFile<double> d;
    const bool okDouble = d.readFromMemory(data, size);
    CHECK(ok == okDouble);
    CHECK(f.fileFormat() == d.fileFormat());
    CHECK(f.sampleRate() == d.sampleRate());
    CHECK(f.bitsPerSample() == d.bitsPerSample());
    if (!ok) return 0;

    checkShape(f, size);
    CHECK(d.channelCount() == f.channelCount() && d.frameCount() == f.frameCount());
    CHECK(d.loopStart() == f.loopStart() && d.loopEnd() == f.loopEnd());
    for (size_t c = 0; c < f.samples.size(); ++c)
        for (size_t i = 0; i < f.samples[c].size(); ++i) {
            const float a = f.samples[c][i];
            const float b = static_cast<float>(d.samples[c][i]);
            CHECK((std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b));
        }

    // 32-bit float WAV: written and read back bit for bit, loop included, unless
    // a tag text inside the written loop values or samples comes first: the reader's
    // first-occurrence tag search (kept on purpose) then finds that one instead.
    SampleFile<float> w = f;
    w.setBitsPerSample(32);
    std::vector<uint8_t> bytes;
    CHECK(w.encodeToMemory(bytes, FORMAT_WAV));
    const bool tagsWhereWritten = wavTagsWhereWritten(bytes, f.hasLoop());
    SampleFile<float> back;
    CHECK(back.readFromMemory(bytes.data(), bytes.size()));
    if (tagsWhereWritten) {
        CHECK(back.channelCount() == f.channelCount() && back.frameCount() == f.frameCount());
        CHECK(back.sampleRate() == f.sampleRate());
        if (f.hasLoop()) {
            CHECK(back.loopStart() == f.loopStart() && back.loopEnd() == f.loopEnd());
        } else {
            CHECK(!back.hasLoop());
        }
        for (size_t c = 0; c < f.samples.size(); ++c)
            for (size_t i = 0; i < f.samples[c].size(); ++i)
                CHECK(bitsOf(back.samples[c][i]) == bitsOf(f.samples[c][i]));
    }

    // Every other encoder, on whatever values were read (NaN and infinities included).
    for (int bits : {8, 16, 24}) {
        w.setBitsPerSample(bits);
        CHECK(w.encodeToMemory(bytes, FORMAT_WAV));
        const bool wavOk = back.readFromMemory(bytes.data(), bytes.size());
        if (wavTagsWhereWritten(bytes, f.hasLoop())) CHECK(wavOk && back.frameCount() == f.frameCount());
        const bool aiff = w.encodeToMemory(bytes, FORMAT_AIFF);
        bool rateInTable = false;
        for (uint32_t r : SampleFile<float>::aiffRates()) rateInTable = rateInTable || r == f.sampleRate();
        CHECK(aiff == rateInTable);
        if (aiff && SampleFile<float>::findTag(bytes.data(), bytes.size(), "COMM") == 12 &&
            SampleFile<float>::findTag(bytes.data(), bytes.size(), "SSND") == 38) {
            CHECK(back.readFromMemory(bytes.data(), bytes.size()));
            CHECK(back.frameCount() == f.frameCount());
        }
    }
    return 0;
}
