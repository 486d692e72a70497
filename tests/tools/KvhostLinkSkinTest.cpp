// kvhost's --link refused for pins that do not fit, --skin refused for a
// style sheet it cannot use, and a located name too long for the loader's
// buffer never loading the file at its prefix. Each refusal: one line on
// standard error, a non-zero exit, no file written or changed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "modules/sampling/samplefile/SampleFile.h"
#include "tests/tools/RunKvhost.h"

namespace fs = std::filesystem;

namespace {

using kvtest::readFile;
using kvtest::runKvhost;
using kvtest::TempDir;
using kvtest::ToolRun;
using kvtest::writeFile;

// Every file in dir (where kvhost runs and writes) with its content.
std::set<std::pair<std::string, std::string>> snapshot(const fs::path& dir) {
    std::set<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files.emplace(entry.path().string(), readFile(entry.path()));
    return files;
}

void writeWav(const fs::path& path, uint32_t rate) {
    SampleFile<float> f;
    f.setRate(rate);
    f.setBitsPerSample(16);
    ASSERT_TRUE(f.setSamples({std::vector<float>(480, 0.25f)}));
    ASSERT_TRUE(f.writeFile(path.string(), FORMAT_WAV));
}

const std::string sampler = std::string("render '") + SAMPLER_KVX + "' ";

// The waveform display with the marker over it, drawn into existing.png.
std::string markerRender(const std::string& more) {
    return sampler + "WavDisp --in Sample=tone.wav --png existing.png --png-size 200x60 --overlay WavMarker " +
           "--overlay-set Position=240 --overlay-set 'Caption=1 s' " + more;
}

// One refused invocation: the exit code, one line on standard error holding
// the expected words, and every file as it was.
void expectRefused(const std::string& arguments, const std::string& words, const fs::path& dir) {
    SCOPED_TRACE(arguments.substr(0, 300));
    const auto before = snapshot(dir);
    const ToolRun run = runKvhost(arguments, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find("kvhost: error: "), 0u) << run.err;
    EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_TRUE(snapshot(dir) == before) << "a file changed";
}

TEST(KvhostLink, PinsThatDoNotFitAreRefused) {
    const TempDir dir("kvhost-link-skin");
    writeWav(dir.path / "tone.wav", 48000);
    writeFile(dir.path / "existing.png", "an earlier picture");
    const struct {
        const char* links;
        const char* words;
    } rows[] = {
        {"--link Sample=Position",
         "cannot link pin \"Sample\" (blob) to pin \"Position\" (int): their datatypes differ"},
        {"--link ViewStart=Caption", "pin \"ViewStart\" (int) to pin \"Caption\" (text): their datatypes differ"},
        {"--link SelectionAllowed=ViewStart", "(bool) to pin \"ViewStart\" (int)"},
        {"--link ViewStart=ViewStart --link ViewStart=ViewStart",
         "pin \"ViewStart\" is already linked to pin "
         "\"ViewStart\""},
        {"--link ViewStart=Position --link ViewLength=Position",
         "cannot link pin \"ViewLength\" to pin \"Position\": that input is already linked from pin \"ViewStart\", "
         "and an input takes one link"},
    };
    for (const auto& row : rows) expectRefused(markerRender(row.links), row.words, dir.path);

    // Pins that fit, one link each: drawn.
    const ToolRun run = runKvhost(
        markerRender("--link ViewStart=ViewStart --link ViewLength=ViewLength --link SampleCount=SampleCount"),
        dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(readFile(dir.path / "existing.png"), "an earlier picture");
}

TEST(KvhostSkin, AStyleSheetItCannotUseIsRefused) {
    const TempDir dir("kvhost-link-skin");
    writeWav(dir.path / "tone.wav", 48000);
    writeFile(dir.path / "existing.png", "an earlier picture");
    const auto skin = [&](const std::string& name, const std::string& sheet) {
        fs::create_directories(dir.path / name);
        writeFile(dir.path / name / "global.txt", sheet);
        return "--skin '" + (dir.path / name).string() + "'";
    };
    const std::string head = "FONT_CATEGORY normal\nfont-family \"DejaVu Sans\"\n";
    std::string garbage;
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919 + 0x91) % 256);
    fs::create_directories(dir.path / "folder" / "global.txt");
    const struct {
        std::string skin;
        std::string words;
    } rows[] = {
        {skin("garbage", garbage), "global.txt\" is not text: byte 0 is 0x91, not UTF-8"},
        {skin("binary", std::string("PNG\0\0\0", 6) + head), "is not text: byte 3 is 0x00, a control character"},
        {skin("huge", head + "font-size 100000\n"),
         "gives style \"normal\" the font size 100000; a font size is a whole number of pixels from 1 to 1000"},
        {skin("zero", head + "font-size 0\n"), "the font size 0;"},
        {skin("negative", head + "font-size -12\n"), "the font size -12;"},
        {skin("exponent", head + "font-size 1e9999\n"), "the font size 1e9999;"},
        {skin("nan", head + "font-size nan\n"), "the font size nan;"},
        {skin("commas", std::string(16 << 20, ',')), "makes more than 65536 tokens"},
        {skin("prose", "Dear user, this is not a style sheet.\n"), "opens no style"},
        {"--skin '" + (dir.path / "folder").string() + "'", "global.txt\" is not a regular file"},
    };
    for (const auto& row : rows) expectRefused(markerRender(row.skin), row.words, dir.path);
    // A processor module's view reads the same skin.
    expectRefused(std::string("render '") + DSP_KVX + "' Oscilloscope --samples 64 --png existing.png " + rows[2].skin,
                  "the font size 100000", dir.path);

    // What the parser tolerates passes, and a folder without a style sheet
    // draws with the editors' own defaults.
    fs::create_directories(dir.path / "bare");
    for (const std::string& ok : {skin("tolerated", head + "font-size 14\nshadow 2\nfont-weight heavy\n"),
                                  "--skin '" + (dir.path / "bare").string() + "'"}) {
        const ToolRun run = runKvhost(markerRender(ok), dir.path);
        EXPECT_EQ(run.status, 0) << ok << ": " << run.err;
        EXPECT_EQ(run.err, "");
    }
}

// A 608-character path to an 11025 Hz file, a 32000 Hz decoy at its first
// 499 characters: the loader reads neither (the name does not fit its
// 500-unit buffer), by the whole path or by name through --search, and a
// warning says why.
TEST(KvhostLocatedName, ANameLongerThanTheBufferLoadsNothing) {
    const TempDir dir("kvhost-link-skin");
    fs::path folder = dir.path;
    while (folder.string().size() < 360) folder /= std::string(100, 'd');
    fs::create_directories(folder);
    const std::string name(608 - folder.string().size() - 1, 'n');
    const fs::path real = folder / name, decoy = real.string().substr(0, 499);
    ASSERT_EQ(real.string().size(), 608u);
    writeWav(real, 11025);
    writeWav(decoy, 32000);
    const auto load = [&](const std::string& fileName) {
        return runKvhost(sampler + "QX_WavSampleLoaderDSP --search '" + folder.string() +
                             "' --set 'FileName=" + fileName + "' --set LoadNow=1 --samples 64",
                         dir.path);
    };
    // The decoy on its own loads: a prefix would be seen.
    const ToolRun control = load(decoy.string());
    ASSERT_EQ(control.status, 0) << control.err;
    EXPECT_NE(control.out.find("SampleRate = 32000"), std::string::npos) << control.out;
    for (const std::string& fileName : {real.string(), name}) {
        const ToolRun run = load(fileName);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find("SampleRate = 32000"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("SampleRate = 11025"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("SampleRate = 0 at sample 0"), std::string::npos) << run.out;  // the initial value only
        // One line says why.
        EXPECT_EQ(run.err, "kvhost: warning: the module asked for " + fileName +
                               "; its path is 608 characters, more than the 499 its buffer holds, so nothing is "
                               "loaded\n");
    }
}

// --search reaches the editor part too: the editor-only loader looks in the
// search folder before the current one, as the processor loader does, and
// loads a file that only the search folder holds.
TEST(KvhostLocatedName, SearchFoldersReachEditorOnlyModules) {
    const TempDir dir("kvhost-link-skin");
    fs::create_directories(dir.path / "sd");
    writeWav(dir.path / "same.wav", 8000);
    writeWav(dir.path / "sd" / "same.wav", 16000);
    writeWav(dir.path / "sd" / "only.wav", 22050);
    const struct {
        std::string module, file, expected;
    } cases[] = {
        {"QX_WavSampleLoaderDSP --samples 64", "same.wav", "SampleRate = 16000"},
        {"WavSampleLoader", "same.wav", "SampleRate = 16000"},
        {"WavSampleLoader", "only.wav", "SampleRate = 22050"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module + " " + c.file);
        const ToolRun run =
            runKvhost(sampler + c.module + " --search sd --set FileName=" + c.file + " --set LoadNow=1", dir.path);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
    }
}

}  // namespace
