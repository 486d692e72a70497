// SampleFile read throughput on a 60-second stereo 24-bit 44.1 kHz WAV (15.9 MB),
// beside libsndfile reading the same file. The fixture is generated once per run
// in the system's temporary directory and removed at exit. MB/s are given by the
// bytes_per_second counter (bytes of the file per second).
//
//   build/benchmarks/sampling/samplefile_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "modules/sampling/samplefile/SampleFile.h"
#include "tests/support/TestNoise.h"

#if SAMPLEFILE_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

constexpr uint32_t RATE = 44100;
constexpr int SECONDS = 60;
// 44100 frames per second for 60 seconds gives 2,646,000 frames per channel; the read benchmarks
// treat any other frame count as a failed read.
constexpr int FRAMES = RATE * SECONDS;

// Writes the WAV fixture when constructed and deletes it when destroyed. ok stays false if writing
// failed, and each benchmark checks it before timing anything.
struct Fixture {
    std::string path;
    int64_t bytes = 0;
    bool ok = false;
    Fixture() {
        // The process id in the name keeps runs started at the same time from sharing one file.
        path = (std::filesystem::temp_directory_path() /
                ("kv_samplefile_bench_" + std::to_string(static_cast<long>(::getpid())) + "_60s_stereo_24bit.wav"))
                   .string();
        SampleFile<float> f;
        f.reshape(2, FRAMES);
        kvtest::Lcg lcg{1};
        for (int i = 0; i < FRAMES; ++i) {
            // The same noise value is added to the left channel and subtracted from the right one,
            // and the two sines have different frequencies, so the channels are never copies of
            // each other.
            const float noise = lcg.top24Unit() * 0.1f;
            f.samples[0][static_cast<size_t>(i)] = 0.8f * std::sin(0.0627f * static_cast<float>(i)) + noise;
            f.samples[1][static_cast<size_t>(i)] = 0.8f * std::sin(0.0311f * static_cast<float>(i)) - noise;
        }
        f.setRate(RATE);
        // 24 bits per sample is the format that the read benchmarks below decode.
        f.setBitsPerSample(24);
        ok = f.writeFile(path, FORMAT_WAV);
        std::error_code ec;
        // bytes is the size of the file on disk. Every read benchmark multiplies it by the
        // iteration count, so bytes_per_second measures file bytes, not decoded samples.
        bytes = ok ? static_cast<int64_t>(std::filesystem::file_size(path, ec)) : 0;
    }
    ~Fixture() {
        // The error_code overloads report failure instead of throwing, so a missing file cannot
        // throw at exit.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

const Fixture& fixture() {
    // This function-local static is built on the first call, so the file is written once per run
    // and only if a benchmark asks for it. It is destroyed at program exit, which removes the
    // file.
    static Fixture f;
    return f;
}

template <typename T>
void BM_SampleFileReadWav24(benchmark::State& state) {
    const Fixture& fx = fixture();
    if (!fx.ok) {
        state.SkipWithError("could not write the fixture");
        return;
    }
    for (auto _ : state) {
        // A fresh object each iteration, so the cost of allocating the channel storage is part of
        // the timing.
        SampleFile<T> f;
        if (!f.readFile(fx.path) || f.frameCount() != FRAMES) {
            state.SkipWithError("read failed");
            break;
        }
        // Passing the second channel's data to DoNotOptimize stops the compiler from dropping the
        // read.
        benchmark::DoNotOptimize(f.samples[1].data());
    }
    state.SetBytesProcessed(state.iterations() * fx.bytes);
}
BENCHMARK_TEMPLATE(BM_SampleFileReadWav24, float)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_SampleFileReadWav24, double)->Unit(benchmark::kMillisecond);

// One object reading the file again and again, as a loader module that keeps its
// SampleFile does: the channel storage is reused.
void BM_SampleFileReadWav24ReusedObject(benchmark::State& state) {
    const Fixture& fx = fixture();
    if (!fx.ok) {
        state.SkipWithError("could not write the fixture");
        return;
    }
    // Declared outside the loop, so every iteration after the first reads into storage that
    // already exists.
    SampleFile<float> f;
    for (auto _ : state) {
        if (!f.readFile(fx.path) || f.frameCount() != FRAMES) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(f.samples[1].data());
    }
    state.SetBytesProcessed(state.iterations() * fx.bytes);
}
BENCHMARK(BM_SampleFileReadWav24ReusedObject)->Unit(benchmark::kMillisecond);

// Decoding alone, from the file already in memory.
void BM_SampleFileDecodeWav24FromMemory(benchmark::State& state) {
    const Fixture& fx = fixture();
    std::vector<uint8_t> bytes;
    {
        // This object only exists inside the block, so it is gone before timing starts and only
        // the encoded bytes remain.
        SampleFile<float> f;
        if (!fx.ok || !f.readFile(fx.path) || !f.encodeToMemory(bytes, FORMAT_WAV)) {
            state.SkipWithError("no fixture");
            return;
        }
    }
    for (auto _ : state) {
        SampleFile<float> f;
        if (!f.readFromMemory(bytes.data(), bytes.size())) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(f.samples[1].data());
    }
    // The byte count comes from the re-encoded buffer, whose size can differ from the file on
    // disk.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_SampleFileDecodeWav24FromMemory)->Unit(benchmark::kMillisecond);

// Writing the savers' format (32-bit float WAV) of the same audio, in memory.
void BM_SampleFileEncodeFloatWav(benchmark::State& state) {
    const Fixture& fx = fixture();
    SampleFile<float> f;
    if (!fx.ok || !f.readFile(fx.path)) {
        state.SkipWithError("no fixture");
        return;
    }
    // Setting 32 bits before encoding makes the output 32-bit; bytes is reused across iterations.
    f.setBitsPerSample(32);
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        if (!f.encodeToMemory(bytes, FORMAT_WAV)) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_SampleFileEncodeFloatWav)->Unit(benchmark::kMillisecond);

#if SAMPLEFILE_HAVE_SNDFILE
// libsndfile's float read into one interleaved buffer (its natural form).
void BM_LibsndfileReadWav24(benchmark::State& state) {
    const Fixture& fx = fixture();
    if (!fx.ok) {
        state.SkipWithError("could not write the fixture");
        return;
    }
    for (auto _ : state) {
        // The struct is zeroed because libsndfile expects format to be 0 when it opens a file for
        // reading.
        SF_INFO info{};
        SNDFILE* sf = sf_open(fx.path.c_str(), SFM_READ, &info);
        if (sf == nullptr) {
            state.SkipWithError("sf_open failed");
            break;
        }
        std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
        const sf_count_t n = sf_readf_float(sf, frames.data(), info.frames);
        // The file is closed before the length check, so a short read does not leave it open.
        sf_close(sf);
        if (n != FRAMES) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(frames.data());
    }
    state.SetBytesProcessed(state.iterations() * fx.bytes);
}
BENCHMARK(BM_LibsndfileReadWav24)->Unit(benchmark::kMillisecond);

// libsndfile's float read followed by the split into channels SampleFile delivers.
void BM_LibsndfileReadWav24Deinterleaved(benchmark::State& state) {
    const Fixture& fx = fixture();
    if (!fx.ok) {
        state.SkipWithError("could not write the fixture");
        return;
    }
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* sf = sf_open(fx.path.c_str(), SFM_READ, &info);
        if (sf == nullptr) {
            state.SkipWithError("sf_open failed");
            break;
        }
        std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
        const sf_count_t n = sf_readf_float(sf, frames.data(), info.frames);
        sf_close(sf);
        if (n != FRAMES) {
            state.SkipWithError("short read");
            break;
        }
        std::vector<std::vector<float>> channels(static_cast<size_t>(info.channels),
                                                 std::vector<float>(static_cast<size_t>(n)));
        // The interleaved buffer puts frame i of channel c at index i * channels + c. For example,
        // in stereo frame 3 of the right channel is at index 7.
        for (sf_count_t i = 0; i < n; ++i)
            for (int c = 0; c < info.channels; ++c)
                channels[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                    frames[static_cast<size_t>(i * info.channels + c)];
        benchmark::DoNotOptimize(channels[1].data());
    }
    state.SetBytesProcessed(state.iterations() * fx.bytes);
}
BENCHMARK(BM_LibsndfileReadWav24Deinterleaved)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
