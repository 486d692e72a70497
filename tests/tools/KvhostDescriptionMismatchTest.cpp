// kvhost given a description that does not match the module it names: one
// line naming the module and the pin, exit 1, nothing written; also for a
// description of 100,000 pins, which is refused before any buffer exists.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/sanitizer/Sanitizers.h"
#include "tests/tools/RunKvhost.h"

namespace fs = std::filesystem;

namespace {

using kvtest::readFile;
using kvtest::TempDir;
using kvtest::ToolRun;

// kvhost renders DC_Blocker in dir with the descriptions in dir/descriptions;
// before is shell text run before it (limits).
ToolRun renderDcBlocker(const fs::path& dir, const std::string& options, const std::string& before = "") {
    return kvtest::runKvhost(std::string("render '") + DSP_KVX + "' DC_Blocker --descriptions '" +
                                 (dir / "descriptions").string() + "' --samples 100 --set In=1 " + options,
                             dir, before);
}

const std::string shippedPins = R"(      <Pin id="0" name="In" direction="in" datatype="float" rate="audio"/>
      <Pin id="1" name="Coefficient" direction="in" datatype="float" default="0.995"/>
      <Pin id="2" name="Out" direction="out" datatype="float" rate="audio"/>
)";

// The shipped DspToolModules description with DC_Blocker's pins replaced.
void writeDescriptions(const fs::path& dir, const std::string& dcBlockerPins) {
    std::string text = readFile(fs::path(DESCRIPTIONS_DIR) / "DspToolModules.xml");
    const auto at = text.find(shippedPins);
    ASSERT_NE(std::string::npos, at) << "DC_Blocker's pins moved in the shipped description";
    text.replace(at, shippedPins.size(), dcBlockerPins);
    fs::create_directories(dir / "descriptions");
    std::ofstream(dir / "descriptions" / "DspToolModules.xml", std::ios::binary) << text;
}

std::set<fs::path> filesIn(const fs::path& dir) {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) files.insert(entry.path());
    return files;
}

std::string refusalLine(int32_t pin) {
    return "kvhost: error: module \"DC_Blocker\", pin " + std::to_string(pin) +
           ": its description does not match the module\n";
}

TEST(KvhostDescriptionMismatch, EveryKindOfDifferenceIsOneLineAndNothingWritten) {
    const std::string in = R"(      <Pin id="0" name="In" direction="in" datatype="float" rate="audio"/>
)";
    const std::string coefficient =
        R"(      <Pin id="1" name="Coefficient" direction="in" datatype="float" default="0.995"/>
)";
    struct Case {
        const char* name;
        std::string pins;
        int32_t pin;
    };
    const Case cases[] = {
        {"missing pin", in + coefficient, 2},
        {"extra pin", shippedPins + R"(      <Pin id="3" name="Extra" direction="in" datatype="float"/>
)",
         3},
        {"wrong direction",
         in + coefficient + R"(      <Pin id="2" name="Out" direction="in" datatype="float" rate="audio"/>
)",
         2},
        {"wrong datatype", in + coefficient + R"(      <Pin id="2" name="Out" direction="out" datatype="blob"/>
)",
         2},
        {"wrong rate", in + coefficient + R"(      <Pin id="2" name="Out" direction="out" datatype="float"/>
)",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir("kvhost-mismatch");
        writeDescriptions(dir.path, c.pins);
        const auto before = filesIn(dir.path);
        const ToolRun run = renderDcBlocker(dir.path, "--out 2=copy.wav");
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(refusalLine(c.pin), run.err);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(before, filesIn(dir.path)) << "no output file, no temporary file";
    }
    const TempDir dir("kvhost-mismatch");
    writeDescriptions(dir.path, shippedPins);
    const ToolRun run = renderDcBlocker(dir.path, "");
    EXPECT_EQ(0, run.status) << run.err << "the shipped pins, copied, still render";
}

// 100,000 audio inputs after the module's own pins, at blocks of 4096
// samples: buffers for them would take 1.6 GB; the refusal comes first.
TEST(KvhostDescriptionMismatch, AHundredThousandPinsAreRefusedBeforeAnyBuffer) {
    if (kvtest::underAddressSanitizer) GTEST_SKIP() << "the address sanitizer needs more address space than allowed";
    const TempDir dir("kvhost-mismatch");
    std::string pins = shippedPins;
    for (int32_t id = 3; id < 100003; ++id)
        pins += "      <Pin id=\"" + std::to_string(id) + "\" name=\"P" + std::to_string(id) +
                "\" direction=\"in\" datatype=\"float\" rate=\"audio\"/>\n";
    writeDescriptions(dir.path, pins);
    const ToolRun run = renderDcBlocker(dir.path, "--block 4096", "ulimit -v 600000 && timeout 60 ");
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(refusalLine(3), run.err);
}

}  // namespace
