// kvhost under bad invocations around its files: outputs that would destroy an
// input or each other, outputs that cannot be written, sample rates a WAV
// header cannot hold, inputs it cannot read, and what the summary says about
// samples that are not finite. Every failure is one line on standard error,
// a non-zero exit, and no existing file changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>

#include "host/AudioFile.h"
#include "modules/sampling/fileio/LockedTemporary.h"
#include "tests/tools/RunKvhost.h"

namespace fs = std::filesystem;

namespace {

using kvtest::readFile;
using kvtest::ToolRun;

class KvhostOutput : public ::testing::Test {
protected:
    const kvtest::TempDir folder{"kvhost-output"}, logFolder{"kvhost-output-logs"};
    const fs::path dir = folder.path, logs = logFolder.path;
    const std::string fake =
        std::string("render '") + FAKE_A_KVX + "' --descriptions '" + FAKE_DESCRIPTIONS + "' 'Fake A'";

    void SetUp() override {
        std::vector<float> ramp(300);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 300.0f;
        kvhost::writeWavFile(dir / "in.wav", 48000, {ramp});
        kvhost::writeWavFile(dir / "keep.wav", 48000, {std::vector<float>(10, 0.5f)});
        kvhost::writeWavFile(dir / "stereo.wav", 48000, {ramp, std::vector<float>(300, -1.0f)});
        const float inf = std::numeric_limits<float>::infinity();
        kvhost::writeWavFile(dir / "odd.wav", 48000, {{1.0f, std::nanf(""), inf, -inf, std::nanf(""), -3.0f}});
        // A WAV header claiming 3 channels (otherwise consistent).
        std::string three = readFile(dir / "in.wav");
        three[22] = 3;
        const uint32_t byteRate = 48000u * 4u * 3u;
        for (int i = 0; i < 4; ++i) three[28 + i] = static_cast<char>(byteRate >> (8 * i));
        three[32] = 12;
        std::ofstream(dir / "three.wav", std::ios::binary) << three;
        std::ofstream(dir / "text.wav") << "just some words, no audio\n";
        fs::create_directories(dir / "folder.wav");
        fs::create_directories(dir / "dd");
        fs::copy_file(fs::path(FAKE_DESCRIPTIONS) / "FakeA.xml", dir / "dd" / "FakeA.xml");
        fs::create_directories(dir / "sk");
        std::ofstream(dir / "sk" / "global.txt") << "";
        std::ofstream(dir / "sk" / "knob.txt") << "";
    }
    // Every file below dir with its bytes.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path()) : "(folder)";
        return files;
    }

    // kvhost ARGUMENTS run in dir, after a shell command `before` when given.
    ToolRun kvhost(const std::string& arguments, const std::string& before = "") const {
        return kvtest::runKvhost(arguments, dir, before);
    }
};

TEST_F(KvhostOutput, BadInvocationsFailWithOneLineAndChangeNoFile) {
    struct Case {
        std::string arguments;
        std::string message;  // part of the one line on standard error
    } cases[] = {
        // An output that is an input, another output or the PNG.
        {"--in In=in.wav --out Out=in.wav", "--out in.wav is also the input of --in In"},
        {"--in In=in.wav --out Out=./sub/../in.wav", "is also the input of --in In"},
        {"--in In=" + (dir / "in.wav").string() + " --out Out=in.wav", "is also the input"},
        {"--out Out=keep.wav --out 1=./keep.wav", "is named by two outputs (Out and 1)"},
        // ... also a new file, in any spelling.
        {"--out Out=new.wav --out 1=./new.wav", "--out ./new.wav is named by two outputs (Out and 1)"},
        {"--out Out=new.wav --out 1=../" + dir.filename().string() + "/new.wav", "is named by two outputs"},
        {"--out Out=" + (dir / "new.wav").string() + " --out 1=new.wav", "--out new.wav is named by two outputs"},
        {"--out Out=new.wav --png sub/../new.wav", "--out new.wav is also the --png file"},
        // An output over any other file the run reads: module, description, skin.
        {std::string("--png ") + FAKE_A_KVX, "is the module file"},
        {std::string("render '") + FAKE_A_KVX + "' --descriptions dd 'Fake A' --out Out=dd/FakeA.xml",
         "--out dd/FakeA.xml would replace dd/FakeA.xml, the module description the run reads"},
        {std::string("render '") + FAKE_A_KVX + "' --descriptions dd 'Fake A' --png ./dd/../dd/FakeA.xml",
         "--png ./dd/../dd/FakeA.xml would replace dd/FakeA.xml, the module description the run reads"},
        {"--skin sk --png sk/global.txt",
         "--png sk/global.txt would replace sk/global.txt, a file of the skin folder sk the editor reads"},
        {"--skin sk --out Out=new.wav --out 1=sk/knob.txt", "would replace sk/knob.txt, a file of the skin folder sk"},
        {"--out Out=keep.wav --png keep.wav", "is also the --png file"},
        {std::string("--out Out=") + FAKE_A_KVX, "is the module file"},
        // An output that cannot be written: nothing is rendered or replaced.
        {"--out Out=keep.wav --out 1=folder.wav", "folder.wav: is a folder"},
        {"--out Out=keep.wav --out 1=missing/x.wav", "missing/x.wav: the folder missing does not exist"},
        {"--out Out=keep.wav --out 1=in.wav/x.wav", "in.wav is not a folder"},
        {"--out Out=/dev/null", "/dev/null: is not a regular file"},
        // A picture that cannot be written is found before rendering too.
        {"--png missing/p.png", "--png missing/p.png: the folder missing does not exist"},
        {"--out Out=keep.wav --png folder.wav", "--png folder.wav: is a folder"},
        {"--png in.wav/p.png", "--png in.wav/p.png: in.wav is not a folder"},
        {"--png /dev/null", "--png /dev/null: is not a regular file"},
        // Folders to search and descriptions that are not what they should be.
        {"--search nowhere --out Out=keep.wav", "--search nowhere: no such folder"},
        {"--search in.wav", "--search in.wav: is not a folder"},
        // Names with control characters are quoted with them escaped.
        {"--in \"In=$(printf 'new\\nline.wav')\" --out Out=keep.wav",
         "cannot read audio file \"new\\nline.wav\": no such file"},
        {"--in \"In=$(printf 'x\\033[2Jy.wav')\"", "cannot read audio file \"x\\x1b[2Jy.wav\": no such file"},
        {"--out \"Out=$(printf 'gone\\n/x.wav')\"", "\"gone\\n/x.wav\": the folder \"gone\\n\" does not exist"},
        // Rates a WAV header cannot hold.
        {"--rate 0.4 --samples 10", "--rate 0.4: the sample rate must be a number of Hz, at least 1"},
        {"--rate 0.4 --samples 10 --out Out=keep.wav", "at least 1"},
        {"--rate 3e9 --samples 10 --out Out=keep.wav", "--rate 3000000000: a 32-bit float WAV header cannot hold"},
        {"--rate 1.2e9 --samples 10 --out Out=keep.wav", "cannot hold its byte rate"},
        {"--rate 1073741824 --samples 10 --out Out=keep.wav", "--rate 1073741824: a 32-bit float WAV header cannot"},
        {"--rate abc --samples 10 --out Out=keep.wav", "--rate \"abc\": expected a number of Hz"},
        {"--rate 5e9 --samples 10 --out Out=keep.wav", "holds rates up to 4294967295 Hz"},
        {"--seconds 30000 --out Out=keep.wav", "does not fit a 32-bit float WAV file"},
        {"--rate 1073741823 --out Out=keep.wav",
         "a render of 1073741823 samples (1 s, the default length) does not fit a 32-bit float WAV file"},
        // Inputs that cannot be read name the reason.
        {"--in In=missing.wav", "cannot read audio file missing.wav: no such file"},
        {"--in In=folder.wav", "cannot read audio file folder.wav: is a folder"},
        {"--in In=/dev/zero", "cannot read audio file /dev/zero: is not a regular file"},
        {"--in In=three.wav --out Out=keep.wav", "three.wav: 3 channels; only mono and stereo files are read"},
        {"--in In=text.wav --out Out=keep.wav", "text.wav: is not a WAV or AIFF file"},
        // Names of the form of temporary files, which a later run could take
        // for leftovers.
        {"--out Out=.kvhost-12345-7.tmp", "--out .kvhost-12345-7.tmp: the name has the form of a temporary file"},
        {"--out Out=keep.wav --out 1=dd/.samplefile-5-5.tmp.wav", "--out dd/.samplefile-5-5.tmp.wav: the name has"},
        {"--png .kvhost-1-1.tmp.png", "--png .kvhost-1-1.tmp.png: the name has the form of a temporary file"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // A user's file named like a temporary file: no run, failed or not, removes it.
    kvtest::writeFile(dir / ".kvhost-12345-7.tmp", "user data");
    if (::geteuid() != 0) {  // root reads any file
        fs::copy_file(dir / "in.wav", dir / "locked.wav");
        fs::permissions(dir / "locked.wav", fs::perms::none);
        all.push_back(
            {"--in In=locked.wav", "cannot read audio file locked.wav: cannot be opened (Permission denied)"});
    }
    // The channel count as the header writes it, not as a signed number.
    std::string wide = readFile(dir / "in.wav");
    wide[22] = wide[23] = static_cast<char>(0xFF);
    std::ofstream(dir / "ch65535.wav", std::ios::binary) << wide;
    all.push_back({"--in In=ch65535.wav", "ch65535.wav: 65535 channels; only mono and stereo files are read"});
    // A description path that is a folder.
    fs::create_directories(dir / "descriptions" / (fs::path(FAKE_A_KVX).stem().string() + ".xml"));
    all.push_back({std::string("render '") + FAKE_A_KVX + "' 'Fake A' --descriptions descriptions --out Out=keep.wav",
                   ".xml: is a folder, not a file"});
    for (auto& c : all)
        if (c.arguments.find("render ") != 0) c.arguments = fake + " " + c.arguments;
    for (const auto& c : all) {
        const auto before = snapshot();
        const ToolRun run = kvhost(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.err.find("kvhost: error: "), 0u) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.arguments << "\n" << run.err;
        EXPECT_EQ(snapshot(), before) << c.arguments;  // no file replaced, no temporary left
    }
}

// Under a file-size limit (ulimit -f) a write past it fails with the reason,
// instead of the signal that would end kvhost without a word, and leaves no
// file behind.
TEST_F(KvhostOutput, AFileSizeLimitFailsWithTheReasonAndLeavesNothing) {
    const auto before = snapshot();
    const ToolRun run = kvhost(fake + " --samples 1000000 --set In=0.5 --out Out=out.wav", "ulimit -f 1024; ");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "kvhost: error: out.wav: write failed (file too large for the file-size limit)\n");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(KvhostOutput, AMissingOutputFolderFailsBeforeRendering) {
    // 10^9 samples would take minutes to render.
    for (const char* output : {"--out Out=nowhere/out.wav", "--out Out=out.wav --png nowhere/p.png"}) {
        const ToolRun run = kvhost(fake + " --samples 1000000000 --in In=in.wav " + output);
        EXPECT_EQ(run.status, 1) << output;
        EXPECT_NE(run.err.find("the folder nowhere does not exist"), std::string::npos) << run.err;
        EXPECT_LT(run.seconds, 10.0) << output;
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
    }
}

// Without --seconds or --samples, a render is as long as its longest streamed
// input and one block, in which the input's stream stops; a given length
// wins, and with no file streamed it is 1 s.
TEST_F(KvhostOutput, TheLengthIsTheLongestStreamedInputUnlessGiven) {
    struct Case {
        std::string arguments;
        int64_t samples;
        bool fromInput;
    } cases[] = {
        {"--in In=in.wav", 364, true},
        {"--in In=in.wav --block 7", 307, true},
        {"--in In=in.wav --samples 10", 10, false},
        {"--in In=in.wav --seconds 0.001", 48, false},
        {"--set In=0.5", 48000, false},
        {"--rate 1000 --set In=0.5", 1000, false},
    };
    for (const auto& c : cases) {
        const ToolRun run = kvhost(fake + " " + c.arguments + " --out Out=out.wav");
        ASSERT_EQ(run.status, 0) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.out.find("Out: " + std::to_string(c.samples) + " samples"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Length: " + std::to_string(c.samples) + " samples (") != std::string::npos &&
                      run.out.find(" s at 48000 Hz): the longest --in file, in.wav (300 samples), and one block "
                                   "after it, in which its stream stops") != std::string::npos,
                  c.fromInput)
            << run.out;
        EXPECT_EQ(kvhost::readAudioFile(dir / "out.wav").channels.at(0).size(), static_cast<size_t>(c.samples));
    }
    // Two streamed inputs: the longer one sets the length.
    std::vector<float> shortRamp(100, 0.25f);
    kvhost::writeWavFile(dir / "short.wav", 48000, {shortRamp});
    const ToolRun two = kvhost(std::string("render '") + DSP_KVX +
                               "' MinMaxIndex --repeat 2 --in 'In[0]=short.wav' --in 'In[1]=in.wav' --out Max=out.wav");
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_NE(two.out.find("Max: 364 samples"), std::string::npos) << two.out;
    EXPECT_NE(two.out.find("the longest --in file, in.wav"), std::string::npos) << two.out;
}

// A WAV file cut short is read as far as it goes, with a note saying so.
TEST_F(KvhostOutput, AWavShorterThanItsHeaderSaysIsReadWithANote) {
    std::string cut = readFile(dir / "in.wav");
    cut.resize(cut.size() - 25 * 4);  // 25 of its 300 float frames gone
    std::ofstream(dir / "cut.wav", std::ios::binary) << cut;
    const ToolRun run = kvhost(fake + " --in In=cut.wav --out Out=out.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "kvhost: note: cut.wav holds 275 frames, fewer than the 300 its header claims (the file is cut short); "
              "the 275 there are are read\n");
    EXPECT_EQ(kvhost::readAudioFile(dir / "out.wav").channels.at(0).size(), 275u + 64u);  // and one block
}

// The WAV header gets the rate exactly as given; a rate a 32-bit float
// cannot hold runs the module at the nearest float, with a note.
TEST_F(KvhostOutput, TheRateIsReadAndWrittenExactly) {
    struct Case {
        const char* rate;
        uint32_t header;
        std::string note;
    } cases[] = {
        {"1073741823", 1073741823u,
         "kvhost: note: the module runs at 1073741824 Hz, the nearest rate a 32-bit float holds to 1073741823 Hz\n"},
        {"1073741700", 1073741700u,
         "kvhost: note: the module runs at 1073741696 Hz, the nearest rate a 32-bit float holds to 1073741700 Hz\n"},
        {"16777217", 16777217u,
         "kvhost: note: the module runs at 16777216 Hz, the nearest rate a 32-bit float holds to 16777217 Hz\n"},
        {"16777216", 16777216u, ""},
        {"44100", 44100u, ""},
        {"44100.5", 44101u, "kvhost: note: a WAV header holds whole Hz: the files say 44101 Hz\n"},
        {"44100.4", 44100u,
         "kvhost: note: the module runs at 44100.3984375 Hz, the nearest rate a 32-bit float holds to 44100.4 Hz\n"
         "kvhost: note: a WAV header holds whole Hz: the files say 44100 Hz\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = kvhost(fake + " --samples 4 --set In=0.5 --rate " + c.rate + " --out Out=out.wav");
        ASSERT_EQ(run.status, 0) << c.rate << "\n" << run.err;
        EXPECT_EQ(run.err, c.note) << c.rate;
        const std::string wav = readFile(dir / "out.wav");
        ASSERT_GE(wav.size(), 32u);
        const auto le32 = [&](size_t at) {
            uint32_t v = 0;
            for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(wav[at + static_cast<size_t>(i)]);
            return v;
        };
        EXPECT_EQ(le32(24), c.header) << c.rate;
        EXPECT_EQ(le32(28), c.header * 4u) << c.rate;
    }
    // The largest rate a float holds runs, told as that float (no file: a WAV header holds less).
    const ToolRun top = kvhost(fake + " --samples 4 --set In=0.5 --rate 3.4028235e38");
    ASSERT_EQ(top.status, 0) << top.err;
    EXPECT_NE(top.err.find("the module runs at 3.4028234663852886e+38 Hz"), std::string::npos) << top.err;
    // The rate is printed as given, in the note on an input at another rate.
    const ToolRun noted = kvhost(fake + " --rate 1073741823 --in In=in.wav");
    ASSERT_EQ(noted.status, 0) << noted.err;
    EXPECT_NE(noted.err.find("in.wav is at 48000 Hz, rendering at 1073741823 Hz"), std::string::npos) << noted.err;
}

// Output that does not reach standard output is an error, for every command.
TEST_F(KvhostOutput, AFailedWriteToStandardOutputIsAnError) {
    for (const std::string& arguments :
         {std::string("info '") + FAKE_A_KVX + "' --descriptions '" + FAKE_DESCRIPTIONS + "'", std::string("--help"),
          std::string("render --help"), fake + " --samples 10 --set In=0.5"}) {
        const std::string command = std::string("cd '") + dir.string() + "' && '" + KVHOST_BIN + "' " + arguments +
                                    " >/dev/full 2>'" + (logs / "full").string() + "'";
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << arguments;
        EXPECT_EQ(readFile(logs / "full"), "kvhost: error: cannot write standard output (No space left on device)\n")
            << arguments;
    }
}

TEST_F(KvhostOutput, OutputsReplaceFilesOnlyWhenAllAreWritten) {
    const ToolRun run = kvhost(fake + " --samples 100 --set In=0.5 --out Out=keep.wav --out 1=new.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : {"keep.wav", "new.wav"}) {
        const auto wav = kvhost::readAudioFile(dir / name);
        ASSERT_EQ(wav.channels.at(0).size(), 100u) << name;
        EXPECT_EQ(wav.channels[0][99], 1.5f) << name;
    }
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 10u);  // the fixture's nine and new.wav: no temporary left
}

// A run removes from its output folder only the temporary files that runs and
// saves made and left (they carry a mark and their lock is free), never a
// file that merely has such a name: the user's own, or an earlier output
// renamed so.
TEST_F(KvhostOutput, AFileNamedLikeATemporarySurvivesRunsIntoItsFolder) {
    const auto leftover = [this](const std::string& name) {
        return locked_temporary::createLocked((dir / name).string(), 0644);
    };
    const int probe = leftover(".kvhost-99-0.tmp");
    ASSERT_GE(probe, 0);
    const bool marks = locked_temporary::marked(probe);
    ::close(probe);
    fs::remove(dir / ".kvhost-99-0.tmp");
    if (!marks) GTEST_SKIP() << "the file system here keeps no extended attributes";

    ASSERT_EQ(kvhost(fake + " --samples 10 --set In=0.5 --out Out=first.wav").status, 0);
    fs::rename(dir / "first.wav", dir / ".kvhost-8-8.tmp");
    for (const char* name : {".kvhost-12345-7.tmp", ".samplefile-5-5.tmp", ".kvhost-1-1.tmp.wav"})
        kvtest::writeFile(dir / name, "user data");
    const auto kept = snapshot();
    ::close(leftover(".kvhost-777-1.tmp"));      // a run's, cut short
    ::close(leftover(".samplefile-777-2.tmp"));  // a save's, cut short
    const int live = leftover(".kvhost-777-3.tmp");
    ASSERT_GE(live, 0);

    const ToolRun run = kvhost(fake + " --samples 10 --set In=0.5 --out Out=x.wav");
    ::close(live);
    EXPECT_EQ(run.status, 0) << run.err;
    auto after = snapshot();
    EXPECT_EQ(after.erase((dir / "x.wav").string()), 1u);
    EXPECT_EQ(after.erase((dir / ".kvhost-777-3.tmp").string()), 1u) << "a live run's file was removed";
    EXPECT_EQ(after, kept) << "a user's file was changed or removed, or a leftover kept";
}

TEST_F(KvhostOutput, AReplacedFileKeepsItsModeAndTheOutputCarriesNoMark) {
    kvtest::writeFile(dir / "kept.wav", "old");
    fs::permissions(dir / "kept.wav", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const ToolRun run = kvhost(fake + " --samples 10 --set In=0.5 --out Out=kept.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::status(dir / "kept.wav").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const int fd = ::open((dir / "kept.wav").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(locked_temporary::marked(fd)) << "a written output still carries the temporary mark";
    ::close(fd);
}

TEST_F(KvhostOutput, ARateWithoutOutputFilesNeedsNoWavHeader) {
    const ToolRun run = kvhost(fake + " --rate 3e9 --samples 10 --set In=0.5");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Out: 10 samples, peak 1.500000"), std::string::npos) << run.out;
}

TEST_F(KvhostOutput, TheSummaryCountsSamplesThatAreNotFinite) {
    // The fake adds 1 to its input: NaN and infinities pass through.
    const ToolRun run = kvhost(fake + " --samples 8 --in In=odd.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    // Finite: 2, 1 (after the file: 0 + 1, twice) and -2: peak 2, RMS over the 4 finite samples.
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "Out: 8 samples, peak 2.000000, RMS %.6f; not finite: 2 NaN, 1 +inf, 1 -inf (peak and RMS over the "
                  "4 finite samples)",
                  std::sqrt((4.0 + 4.0 + 1.0 + 1.0) / 4.0));
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("nan"), std::string::npos) << run.out;
}

TEST_F(KvhostOutput, AStereoInputSaysItsSecondChannelIsDropped) {
    const ToolRun run = kvhost(fake + " --samples 300 --in In=stereo.wav --out Out=out.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "kvhost: note: stereo.wav has 2 channels; pin In takes channel 1, channel 2 is dropped\n");
    const auto out = kvhost::readAudioFile(dir / "out.wav");
    ASSERT_EQ(out.channels.at(0).size(), 300u);
    EXPECT_EQ(out.channels[0][150], 150.0f / 300.0f + 1.0f);  // the first channel, plus 1
}

// A blob output: the last blob the module sent, read as 32-bit floats, as a
// mono float WAV at the render's rate. The oscilloscope in XY mode sends a
// frame of int(rate / 30) (x, y) points each time one fills.
TEST_F(KvhostOutput, ABlobOutputIsWrittenAsMonoFloatWav) {
    const std::string scope = std::string("render '") + DSP_KVX + "' Oscilloscope --rate 300 --set Mode=1 ";
    kvhost::writeWavFile(dir / "x.wav", 300, {std::vector<float>(100, 0.5f)});
    // The x input changes at sample 95: the last frame (samples 90..99) holds both.
    const ToolRun run = kvhost(scope + "--samples 100 --set X=0.5 --set X=0.75@95 --set Y=-0.25 --out Frame=frame.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto frame = kvhost::readAudioFile(dir / "frame.wav");
    EXPECT_EQ(frame.sampleRate, 300);
    ASSERT_EQ(frame.channels.size(), 1u);
    ASSERT_EQ(frame.channels[0].size(), 20u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(frame.channels[0][2 * i], i < 5 ? 0.5f : 0.75f) << i;
        EXPECT_EQ(frame.channels[0][2 * i + 1], -0.25f) << i;
    }
    EXPECT_NE(run.out.find("Frame: 20 samples"), std::string::npos) << run.out;

    // Fewer samples than a frame: only the empty frame was sent; the file holds none.
    const ToolRun empty = kvhost(scope + "--samples 5 --out Frame=frame.wav --out X=x2.wav");
    EXPECT_EQ(empty.status, 1);  // X is an input
    EXPECT_NE(empty.err.find("is neither an audio output nor a blob output"), std::string::npos) << empty.err;
    EXPECT_EQ(kvhost::readAudioFile(dir / "frame.wav").channels.at(0).size(), 20u);  // left as it was
    const ToolRun none = kvhost(scope + "--samples 5 --out Frame=frame.wav");
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_TRUE(kvhost::readAudioFile(dir / "frame.wav").channels.at(0).empty());

    // The safe writer's refusals hold for blob outputs too.
    const auto before = snapshot();
    const ToolRun clash = kvhost(scope + "--samples 5 --in X=x.wav --out Frame=x.wav");
    EXPECT_EQ(clash.status, 1);
    EXPECT_NE(clash.err.find("is also the input of --in X"), std::string::npos) << clash.err;
    EXPECT_EQ(snapshot(), before);
}

TEST_F(KvhostOutput, BuffersThatCannotBeAllocatedAreReportedWithTheirSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than this test allows";
#endif
    const fs::path dsp = fs::path(RETRIGGER_KVX).parent_path() / "DspToolModules.kvx";
    if (!fs::exists(dsp)) GTEST_SKIP() << dsp << " is not built";
    // 1028 audio pins of 65536 samples: 257 MiB, in 150 MB of address space.
    const ToolRun run = kvhost("render '" + dsp.string() + "' MinMaxIndex --repeat 1024 --block 65536 --samples 1",
                               "ulimit -v 150000 && ");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "kvhost: error: not enough memory for the render: its buffers need about 269484032 bytes (--block "
              "65536 samples for every audio pin, plus file buffers)\n");
}

// The out-of-memory line names what took the memory: a blob read from a file
// (a sparse WAV claiming 30,000,000 frames, 120 MB as floats) or the view.
TEST_F(KvhostOutput, MemoryThatABlobOrTheViewTakesIsNamed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than this test allows";
#endif
    const fs::path folder = fs::path(RETRIGGER_KVX).parent_path();
    constexpr uint32_t frames = 30'000'000;
    {
        std::string header = readFile(dir / "in.wav").substr(0, 44);
        const uint32_t riff = 36 + frames * 4, data = frames * 4;
        for (int i = 0; i < 4; ++i) {
            header[4 + i] = static_cast<char>(riff >> (8 * i));
            header[40 + i] = static_cast<char>(data >> (8 * i));
        }
        std::ofstream big(logs / "big.wav", std::ios::binary);  // beside dir: no snapshot reads it
        big << header;
        big.seekp(44 + data - 1);
        big.put('\0');
    }
    const struct {
        std::string arguments;
        const char* limit;
        std::string line;
    } cases[] = {
        {"render '" + (folder / "SamplerModules.kvx").string() +
             "' AudioPlayer --samples 64 --in Samples=" + (logs / "big.wav").string(),
         "100000",
         "kvhost: error: not enough memory for the blob of --in " + (logs / "big.wav").string() +
             " for pin Samples: its 30000000 samples take 120000000 bytes\n"},
        {"render '" + (folder / "DspToolModules.kvx").string() +
             "' Plotter --samples 64 --png-size 4096x4096 --png p.png",
         "60000", "kvhost: error: not enough memory for the --png view: 4096x4096 pixels take about 67108864 bytes\n"},
    };
    for (const auto& c : cases) {
        const auto before = snapshot();
        const ToolRun run = kvhost(c.arguments, std::string("ulimit -v ") + c.limit + " && ");
        EXPECT_EQ(run.status, 1) << c.arguments;
        EXPECT_EQ(run.err, c.line) << c.arguments;
        EXPECT_EQ(snapshot(), before) << c.arguments;
    }
}

}  // namespace

// A file name with a newline is written as named and printed quoted, escaped.
TEST_F(KvhostOutput, NamesWithControlCharactersArePrintedEscaped) {
    const ToolRun run = kvhost(fake + " --samples 4 --set In=0.5 --out \"Out=$(printf 'two\\nlines.wav')\"");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Out: 4 samples, peak 1.500000, RMS 1.500000 -> \"two\\nlines.wav\"\n");
    EXPECT_TRUE(fs::exists(dir / "two\nlines.wav"));
}

// What info prints from a description escapes what a terminal would act on:
// a bidirectional override in the module's name, a C1 control in a unit and
// a byte that is not UTF-8 in a default.
TEST_F(KvhostOutput, InfoEscapesWhatATerminalWouldActOn) {
    fs::create_directories(dir / "odd");
    std::ofstream(dir / "odd" / "FakeA.xml", std::ios::binary)
        << "<PluginList><Plugin id=\"Fake A\" name=\"evil\xE2\x80\xAEvaw\" category=\"Test\"><Audio>"
           "<Pin name=\"Allocate\" direction=\"in\" datatype=\"bool\"/>"
           "<Pin name=\"Out\" direction=\"out\" datatype=\"float\" rate=\"audio\"/>"
           "<Pin name=\"In\" direction=\"in\" datatype=\"float\" rate=\"audio\" unit=\"a\xC2\x9B"
           "b\" default=\"c\xFF\"/>"
           "</Audio></Plugin></PluginList>";
    const ToolRun run = kvhost(std::string("info '") + FAKE_A_KVX + "' --descriptions odd");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"evil\\u202evaw\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("a\\u009bb"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("c\\xff"), std::string::npos) << run.out;
    for (const char* raw : {"\xE2\x80\xAE", "\xC2\x9B", "\xFF"})
        EXPECT_EQ(run.out.find(raw), std::string::npos) << run.out;
}
