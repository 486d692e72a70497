// kvhost and modules that stop doing what was asked during a run: a
// processor part whose code threw (from then on it writes silence) and an
// editor that refused a start value. The run ends with one line naming the
// module, the sample or the pin, and a non-zero exit. A run that fails after
// rendering, for that or any other reason, replaces none of its outputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "host/AudioFile.h"
#include "tests/tools/RunKvhost.h"

namespace fs = std::filesystem;

namespace {

using kvtest::readFile;
using kvtest::runKvhost;
using kvtest::TempDir;
using kvtest::ToolRun;
using kvtest::writeFile;

// The editor whose code throws: its pin 1 refuses every value.
const char* const editorDescription = R"(<PluginList>
  <Plugin id="KV Test Throwing" name="Throwing editor" category="Test"><GUI>
    <Pin id="0" name="Trap" datatype="int"/>
    <Pin id="1" name="Fragile" datatype="float"/>
    <Pin id="2" name="Plain" datatype="float" default="0.25"/>
  </GUI></Plugin>
</PluginList>)";

TEST(KvhostSilenced, AModuleThatStopsIsNamedWithTheSampleOrPin) {
    const TempDir dir("kvhost-silenced");
    fs::create_directories(dir.path / "d");
    writeFile(dir.path / "d" / "FrameworkProbe.xml", kvtest::PROBE_THROWS_DESCRIPTION);
    writeFile(dir.path / "d" / "EditorFixture.xml", editorDescription);
    const std::string probe = std::string("render '") + FRAMEWORK_PROBE_KVX + "' ProbeThrows --descriptions d ";
    const std::string editor = std::string("render '") + EDITOR_FIXTURE_KVX + "' 'KV Test Throwing' --descriptions d ";
    struct Case {
        std::string arguments;
        int status;
        std::string error;  // the whole of standard error
    } cases[] = {
        // Command 12 makes the probe's pinsUpdated throw; 13 selects a block routine that throws, so the
        // block in which it arrives is silent from its start.
        {probe + "--samples 8192 --block 512 --set Command=12@4096", 1,
         "kvhost: error: module \"ProbeThrows\" threw and went silent from sample 4096\n"},
        {probe + "--samples 8192 --block 512 --set Command=13@1000", 1,
         "kvhost: error: module \"ProbeThrows\" threw and went silent from sample 512\n"},
        {probe + "--samples 8192 --block 512 --set Command=12@0 --out AudioOut=out.wav", 1,
         "kvhost: error: module \"ProbeThrows\" threw and went silent from sample 0\n"},
        {probe + "--samples 8192 --block 512 --set Command=1@4096", 0, ""},
        {editor + "--set Fragile=0.5", 1,
         "kvhost: error: the editor of module \"KV Test Throwing\" refused the start value of pin \"Fragile\" "
         "(result -1)\n"},
        {editor + "--set Trap=1 --set Plain=0.5", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto run = runKvhost(c.arguments, dir.path);
        EXPECT_EQ(c.status, run.status);
        EXPECT_EQ(c.error, run.err);
    }
}

// Every file below dir with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path()) : "(folder)";
    return files;
}

// The files of after that differ from before (added, removed or changed), by name.
std::string changedFiles(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
    std::string changed;
    for (const auto& [name, bytes] : after)
        if (!before.count(name) || before.at(name) != bytes) changed += name + " ";
    for (const auto& [name, bytes] : before)
        if (!after.count(name)) changed += name + " (removed) ";
    return changed;
}

// kvhost run in dir with its standard output lost (a full disk).
ToolRun runToFullDisk(const std::string& arguments, const fs::path& dir) {
    const fs::path err = dir.parent_path() / (dir.filename().string() + "-err.txt");
    const std::string command =
        "cd '" + dir.string() + "' && '" + KVHOST_BIN + "' " + arguments + " >/dev/full 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.err = readFile(err);
    fs::remove(err);
    return run;
}

// Runs that fail once the module has run: its silence, an editor's refusal, an
// output onto a file a loader located (found through --search or not, by the
// processor or the editor-only loader), a report that cannot reach standard
// output (with a processor part or an editor part only). Each keeps every file it would have replaced (audio, blob and
// --png outputs), byte for byte, and leaves no temporary file.
TEST(KvhostFailedRun, KeepsEveryFileItWouldHaveReplaced) {
    const TempDir dir("kvhost-failed-run");
    fs::create_directories(dir.path / "d");
    fs::create_directories(dir.path / "sd");
    writeFile(dir.path / "d" / "FrameworkProbe.xml", kvtest::PROBE_THROWS_DESCRIPTION);
    writeFile(dir.path / "d" / "EditorFixture.xml", editorDescription);
    kvhost::writeWavFile(dir.path / "st.wav", 48000, {std::vector<float>(64, 0.5f), std::vector<float>(64, -0.5f)});
    kvhost::writeWavFile(dir.path / "sd" / "found.wav", 48000, {std::vector<float>(64, 0.25f)});
    for (const char* name : {"out.wav", "blob.wav", "other.wav", "pic.png"})
        writeFile(dir.path / name, "previous good output\n");
    const std::string probe = std::string("render '") + FRAMEWORK_PROBE_KVX + "' ProbeThrows --descriptions d ";
    const std::string sampler = std::string("render '") + SAMPLER_KVX + "' ";
    const std::string fixture = std::string("render '") + EDITOR_FIXTURE_KVX + "' --descriptions '" +
                                EDITOR_FIXTURE_DESCRIPTIONS + "' " + EDITOR_FIXTURE_ID + " ";
    const struct {
        std::string arguments;
        std::string error;  // a part of the one line on standard error
        bool fullDisk = false;
    } cases[] = {
        {probe + "--samples 8192 --block 512 --set Command=13@4096 --out AudioOut=out.wav --out BlobOut=blob.wav",
         "module \"ProbeThrows\" threw and went silent from sample 4096"},
        {sampler + "QX_WavSampleLoaderDSP --set FileName=st.wav --set LoadNow=1 --samples 64 --out Channel1=other.wav "
                   "--out Channel0=st.wav",
         "--out st.wav would replace "},
        {sampler + "QX_WavSampleLoaderDSP --search sd --set FileName=found.wav --set LoadNow=1 --samples 64 "
                   "--out Channel0=other.wav --out Channel1=./sd/found.wav",
         "--out ./sd/found.wav would replace "},
        {sampler + "WavSampleLoader --set FileName=st.wav --out Channel0=other.wav --out Channel1=st.wav",
         "--out st.wav would replace "},
        {fixture + "--samples 64 --set Value=0.5 --out Frame=blob.wav --png pic.png",
         "cannot write standard output (No space left on device)", true},
        {sampler + "WavDisp --in Sample=sd/found.wav --png pic.png", "cannot write standard output", true},
        {std::string("render '") + EDITOR_FIXTURE_KVX +
             "' 'KV Test Throwing' --descriptions d --set Fragile=0.5 "
             "--png pic.png",
         "refused the start value of pin \"Fragile\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto before = snapshot(dir.path);
        const ToolRun run = c.fullDisk ? runToFullDisk(c.arguments, dir.path) : runKvhost(c.arguments, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.find("kvhost: error: "), 0u) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_EQ(changedFiles(before, snapshot(dir.path)), "");
    }
    // The located file is named in full, and said to be read.
    const ToolRun clash = runKvhost(cases[1].arguments, dir.path);
    EXPECT_NE(clash.err.find("would replace " + fs::canonical(dir.path / "st.wav").string() +
                             ", a file the module located during the run to read"),
              std::string::npos)
        << clash.err;
}

}  // namespace
