// kvhost and modules that stop doing what was asked during a run: a
// processor part whose code threw (from then on it writes silence) and an
// editor that refused a start value. The run ends with one line naming the
// module, the sample or the pin, and a non-zero exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/tools/RunKvhost.h"

namespace fs = std::filesystem;

namespace {

using kvtest::runKvhost;
using kvtest::TempDir;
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

}  // namespace
