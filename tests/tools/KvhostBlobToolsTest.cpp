// kvhost with SamplerModules: a take recorded from an input file, the modules
// with an editor part only (shape to sample, the sample cutter) whose editor
// pins it sets before writing their blob pins, and a waveform drawn with a
// marker over it.
#include <cairo.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/AudioFile.h"
#include "tests/tools/RunKvhost.h"

namespace fs = std::filesystem;

namespace {

using kvtest::runKvhost;

class KvhostBlobTools : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("kvhost-blob-" + std::to_string(::getpid()));
    const std::string sampler = std::string("render '") + SAMPLER_KVX + "' ";
    std::vector<float> ramp;

    void SetUp() override {
        fs::create_directories(dir);
        for (int i = 0; i < 20000; ++i) ramp.push_back(static_cast<float>(i) / 20000.0f - 0.5f);
        kvhost::writeWavFile(dir / "in.wav", 48000, {ramp});
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const {
        std::string quoted = "'";
        quoted += (dir / name).string();
        return quoted += "'";
    }
    std::vector<float> samplesOf(const char* name) const {
        const auto data = kvhost::readAudioFile(dir / name);
        return data.channels.empty() ? std::vector<float>{} : data.channels[0];
    }
};

TEST_F(KvhostBlobTools, RecordsAnInputFileIntoATake) {
    // Streaming mode: the take runs while the file plays and is published when it ends.
    const auto run = runKvhost(sampler + "AudioRecorder --samples 21000 --set Mode=1 --in Signal=" + path("in.wav") +
                               " --out Take=" + path("take.wav"));
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(samplesOf("take.wav"), ramp);
    // The summary names the blob's size even where the host's record keeps no copy of it.
    EXPECT_NE(run.output.find("Take = 80000 bytes at sample 20000"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("TakeLength = 20000 at sample 20000"), std::string::npos) << run.output;
}

// Without a length the render goes one block past its longest input, in
// which the input's stream stops: the recorder publishes the whole input. A
// length that ends before the stream stops publishes nothing, and says why.
TEST_F(KvhostBlobTools, ATakeHoldsTheWholeInputWithTheDefaultLength) {
    const auto run = runKvhost(sampler + "AudioRecorder --set Mode=1 --in Signal=" + path("in.wav") +
                               " --out Take=" + path("take.wav"));
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(samplesOf("take.wav"), ramp);
    EXPECT_NE(run.output.find("Take = 80000 bytes at sample 20000"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Length: 20064 samples"), std::string::npos) << run.output;

    for (const char* length : {"--samples 20000", "--samples 19000", "--seconds 0.41666"}) {
        const auto cut = runKvhost(sampler + "AudioRecorder " + length + " --set Mode=1 --in Signal=" + path("in.wav") +
                                   " --out Take=" + path("cut.wav"));
        ASSERT_EQ(0, cut.status) << cut.output;
        EXPECT_TRUE(samplesOf("cut.wav").empty()) << length;
        EXPECT_NE(cut.output.find("kvhost: note: the last blob pin Take sent is empty; "), std::string::npos)
            << cut.output;
        EXPECT_NE(cut.output.find("in.wav streams up to the render's end at sample"), std::string::npos) << cut.output;
        EXPECT_NE(cut.output.find("so no module saw its stream stop"), std::string::npos) << cut.output;
    }
}

// The README's recorder example on a file longer than a chunk (100000
// samples): Extend grows the take, which holds every sample of the file.
// Without it the file is cut into takes of a chunk; the output holds the last
// one, and a note says how many were sent and which one the file holds.
TEST_F(KvhostBlobTools, ATakeOfAFileLongerThanAChunkHoldsItAllWithExtend) {
    std::vector<float> signal(250000);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<float>(i) / 250000.0f - 0.5f;
    kvhost::writeWavFile(dir / "long.wav", 48000, {signal});
    const auto whole =
        runKvhost(sampler + "AudioRecorder --set Mode=1 --set Extend=true --in Signal=" + path("long.wav") +
                  " --out Take=" + path("take.wav"));
    ASSERT_EQ(0, whole.status) << whole.output;
    const auto take = samplesOf("take.wav");
    ASSERT_EQ(take.size(), signal.size());
    EXPECT_TRUE(take == signal);
    EXPECT_EQ(whole.output.find("kvhost: note"), std::string::npos) << whole.output;

    const auto cut = runKvhost(sampler + "AudioRecorder --set Mode=1 --in Signal=" + path("long.wav") +
                               " --out Take=" + path("last.wav"));
    ASSERT_EQ(0, cut.status) << cut.output;
    const auto last = samplesOf("last.wav");
    ASSERT_GT(last.size(), 0u);
    ASSERT_LT(last.size(), 100000u);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), signal.end() - static_cast<std::ptrdiff_t>(last.size())));
    EXPECT_NE(cut.output.find("kvhost: note: pin Take sent 3 blobs with samples; " + (dir / "last.wav").string() +
                              " holds only the last blob it sent (at sample 250000, " + std::to_string(last.size()) +
                              " samples)\n"),
              std::string::npos)
        << cut.output;
}

TEST_F(KvhostBlobTools, RendersAShapeTextIntoAWavFile) {
    // A ramp from 0 to the amplitude (10 V = 1.0) over 10 samples; the pins
    // may be given in any order, they are sent in pin order.
    const auto run = runKvhost(sampler + "QX_Shape2Spl --set Length=10 --set Amplitude=10 --set 'Shape=(-5,0)(5,5)' " +
                               "--out Sample=" + path("shape.wav"));
    ASSERT_EQ(0, run.status) << run.output;
    const auto samples = samplesOf("shape.wav");
    ASSERT_EQ(samples.size(), 10u);
    for (size_t j = 0; j < samples.size(); ++j) EXPECT_NEAR(samples[j], static_cast<float>(j) / 9.0f, 1e-6f) << j;
    EXPECT_EQ(samples.back(), 1.0f);

    // A text that does not parse publishes nothing: the file holds no samples and a note says so.
    const auto bad = runKvhost(sampler + "QX_Shape2Spl --set 'Shape=(-4,0)(5,0)' --out Sample=" + path("bad.wav"));
    ASSERT_EQ(0, bad.status) << bad.output;
    EXPECT_NE(bad.output.find("holds no samples"), std::string::npos) << bad.output;
    EXPECT_TRUE(samplesOf("bad.wav").empty());
}

TEST_F(KvhostBlobTools, CutsASampleFileThroughTheEditorOnlyCutter) {
    const auto run = runKvhost(sampler + "SampleCutter --in Sample=" + path("in.wav") +
                               " --set First=10 --set Last=19 --set Cut=true --out Sample=" + path("cut.wav"));
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(samplesOf("cut.wav"), std::vector<float>(ramp.begin() + 10, ramp.begin() + 20));
}

TEST_F(KvhostBlobTools, EditorOnlyMisuseIsOneClearLine) {
    const struct {
        std::string arguments, words;
    } cases[] = {
        {"QX_Shape2Spl --set Nope=1", "the editor has no pin \"Nope\""},
        {"QX_Shape2Spl --set Length=ten", "\"ten\" is not an int value for pin \"Length\""},
        {"QX_Shape2Spl --out Length=" + path("x.wav"), "pin \"Length\" of the editor-only module"},
        {"QX_Shape2Spl --in Shape=" + path("in.wav"), "is not a blob pin"},
        {"SampleCutter --in Sample=" + path("missing.wav"), "missing.wav"},
        {"SampleCutter --skin " + path("no-skin"), "is not a folder"},
    };
    for (const auto& c : cases) {
        const auto run = runKvhost(sampler + c.arguments);
        EXPECT_NE(0, run.status) << c.arguments;
        EXPECT_NE(run.output.find("kvhost: error: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.words), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

TEST_F(KvhostBlobTools, DrawsAWaveformWithAMarkerOverIt) {
    // 20000 samples at 400 px: the marker at sample 10000 stands at x = 200;
    // the ramp's waveform fills the right half above the centre line.
    const std::string png = (dir / "wave.png").string();
    const auto run = runKvhost(sampler + "WavDisp --in Sample=" + path("in.wav") + " --png '" + png +
                               "' --png-size 400x100 --overlay WavMarker --link ViewStart=ViewStart " +
                               "--link ViewLength=ViewLength --link SampleCount=SampleCount " +
                               "--overlay-set Position=10000 --overlay-set Caption=Half");
    ASSERT_EQ(0, run.status) << run.output;
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(image), 400);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const auto pixel = [&](int x, int y) { return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4); };
    const auto white = [](uint32_t p) { return (p & 0xFFFFFF) == 0xFFFFFF; };
    int markerRows = 0;
    for (int y = 30; y < 100; ++y) markerRows += white(pixel(200, y)) || white(pixel(201, y)) ? 1 : 0;
    EXPECT_GT(markerRows, 60);                 // the marker's line (colour A: white) runs down the view
    EXPECT_FALSE(white(pixel(100, 60)));       // away from it, the waveform and background
    EXPECT_NE(pixel(380, 40), pixel(20, 40));  // the ramp is high on the right, low on the left
    cairo_surface_destroy(image);
}

TEST_F(KvhostBlobTools, InfoListsEverySamplerModule) {
    const auto run = runKvhost(std::string("info '") + SAMPLER_KVX + "'");
    ASSERT_EQ(0, run.status) << run.output;
    for (const char* id :
         {"AudioPlayer", "SampleOsc2", "WTOsc", "WavSampleLoader", "WavSampleSaver", "QX_WavSampleLoaderDSP",
          "QX_WavSampleSaverDSP", "QX_BlobDspGuiBridge", "AudioRecorder", "SampleCutter", "SampleValueDSP",
          "SampleValueGUI", "QX_Shape2Spl", "WavDisp", "WavDispC", "WavMarker", "WavMarkerC"})
        EXPECT_NE(run.output.find("Module \"" + std::string(id) + "\""), std::string::npos) << id;
    EXPECT_EQ(run.output.find("no processor of this ID"), std::string::npos) << run.output;
}

}  // namespace

namespace {

// Peak resident memory of one kvhost run, in bytes; -1 when it failed.
long peakMemoryOf(const std::vector<std::string>& arguments) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(KVHOST_BIN)};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (std::FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
        ::execv(KVHOST_BIN, argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss * 1024L;
}

}  // namespace

// A sample file loaded into a blob pin is held once by the host beside the
// module's own copies (the module's count: the player and the cutter keep
// one, the bridge its input and output, the display the pin's and its own).
TEST_F(KvhostBlobTools, ABlobInputIsHeldOnceBesideTheModulesCopies) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator changes what memory a run takes";
#endif
    constexpr size_t frames = 8'000'000;  // 32 MB as floats
    const double blob = frames * 4.0;
    kvhost::writeWavFile(dir / "long.wav", 48000, {std::vector<float>(frames, 0.25f)});
    kvhost::writeWavFile(dir / "tiny.wav", 48000, {std::vector<float>(16, 0.25f)});
    const struct {
        const char *module, *pin;
        double moduleCopies;
    } cases[] = {
        {"AudioPlayer", "Samples", 1},
        {"SampleCutter", "Sample", 1},
        {"QX_BlobDspGuiBridge", "BlobIn", 2},
        {"WavDisp", "Sample", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        const auto run = [&](const char* file) {
            return peakMemoryOf({"render", SAMPLER_KVX, c.module, "--samples", "64",
                                 std::string("--in") + "=" + c.pin + "=" + (dir / file).string()});
        };
        const long base = run("tiny.wav"), loaded = run("long.wav");
        ASSERT_GT(base, 0);
        ASSERT_GT(loaded, 0);
        // One host copy and the module's, with half a copy to spare.
        EXPECT_LT(static_cast<double>(loaded - base), (1.5 + c.moduleCopies) * blob)
            << (loaded - base) / 1e6 << " MB for a " << blob / 1e6 << " MB blob";
    }
}

namespace {

// A 32 MB take: gate on from sample 0 to 8,000,000, the recorder extending its take.
std::vector<std::string> longTake(const fs::path& out) {
    std::vector<std::string> arguments{"render",         SAMPLER_KVX,   "AudioRecorder", "--samples", "8000064",
                                       "--set",          "Extend=true", "--set",         "Gate=1",    "--set",
                                       "Gate=0@8000000", "--set",       "Signal=0.25",   "--block",   "4096"};
    if (!out.empty()) arguments.insert(arguments.end(), {"--out", "Take=" + out.string()});
    return arguments;
}

}  // namespace

// A blob output is written from the one copy kept of the last blob sent.
TEST_F(KvhostBlobTools, ABlobOutputIsWrittenFromTheOneCopyKept) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator changes what memory a run takes";
#endif
    constexpr double take = 8'000'000 * 4.0;
    const long without = peakMemoryOf(longTake({})), with = peakMemoryOf(longTake(dir / "take.wav"));
    ASSERT_GT(without, 0);
    ASSERT_GT(with, 0);
    // One copy, with half a copy to spare.
    EXPECT_LT(static_cast<double>(with - without), 1.5 * take)
        << (with - without) / 1e6 << " MB more for a " << take / 1e6 << " MB take";
    const auto written = samplesOf("take.wav");
    ASSERT_EQ(written.size(), 8'000'000u);
    EXPECT_EQ(std::count(written.begin(), written.end(), 0.25f), 8'000'000);
}

// What the editor part of a long render sends is not kept: the plotter's
// picture after 5000 s takes the memory it takes after 50 s.
TEST_F(KvhostBlobTools, AnEditorBesideALongRenderKeepsNoGrowingRecord) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator changes what memory a run takes";
#endif
    const auto plot = [&](const char* seconds) {
        return peakMemoryOf({"render", DSP_KVX, "Plotter", "--seconds", seconds, "--set", "In=1", "--png",
                             (dir / "plot.png").string()});
    };
    const long shortRender = plot("50"), longRender = plot("5000");
    ASSERT_GT(shortRender, 0);
    ASSERT_GT(longRender, 0);
    EXPECT_LT(longRender - shortRender, 4'000'000L) << (longRender - shortRender) / 1e6 << " MB more";
}

// An editor pin's blob is written from the editor's own copy, in place.
TEST_F(KvhostBlobTools, AnEditorBlobIsWrittenInPlace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator changes what memory a run takes";
#endif
    constexpr size_t frames = 8'000'000;  // 32 MB as floats
    kvhost::writeWavFile(dir / "long.wav", 48000, {std::vector<float>(frames, 0.25f)});
    const std::vector<std::string> cut{"render", SAMPLER_KVX, "SampleCutter", "--in",
                                       "Sample=" + (dir / "long.wav").string()};
    std::vector<std::string> written = cut;
    written.insert(written.end(), {"--out", "Sample=" + (dir / "out.wav").string()});
    const long without = peakMemoryOf(cut), with = peakMemoryOf(written);
    ASSERT_GT(without, 0);
    ASSERT_GT(with, 0);
    EXPECT_LT(static_cast<double>(with - without), 0.5 * frames * 4.0) << (with - without) / 1e6 << " MB more";
    EXPECT_EQ(samplesOf("out.wav").size(), frames);
}
