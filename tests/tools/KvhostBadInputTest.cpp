// kvhost given bad numbers, sizes, values and names: one line on standard
// error, a non-zero exit, nothing rendered and no existing file touched.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/AudioFile.h"
#include "tests/tools/RunKvhost.h"

namespace fs = std::filesystem;

namespace {

using kvtest::readFile;
using kvtest::runKvhost;
using kvtest::TempDir;
using kvtest::ToolRun;
using kvtest::writeFile;

// Replaces every occurrence of from. The search resumes just past the inserted text, so a
// replacement that itself contains from is not scanned again. For example, replaced("{out}+{out}",
// "{out}", "/t/e.wav") gives "/t/e.wav+/t/e.wav".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Command prefixes: the quoted path of a built module file, followed by a space, so that a module
// ID and its options can be appended directly.
const std::string dsp = std::string("render '") + DSP_KVX + "' ";
const std::string sampler = std::string("render '") + SAMPLER_KVX + "' ";

}  // namespace

// Every row: the exit code, exactly one line on standard error holding the
// expected words, and the existing output and picture files left as they were.
TEST(KvhostBadInput, EachBadInvocationGivesOneClearLine) {
    // Every run uses this folder as its working directory, so relative names in the rows (a.wav,
    // sparse8.wav, saved.wav) resolve inside it.
    const TempDir dir("kvhost-bad");
    // Sentinels with known contents. Every row points --out or --png at them through {out} and
    // {png}, so any bytes written before a refusal would show up as changed contents.
    const fs::path sentinelWav = dir.path / "existing.wav", sentinelPng = dir.path / "existing.png";
    writeFile(sentinelWav, "an earlier render");
    writeFile(sentinelPng, "an earlier picture");
    // Two real 100-frame inputs at 48000 Hz. With these, the rows that give one pin two files, or
    // feed the saver, are refused for the conflict or the missing view rather than for a missing
    // file.
    for (const char* name : {"a.wav", "b.wav"})
        kvhost::writeWavFile(dir.path / name, 48000, {std::vector<float>(100, 0.5f)});

    // Descriptions of DspToolModules.kvx with repeat counts out of range.
    const auto descriptions = [&](const std::string& name, const std::string& pin) {
        // Each call writes its own folder holding DspToolModules.xml. That file describes
        // MinMaxIndex with an output pin Min at id 0 plus the given input pin, and the call
        // returns the --descriptions option that points at the folder.
        const fs::path folder = dir.path / name;
        fs::create_directories(folder);
        writeFile(folder / "DspToolModules.xml",
                  "<PluginList><Plugin id='MinMaxIndex' name='M' category='C'><Audio>"
                  "<Pin id='0' name='Min' direction='out' datatype='float' rate='audio'/>" +
                      pin + "</Audio></Plugin></PluginList>");
        return " --descriptions '" + folder.string() + "'";
    };
    const std::string hugeRepeat = descriptions(
        "huge", "<Pin id='4' name='In' direction='in' datatype='float' rate='audio' repeat='2147483647'/>");
    const std::string negativeRepeat =
        descriptions("negative", "<Pin id='4' name='In' direction='in' datatype='float' rate='audio' repeat='-1'/>");
    const std::string wordRepeat =
        descriptions("word", "<Pin id='4' name='In' direction='in' datatype='float' rate='audio' repeat='four'/>");
    // Pin ids near the int32 limit, 2147483647. With --repeat 1024, the copies of id 2147483000
    // run up to 2147484023. With the description's own repeat of 4, ids 2147483646 to 2147483649
    // already pass the limit, which is why the passingIds row expects "largest pin id 2147483647".
    const std::string highIds = descriptions(
        "high", "<Pin id='2147483000' name='In' direction='in' datatype='float' rate='audio' repeat='4'/>");
    const std::string passingIds = descriptions(
        "passing", "<Pin id='2147483646' name='In' direction='in' datatype='float' rate='audio' repeat='4'/>");

    // An 8-bit WAV whose header and size claim one frame more than a sample
    // blob holds; sparse, so it costs a few kilobytes on disk.
    constexpr uint32_t blobFrames = 536870912;
    // Little-endian bytes, lowest first: le(16, 4) gives the bytes 0x10 0 0 0, and le(1, 2) gives
    // 0x01 0.
    const auto le = [](uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return out;
    };
    // PCM, mono, 48000 Hz, 48000 bytes a second, 1 byte a frame, 8 bits.
    const std::string header = "RIFF" + le(36 + blobFrames, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                               le(48000, 4) + le(48000, 4) + le(1, 2) + le(8, 2) + "data" + le(blobFrames, 4);
    writeFile(dir.path / "sparse8.wav", header);
    // Extending the file to header plus blobFrames bytes makes the data chunk really hold what the
    // header claims, with the added bytes reading as zeros. A refusal must therefore come from the
    // frame count, not from a short file.
    fs::resize_file(dir.path / "sparse8.wav", header.size() + blobFrames);
    const std::string sampler = std::string("render '") + SAMPLER_KVX + "' ";

    // In words, each entry is a substring looked for anywhere in the error line, in no particular
    // order.
    struct Case {
        std::string arguments;  // {out} and {png} stand for the existing files
        int status;
        std::vector<const char*> words;
    } cases[] = {
        // Repeat counts: on the command line, in a description, and expanded ids past int32.
        {dsp + "MinMaxIndex --repeat 2147483647 --out Min={out}", 1, {"--repeat", "2147483647", "0 to 1024"}},
        {dsp + "MinMaxIndex --repeat 1025", 1, {"--repeat", "1025", "0 to 1024"}},
        {dsp + "MinMaxIndex --repeat -1", 1, {"--repeat", "-1", "0 to 1024"}},
        {dsp + "MinMaxIndex --repeat 99999999999999999999", 1, {"--repeat", "0 to 1024"}},
        {dsp + "MinMaxIndex --repeat four", 1, {"--repeat", "four", "whole number"}},
        {dsp + "MinMaxIndex" + hugeRepeat,
         1,
         {"DspToolModules.xml", "pin \"In\"", "repeat \"2147483647\"", "0 to 1024"}},
        {dsp + "MinMaxIndex" + negativeRepeat, 1, {"pin \"In\"", "repeat \"-1\"", "0 to 1024"}},
        {dsp + "MinMaxIndex" + wordRepeat, 1, {"pin \"In\"", "repeat \"four\""}},
        {dsp + "MinMaxIndex" + passingIds, 1, {"pin \"In\"", "largest pin id 2147483647"}},
        {dsp + "MinMaxIndex --repeat 1024" + highIds, 1, {"pin \"In\"", "1024 copies", "largest pin id"}},
        // The editor picture: whole numbers, each side 1..32767, at most 16 megapixels.
        {dsp + "DC_Blocker --png {png} --png-size 0.1x0.1 --out Out={out}", 1, {"--png-size \"0.1x0.1\"", "whole"}},
        {dsp + "DC_Blocker --png {png} --png-size 32767x32767", 1, {"1073676289 pixels", "16777216"}},
        {dsp + "DC_Blocker --png {png} --png-size 5000x5000", 1, {"25000000 pixels", "16777216"}},
        {dsp + "DC_Blocker --png {png} --png-size 32768x1", 1, {"--png-size", "1 to 32767"}},
        {dsp + "DC_Blocker --png {png} --png-size 0x5", 1, {"--png-size \"0x5\"", "1 to 32767"}},
        {dsp + "DC_Blocker --png {png} --png-size 400", 1, {"--png-size \"400\"", "WIDTHxHEIGHT"}},
        // Lengths and block sizes.
        {dsp + "DC_Blocker --samples -5 --out Out={out}", 1, {"--samples \"-5\"", "0 to 10000000000"}},
        {dsp + "DC_Blocker --samples 10000000001", 1, {"--samples", "0 to 10000000000"}},
        {dsp + "DC_Blocker --samples 2.5", 1, {"--samples \"2.5\"", "whole number"}},
        {dsp + "DC_Blocker --seconds -1 --out Out={out}", 1, {"--seconds \"-1\"", "0 or more"}},
        {dsp + "DC_Blocker --seconds nan", 1, {"--seconds \"nan\"", "0 or more"}},
        {dsp + "DC_Blocker --seconds inf", 1, {"--seconds \"inf\"", "0 or more"}},
        {dsp + "DC_Blocker --seconds 1e300", 1, {"--seconds", "10000000000 samples", "208333 s at 48000 Hz"}},
        {dsp + "DC_Blocker --seconds 1 --samples 5", 2, {"excludes"}},
        {dsp + "DC_Blocker --block 0 --out Out={out}", 1, {"--block \"0\"", "1 to 65536"}},
        {dsp + "DC_Blocker --block 70000", 1, {"--block \"70000\"", "1 to 65536"}},
        // Values a float pin cannot hold.
        {dsp + "DC_Blocker --set Coefficient=1e39 --out Out={out}", 1, {"\"1e39\"", "pin \"Coefficient\"", "inf"}},
        {dsp + "DC_Blocker --set Coefficient=-1e39", 1, {"\"-1e39\"", "pin \"Coefficient\"", "3.4028235e38"}},
        {dsp + "DC_Blocker --set In=1e400", 1, {"\"1e400\" is not an audio value", "pin \"In\""}},
        {dsp + "DC_Blocker --set In=abc", 1, {"\"abc\" is not an audio value", "pin \"In\""}},
        {dsp + "DC_Blocker --set In=", 1, {"\"\" is not an audio value"}},
        // int and enum pins take int32 values only.
        {dsp + "QX_Crusher --set Bits=1e10 --out Out={out}", 1, {"\"1e10\" is not an int value", "pin \"Bits\""}},
        {dsp + "QX_Crusher --set Bits=2.5", 1, {"\"2.5\" is not an int value", "-2147483648 to 2147483647"}},
        {dsp + "QX_Crusher --set Bits=2147483648", 1, {"\"2147483648\" is not an int value"}},
        {dsp + "Glider --set Mode=abc", 1, {"\"abc\" is not an enum value", "0 = Constant time, 1 = Constant rate"}},
        {dsp + "Glider --set Mode=1.0", 1, {"\"1.0\" is not an enum value", "pin \"Mode\""}},
        // Bool spellings.
        {dsp + "Averaging --set Reset=yes", 1, {"\"yes\" is not a bool value", "true, false, on, off, 1 or 0"}},
        {dsp + "Averaging --set Reset=TRUE", 1, {"\"TRUE\" is not a bool value", "pin \"Reset\""}},
        {dsp + "Averaging --set Reset=2", 1, {"\"2\" is not a bool value"}},
        // Positions after @.
        {dsp + "Glider --set Target=1@-5 --out Out={out}", 1, {"\"Target=1@-5\"", "after @", "0 or more"}},
        {dsp + "Glider --set Target=1@abc", 1, {"\"Target=1@abc\"", "after @"}},
        {dsp + "Glider --set Target=1@", 1, {"after @"}},
        // Names.
        {dsp + "Glider --set Nope=1 --out Out={out}", 1, {"no pin \"Nope\"", "Target"}},
        {dsp + "MinMaxIndex --set In=1", 1, {"no pin \"In\"", "In[0]"}},
        {dsp + "'No Such Module' --out Out={out}", 1, {"module ID \"No Such Module\"", "DC_Blocker"}},
        // Editor pins: by gui:NAME, values their datatype holds, no timeline.
        {dsp + "Oscilloscope2 --set gui:Nope=1 --out Frame={out}", 1, {"editor part has no pin \"Nope\"", "Retrace"}},
        {dsp + "Oscilloscope2 --set Retrace=maybe --png {png}", 1, {"\"maybe\" is not a bool value", "Retrace"}},
        {dsp + "Oscilloscope2 --set gui:LineWidth=1.5 --png {png}", 1, {"\"1.5\" is not an int value"}},
        {dsp + "Oscilloscope2 --set gui:Trail=1@48 --png {png}", 1, {"\"1@48\" is not a float value"}},
        {dsp + "Oscilloscope2 --set gui:=1 --png {png}", 1, {"editor part has no pin \"\""}},
        {dsp + "DC_Blocker --set gui:Out=1 --out Out={out}", 1, {"no pin \"Out\"", "no editor pins described"}},
        // Rates, read as written.
        {dsp + "DC_Blocker --rate 48k --out Out={out}", 1, {"--rate \"48k\"", "number of Hz"}},
        {dsp + "DC_Blocker --rate 0 --out Out={out}", 1, {"--rate 0:", "at least 1"}},
        {dsp + "DC_Blocker --rate nan --out Out={out}", 1, {"--rate \"nan\"", "number of Hz"}},
        {dsp + "DC_Blocker --rate 1073741824 --out Out={out}", 1, {"--rate 1073741824:", "at most 1073741823 Hz"}},
        {dsp + "DC_Blocker --rate 1e300 --samples 8", 1, {"--rate 1e+300:", "32-bit float", "3.4028235e38 Hz"}},
        {dsp + "DC_Blocker --rate 3.4028236e38 --samples 8", 1, {"--rate 3.4028236e+38:", "32-bit float"}},
        {dsp + "DC_Blocker --rate 1e11", 1, {"default length, 1 s", "more than 10000000000 samples", "--samples"}},
        // Blob inputs: no more frames than a sample blob holds, refused from the header.
        {sampler + "AudioPlayer --in Samples=sparse8.wav --samples 64 --out AudioOut={out}",
         1,
         {"--in Samples=sparse8.wav", "536870912 frames", "at most 536870911"}},
        {sampler + "SampleCutter --in Sample=sparse8.wav --set Cut=true --out Sample={out}",
         1,
         {"--in Sample=sparse8.wav", "536870912 frames", "at most 536870911"}},
        // Folders that are not there.
        {dsp + "DC_Blocker --search /no/such/folder --out Out={out}", 1, {"--search /no/such/folder: no such folder"}},
        {dsp + "DC_Blocker --search '' --out Out={out}", 2, {"--search: the value is empty; give a folder"}},
        {"info '" + std::string(DSP_KVX) + "' --descriptions /no/such/folder",
         2,
         {"--descriptions: no such folder /no/such/folder"}},
        {"info '" + std::string(DSP_KVX) + "' --descriptions {out}", 2, {"--descriptions:", "is not a folder"}},
        // An empty value is not the option left out.
        {dsp + "DC_Blocker --block '' --out Out={out}", 2, {"--block: the value is empty"}},
        {dsp + "DC_Blocker --seconds '' --out Out={out}", 2, {"--seconds: the value is empty"}},
        {dsp + "DC_Blocker --samples '' --out Out={out}", 2, {"--samples: the value is empty"}},
        {dsp + "DC_Blocker --rate '' --out Out={out}", 2, {"--rate: the value is empty"}},
        {dsp + "MinMaxIndex --repeat '' --out Min={out}", 2, {"--repeat: the value is empty"}},
        {dsp + "Plotter --png ''", 2, {"--png: the value is empty; give a file name"}},
        {dsp + "Plotter --png {png} --png-every ''", 2, {"--png-every: the value is empty"}},
        // Values written into output pins.
        {sampler + "WavDisp --set SampleCount=5", 1, {"--set: editor pin \"SampleCount\" is an output"}},
        {sampler + "AudioRecorder --in gui:Take={out}", 1, {"--in: editor pin \"Take\" is an output"}},
        {sampler + "WavDisp --png {png} --overlay WavMarker --link PointerDown=Dragging",
         1,
         {"--link: editor pin \"Dragging\" is an output"}},
        // Two values for one input at once; timed values at different samples are fine.
        {dsp + "DC_Blocker --in In=a.wav --in In=b.wav --out Out={out}",
         1,
         {"pin \"In\" is given two values (--in In=a.wav and --in In=b.wav)"}},
        {dsp + "DC_Blocker --set In=1 --in In=a.wav", 1, {"(--set In=1 and --in In=a.wav)"}},
        {dsp + "DC_Blocker --set In=2@5 --in In=a.wav", 1, {"(--set In=2@5 and --in In=a.wav)"}},
        {dsp + "DC_Blocker --set Coefficient=0.5 --set Coefficient=0.9@0",
         1,
         {"pin \"Coefficient\" is given two values", "both at sample 0"}},
        {dsp + "DC_Blocker --set Coefficient=0.5@7 --set 1=0.9@7", 1, {"both at sample 7"}},
        {dsp + "Oscilloscope2 --set gui:Trail=1 --set Trail=2 --png {png}",
         1,
         {"pin \"Trail\" is given two values (--set gui:Trail=1 and --set Trail=2)"}},
        {sampler + "WavDisp --in Sample=a.wav --set Sample=00", 1, {"(--set Sample=00 and --in Sample=a.wav)"}},
        {sampler + "WavDisp --in Sample=a.wav --in Sample=b.wav --png {png}", 1, {"pin \"Sample\" is given two"}},
        // --png on a module that has no view to draw, refused before any part runs.
        {dsp + "DC_Blocker --png {png}", 1, {"--png", "module \"DC_Blocker\" has no editor part"}},
        {sampler + "WavSampleSaver --in Channel0=a.wav --set FileName=saved.wav --set SaveNow=1 --png {png}",
         1,
         {"--png", "the editor part of module \"WavSampleSaver\" does not draw"}},
        {sampler + "WavDisp --png {png} --overlay WavSampleLoader",
         1,
         {"--overlay", "the editor part of module \"WavSampleLoader\" does not draw"}},
        {"frobnicate", 2, {"unknown command \"frobnicate\""}},
        {"render", 2, {"file is required"}},
        {dsp + "DC_Blocker --frobnicate", 2, {"--frobnicate"}},
        // Accepted, with a warning: a value scheduled at or after the end.
        {dsp + "Glider --set Target=0@1000000",
         0,
         {"warning", "\"Target=0@1000000\"", "sample 1000000", "after the render ends at 48000"}},
        {dsp + "Glider --samples 64 --set Target=0@64", 0, {"warning", "sample 64", "ends at 64"}},
    };
    for (const auto& c : cases) {
        // {out} and {png} are expanded to the sentinel paths before the run.
        const std::string arguments =
            replaced(replaced(c.arguments, "{out}", sentinelWav.string()), "{png}", sentinelPng.string());
        // Every failure message then names the full command that produced it.
        SCOPED_TRACE(arguments);
        const ToolRun run = runKvhost(arguments, dir.path);
        EXPECT_EQ(c.status, run.status) << run.err;
        // Together with the next check, this requires exactly one newline and requires it to be
        // the last character, so standard error holds one whole line. When err is empty, the
        // ternary yields 0, and the check fails without calling back() on an empty string.
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
        EXPECT_EQ('\n', run.err.empty() ? 0 : run.err.back());
        // find returns 0 only when the prefix starts the line. Rows with status 0 expect a
        // warning, and all the other rows expect an error.
        EXPECT_EQ(0u, run.err.find(c.status == 0 ? "kvhost: warning: " : "kvhost: error: ")) << run.err;
        for (const char* word : c.words) EXPECT_NE(std::string::npos, run.err.find(word)) << word << "\n" << run.err;
        // Only refused runs must print nothing on standard output. The warning rows do render, and
        // they may print a summary.
        if (c.status != 0) {
            EXPECT_EQ("", run.out);  // nothing rendered, nothing summarised
        }
        // These are checked after every row, not once at the end, so the first row that writes
        // into a sentinel is the one reported.
        EXPECT_EQ("an earlier render", readFile(sentinelWav));
        EXPECT_EQ("an earlier picture", readFile(sentinelPng));
    }
    // The WavSampleSaver row asks for saved.wav with SaveNow=1, but its --png is refused. The file
    // must not appear in the working folder.
    EXPECT_FALSE(fs::exists(dir.path / "saved.wav"));  // the saver never ran
}

// What a pin's datatype holds is accepted and reaches the module unchanged:
// Latency (delay 0) passes its input's bits to its output.
TEST(KvhostBadInput, FloatValuesAFloatHoldsAreAcceptedAsWritten) {
    const TempDir dir("kvhost-bad");
    const fs::path wav = dir.path / "out.wav";
    struct Case {
        const char* text;
        uint32_t bits;
    } cases[] = {
        {"inf", 0x7F800000u},    {"-inf", 0xFF800000u},   {"nan", 0x7FC00000u},          {"1e-45", 0x00000001u},
        {"-1e-50", 0x80000000u}, {"1e-400", 0x00000000u}, {"3.4028235e38", 0x7F7FFFFFu}, {"-2.5", 0xC0200000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ToolRun run =
            runKvhost(dsp + "Latency --samples 3 --set In=" + c.text + " --out Out='" + wav.string() + "'", dir.path);
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_EQ("", run.err);
        const auto audio = kvhost::readAudioFile(wav);
        // Three samples, because the run asks for --samples 3.
        ASSERT_EQ(3u, audio.channels.at(0).size());
        for (float sample : audio.channels[0]) {
            uint32_t bits;
            // The comparison is on bits, not on float values. NaN never compares equal, even to
            // itself, and -0 equals +0 as a float; only the bits show that each value arrived
            // unchanged.
            std::memcpy(&bits, &sample, sizeof bits);
            EXPECT_EQ(c.bits, bits);
        }
    }
    // The int32 extremes, one past which the error rows refuse 2147483648.
    for (const char* text : {"2147483647", "-2147483648"}) {
        const ToolRun run = runKvhost(dsp + "QX_Crusher --samples 8 --set Bits=" + text, dir.path);
        EXPECT_EQ(0, run.status) << text << ": " << run.err;
    }
    // The six bool spellings that the error message lists as accepted.
    for (const char* text : {"true", "false", "on", "off", "1", "0"}) {
        const ToolRun run = runKvhost(dsp + "Averaging --samples 8 --set Reset=" + text, dir.path);
        EXPECT_EQ(0, run.status) << text << ": " << run.err;
    }
}

// The limits themselves are accepted: 1024 copies, and a picture of exactly
// 16 megapixels after a tiny render.
TEST(KvhostBadInput, LimitsThemselvesAreAccepted) {
    const TempDir dir("kvhost-bad");
    const fs::path wav = dir.path / "max.wav";
    const ToolRun copies = runKvhost(
        dsp + "MinMaxIndex --repeat 1024 --samples 64 --set 'In[1023]=2' --out Max='" + wav.string() + "'", dir.path);
    ASSERT_EQ(0, copies.status) << copies.err;
    const auto max = kvhost::readAudioFile(wav);
    ASSERT_EQ(64u, max.channels.at(0).size());
    for (float sample : max.channels[0]) EXPECT_EQ(2.0f, sample);

    const fs::path png = dir.path / "view.png";
    // 4096 x 4096 is 16777216 pixels, exactly the limit the error rows quote. The fixture brings
    // its own descriptions folder, and a 16-sample render keeps the run short.
    const ToolRun picture = runKvhost(std::string("render '") + EDITOR_FIXTURE_KVX + "' " + EDITOR_FIXTURE_ID +
                                          " --samples 16 --descriptions '" + EDITOR_FIXTURE_DESCRIPTIONS + "' --png '" +
                                          png.string() + "' --png-size 4096x4096",
                                      dir.path);
    ASSERT_EQ(0, picture.status) << picture.err;
    // A PNG starts with an 8-byte signature, followed by the IHDR chunk's 4-byte length and 4-byte
    // type. Width and height follow as big-endian 32-bit values at offsets 16 and 20, so 24 bytes
    // cover both.
    const std::string header = readFile(png).substr(0, 24);
    ASSERT_EQ(24u, header.size());
    // Reads four bytes at the offset as a big-endian number, most significant byte first.
    const auto be32 = [&](int at) {
        const auto* b = reinterpret_cast<const unsigned char*>(header.data() + at);
        return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    };
    EXPECT_EQ(4096, be32(16));
    EXPECT_EQ(4096, be32(20));
}
