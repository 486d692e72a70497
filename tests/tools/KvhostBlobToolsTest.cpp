// kvhost with the blob tools of SamplerModules: a take recorded from an input
// file, and the modules with an editor part only (shape to sample, the sample
// cutter) whose editor pins it sets before writing their blob pins.
#include <gtest/gtest.h>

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

}  // namespace
