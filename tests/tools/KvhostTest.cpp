// kvhost run as a user runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/AudioFile.h"
#include "tests/tools/RunKvhost.h"

namespace fs = std::filesystem;

namespace {

using kvtest::KvhostRun;
using kvtest::runKvhost;
using kvtest::TempDir;

// Single-quoted so the shell that runKvhost starts keeps each path as one word; tests put this
// module file and its descriptions folder right after "render" or "info".
const std::string fake = std::string("'") + FAKE_A_KVX + "' --descriptions '" + FAKE_DESCRIPTIONS + "'";

}  // namespace

// Each word is checked on its own, so a failure names the exact phrase that is missing from the
// help text.
TEST(Kvhost, HelpExplainsTheCommands) {
    const KvhostRun help = runKvhost("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"info", "render", "demo", "Examples"})
        EXPECT_NE(help.output.find(word), std::string::npos) << word;
    const KvhostRun renderHelp = runKvhost("render --help");
    EXPECT_EQ(renderHelp.status, 0);
    // These phrases state limits that Commands.h also holds in code: "16777216 pixels" is
    // MAX_PNG_PIXELS and "-2147483648 to 2147483647" is the int32 range, so changing either limit
    // means changing this list too.
    for (const char* word : {"--rate",
                             "--block",
                             "--seconds",
                             "--samples",
                             "--set",
                             "--in",
                             "--out",
                             "WAV or AIFF",
                             "inf, -inf, nan",
                             "-2147483648 to 2147483647",
                             "true, false, on, off, 1 or 0",
                             "NAME[0]",
                             "0 to 1024",
                             "16777216 pixels",
                             "written gui:NAME",
                             "a plain name both parts have means the processor pin",
                             ".kvhost-PID-N.tmp",
                             "in the output's own folder",
                             "runs the module at the nearest float",
                             "the longest file streamed",
                             "At least 1 ms and one block"})
        EXPECT_NE(renderHelp.output.find(word), std::string::npos) << word;
}

// info shows each pin as it is typed, with its unit, default and accepted
// values; an enum pin's values by name.
TEST(Kvhost, InfoShowsPinsAsTheyAreTyped) {
    // Only the module file is given, so its descriptions come from kvhost's default descriptions
    // folder.
    const KvhostRun run = runKvhost(std::string("info '") + DSP_KVX + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    // The rows are matched as column-aligned text, so changing the column widths in printPins
    // breaks them. "4..7  in   audio  In[0..3]" is a pin with four copies shown on one row: id 4
    // to 4 + 4 − 1 = 7.
    for (const char* text : {"4..7  in   audio  In[0..3]", "1   in   audio  Time    1.0 = 10 s  0.01",
                             "2   in   enum   Mode                0        0 = Constant time, 1 = Constant rate",
                             "2   in   float  DelayMs  ms    100", "true, false, on, off, 1, 0", "inf, -inf, nan"})
        EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    // Repeated pins must show as an id range and an index range, never as a count.
    EXPECT_EQ(run.output.find("(x4)"), std::string::npos);
    // The editor pins of a module with a processor part, after its own pins.
    const auto scope = run.output.find("Module \"Oscilloscope2\"");
    ASSERT_NE(scope, std::string::npos);
    // The section runs from the Oscilloscope2 header to the next "\nModule". If it is the last
    // module, find gives npos and substr takes the rest of the output.
    const std::string section = run.output.substr(scope, run.output.find("\nModule", scope + 1) - scope);
    for (const char* text : {"4   out  blob   Frame", "Editor pins (--set gui:NAME=VALUE",
                             "7   in   bool   Retrace                 false     true, false, on, off, 1, 0",
                             "9   in   float  RangeX                  6"})
        EXPECT_NE(section.find(text), std::string::npos) << text << "\n" << section;
}

// Every case must exit nonzero and print its phrase; runKvhost merges stderr into the output with
// 2>&1, so messages on either stream are found.
TEST(Kvhost, BadArgumentsFailWithAClearMessage) {
    struct Case {
        std::string arguments;
        const char* expected;
    } cases[] = {
        {"", "A subcommand is required"},
        {"frobnicate", "unknown command \"frobnicate\""},
        {"render", "file is required"},
        {"render /nonexistent.kvx 'Fake A'", "does not exist"},
        {"render " + fake + " 'Fake A' --block 0", "--block"},
        {"render " + fake + " 'Fake A' --rate -5", "--rate"},
        {"render " + fake + " 'Fake A' --seconds 1 --samples 5", "excludes"},
        {"render " + fake + " 'Fake A' --set Nope=1", "no pin \"Nope\""},
        {"render " + fake + " 'Fake A' --set Allocate=maybe", "is not a bool value"},
        {"render " + fake + " 'Fake A' --set In", "expected PIN=VALUE"},
        {"render " + fake + " 'Fake A' --set In=1@later", "after @"},
        {"render " + fake + " 'Fake A' --out In=x.wav", "is neither an audio output nor a blob output"},
        {"render " + fake + " 'Fake A' --in In=/nonexistent.wav", "cannot read audio file /nonexistent.wav"},
        {"render " + fake + " 'Fake Z'", "module ID \"Fake Z\" is not described"},
        {"render " + fake + " 'Not In The File'", "is not in this module file"},
        {"render '" + std::string(FAKE_A_KVX) + "' 'Fake A' --descriptions /nonexistent", "no module description"},
    };
    // The cases run in order, each as a separate kvhost process, so one failure does not affect
    // the others.
    for (const auto& c : cases) {
        const KvhostRun run = runKvhost(c.arguments);
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << c.arguments << "\n" << run.output;
    }
}

// The description lists a module that the file lacks; info still shows it, marked as having no
// processor of this ID, and still exits 0.
TEST(Kvhost, InfoListsBuildAndDescribedModules) {
    const KvhostRun run = runKvhost("info " + fake);
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* text :
         {"Framework version: 7", "Build: Fake build Fake A", "Module \"Fake A\"", "Allocate",
          "2   in   audio  In              0.25", "Module \"Not In The File\"", "no processor of this ID"})
        EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
}

// With In=0.5 the output is 1.5 up to sample 600, where pin 2 (named by its index) becomes −3,
// giving −3 + 1 = −2. Sample 600 falls mid-block (600 / 48 = 12.5), so the change must land on the
// exact sample, not at a block edge.
TEST(Kvhost, RenderWritesTheChosenOutputsAndSummarisesThem) {
    const TempDir dir("kvhost-tool");
    const fs::path out = dir.path / "out.wav";
    // The fake's output is its input plus 1 (the instances its file has created).
    const KvhostRun run = runKvhost("render " + fake +
                                    " 'Fake A' --rate 44100 --block 48 --samples 1000 --set In=0.5 "
                                    "--set 2=-3@600 --out Out=" +
                                    out.string());
    ASSERT_EQ(run.status, 0) << run.output;
    // Peak is the largest magnitude: values 1.5 and −2 print "peak 2.000000".
    EXPECT_NE(run.output.find("Out: 1000 samples, peak 2.000000"), std::string::npos) << run.output;
    const auto wav = kvhost::readAudioFile(out);
    EXPECT_EQ(wav.sampleRate, 44100);
    ASSERT_EQ(wav.channels.at(0).size(), 1000u);
    // Exact float equality holds because 1.5 and −2 are represented exactly.
    EXPECT_EQ(wav.channels[0][599], 1.5f);
    EXPECT_EQ(wav.channels[0][600], -2.0f);
    // The RMS is recomputed from the written file: sqrt((600·1.5² + 400·2²) / 1000) = sqrt(2.95),
    // about 1.717556, which must match the summary to six decimals.
    double sum = 0;
    for (float v : wav.channels[0]) sum += double(v) * v;
    char rms[64];
    std::snprintf(rms, sizeof rms, "RMS %.6f", std::sqrt(sum / 1000));
    EXPECT_NE(run.output.find(rms), std::string::npos) << run.output;
}

// The ramp holds 300 samples at 48000 Hz; rendering 0.01 s at the default rate of 48000 gives 480
// samples, so the last 180 come after the file ends. The output is named by its index, 1.
TEST(Kvhost, RenderFeedsAudioInputsFromWavFiles) {
    const TempDir dir("kvhost-tool");
    std::vector<float> ramp(300);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 300.0f;
    kvhost::writeWavFile(dir.path / "ramp.wav", 48000, {ramp});
    const fs::path out = dir.path / "out.wav";
    const KvhostRun run =
        runKvhost("render " + fake + " 'Fake A' --seconds 0.01 --in In=" + (dir.path / "ramp.wav").string() +
                  " --out 1=" + out.string());
    ASSERT_EQ(run.status, 0) << run.output;
    const auto wav = kvhost::readAudioFile(out);
    ASSERT_EQ(wav.channels.at(0).size(), 480u);
    // ramp[150] = 0.5, and the fake adds 1, so the output is 1.5.
    EXPECT_EQ(wav.channels[0][150], ramp[150] + 1.0f);
    EXPECT_EQ(wav.channels[0][400], 1.0f);  // after the file: 0.0 in
}

#ifdef HAVE_ADSR
// The demo renders 48000 samples, one second at 48000 Hz; sample 20000 is in the sustain stage and
// the last sample comes after the release.
TEST(Kvhost, DemoRendersAnEnvelopeInTheCurrentFolder) {
    const TempDir dir("kvhost-tool");
    const KvhostRun run = runKvhost("demo --out " + (dir.path / "adsr-demo.wav").string());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("EnvelopeOut: 48000 samples, peak 1.000000"), std::string::npos) << run.output;
    const auto wav = kvhost::readAudioFile(dir.path / "adsr-demo.wav");
    ASSERT_EQ(wav.channels.at(0).size(), 48000u);
    EXPECT_EQ(wav.channels[0][20000], 0.5f);  // sustain
    EXPECT_EQ(wav.channels[0][47999], 0.0f);  // released

    // With no arguments at all it writes adsr-demo.wav where it runs.
    const std::string inDir = "cd '" + dir.path.string() + "' && '" + KVHOST_BIN + "' demo > /dev/null";
    // The file is removed first, so the exists check proves that the second, argument-free run
    // wrote it into its working folder.
    fs::remove(dir.path / "adsr-demo.wav");
    EXPECT_EQ(std::system(inDir.c_str()), 0);
    EXPECT_TRUE(fs::exists(dir.path / "adsr-demo.wav"));
}
#endif

// A module file that carries its own description renders without one on disk,
// and the values the module sends are printed with their sample positions.
TEST(Kvhost, RendersFromAnEmbeddedDescriptionAndPrintsSentValues) {
    // An empty folder is passed as --descriptions so that no description file can be found and the
    // one embedded in the module file must be used.
    const TempDir empty("kvhost-tool");
    const KvhostRun run =
        runKvhost(std::string("render '") + RETRIGGER_KVX + "' RetriggerModeChooser --block 16 --samples 64" +
                  " --set VoiceReset=1@10 --descriptions '" + empty.path.string() + "'");
    EXPECT_EQ(0, run.status) << run.output;
    // Three lines must appear in this order: the value at sample 0, a change at sample 10 where
    // VoiceReset is set, and another at 16, the first sample of the second 16-sample block.
    EXPECT_NE(std::string::npos, run.output.find("ReTriggerMode = 1 at sample 0\nReTriggerMode = 0 at sample 10\n"
                                                 "ReTriggerMode = 1 at sample 16\n"))
        << run.output;
    const KvhostRun info =
        runKvhost(std::string("info '") + RETRIGGER_KVX + "' --descriptions '" + empty.path.string() + "'");
    // findDescriptions labels an embedded source "embedded in " plus the module file's name, and
    // info prints that label.
    EXPECT_NE(std::string::npos, info.output.find("embedded in RetriggerModeChooser.kvx")) << info.output;
}

// --png draws the editor part's view after the processor part has run.
TEST(Kvhost, DrawsTheEditorViewIntoAPng) {
    const TempDir dir("kvhost-tool");
    const fs::path png = dir.path / "view.png";
    // --png-size 64x48 asks for a view smaller than the 400x300 default, so the header check below
    // proves the option took effect.
    const KvhostRun run = runKvhost(std::string("render '") + EDITOR_FIXTURE_KVX + "' " + EDITOR_FIXTURE_ID +
                                    " --samples 256 --descriptions '" + EDITOR_FIXTURE_DESCRIPTIONS + "' --png '" +
                                    png.string() + "' --png-size 64x48");
    ASSERT_EQ(0, run.status) << run.output;
    std::FILE* f = std::fopen(png.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    unsigned char header[24] = {};
    // The first 24 bytes cover the PNG signature and the start of the IHDR chunk: its length and
    // type, then width and height.
    EXPECT_EQ(24u, std::fread(header, 1, 24, f));
    std::fclose(f);
    EXPECT_EQ(0, std::memcmp(header, "\x89PNG\r\n\x1a\n", 8));
    // Reads a big-endian 32-bit value, most significant byte first, as PNG stores it; width is at
    // byte 16 and height at byte 20.
    const auto be32 = [&](int at) {
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    EXPECT_EQ(64, be32(16));
    EXPECT_EQ(48, be32(20));
    // A zero width is outside 1 to 32767, so parseSize rejects it and the message names the
    // option.
    const KvhostRun bad = runKvhost(std::string("render '") + EDITOR_FIXTURE_KVX + "' " + EDITOR_FIXTURE_ID +
                                    " --samples 16 --descriptions '" + EDITOR_FIXTURE_DESCRIPTIONS + "' --png '" +
                                    png.string() + "' --png-size 0x48");
    EXPECT_NE(0, bad.status);
    EXPECT_NE(std::string::npos, bad.output.find("--png-size")) << bad.output;
}
