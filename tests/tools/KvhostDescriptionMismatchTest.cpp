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
    // The module file and the descriptions folder are each wrapped in single quotes, so a path
    // with spaces stays one shell argument. `--set In=1` feeds the input a constant for the 100
    // samples.
    return kvtest::runKvhost(std::string("render '") + DSP_KVX + "' DC_Blocker --descriptions '" +
                                 (dir / "descriptions").string() + "' --samples 100 --set In=1 " + options,
                             dir, before);
}

// `writeDescriptions` finds this text by exact match, so it must equal the shipped lines byte for
// byte, including the six-space indent and the newlines. The cases build their pin lists from the
// same lines, so only the attribute under test differs.
const std::string shippedPins = R"(      <Pin id="0" name="In" direction="in" datatype="float" rate="audio"/>
      <Pin id="1" name="Coefficient" direction="in" datatype="float" default="0.995"/>
      <Pin id="2" name="Out" direction="out" datatype="float" rate="audio"/>
)";

// The shipped DspToolModules description with DC_Blocker's pins replaced.
void writeDescriptions(const fs::path& dir, const std::string& dcBlockerPins) {
    // The shipped file is read afresh on each call, so every case starts from the unedited
    // description and never from an earlier case's replacement.
    std::string text = readFile(fs::path(DESCRIPTIONS_DIR) / "DspToolModules.xml");
    const auto at = text.find(shippedPins);
    // A fatal assertion inside a void helper returns from the helper only. The calling test still
    // runs kvhost, but with no description written.
    ASSERT_NE(std::string::npos, at) << "DC_Blocker's pins moved in the shipped description";
    // Only the first occurrence is replaced, because `find` returns the earliest match.
    text.replace(at, shippedPins.size(), dcBlockerPins);
    fs::create_directories(dir / "descriptions");
    // Binary mode keeps the line endings as they are. The temporary stream closes at the end of
    // the statement, so the file is complete before kvhost reads it.
    std::ofstream(dir / "descriptions" / "DspToolModules.xml", std::ios::binary) << text;
}

// The walk is recursive, so anything kvhost creates under `descriptions` counts too. A set of
// paths shows files added or removed, not changed contents.
std::set<fs::path> filesIn(const fs::path& dir) {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) files.insert(entry.path());
    return files;
}

// detail: the difference in words, where the line gives it.
std::string refusalLine(int32_t pin, const std::string& detail = "") {
    // For example, `refusalLine(2)` gives `kvhost: error: module "DC_Blocker", pin 2: its
    // description does not match the module` and a newline. With a detail, the detail goes in
    // parentheses before the newline. The comparison is on the whole text, so that single newline
    // is required.
    return "kvhost: error: module \"DC_Blocker\", pin " + std::to_string(pin) +
           ": its description does not match the module" + (detail.empty() ? "" : " (" + detail + ")") + "\n";
}

// Each case rewrites only DC_Blocker's three pin lines, and the expected pin is the one the case
// alters. In "two names swapped", pins 0 and 1 both change, and the line names pin 0 with a
// detail.
TEST(KvhostDescriptionMismatch, EveryKindOfDifferenceIsOneLineAndNothingWritten) {
    const std::string in = R"(      <Pin id="0" name="In" direction="in" datatype="float" rate="audio"/>
)";
    const std::string coefficient =
        R"(      <Pin id="1" name="Coefficient" direction="in" datatype="float" default="0.995"/>
)";
    // `detail` defaults to empty, so cases that expect no parentheses give three fields. "wrong
    // rate" differs from the shipped Out line only by dropping `rate="audio"`.
    struct Case {
        const char* name;
        std::string pins;
        int32_t pin;
        std::string detail{};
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
        {"two names swapped", R"(      <Pin id="0" name="Coefficient" direction="in" datatype="float" rate="audio"/>
      <Pin id="1" name="In" direction="in" datatype="float" default="0.995"/>
      <Pin id="2" name="Out" direction="out" datatype="float" rate="audio"/>
)",
         0, "described as \"Coefficient\" (in audio), registered as \"In\" (in audio)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so files from an earlier case cannot affect the before
        // and after comparison.
        const TempDir dir("kvhost-mismatch");
        writeDescriptions(dir.path, c.pins);
        // The snapshot is taken after the descriptions are written, so only kvhost's own writes
        // would show as a difference.
        const auto before = filesIn(dir.path);
        // `--out 2=copy.wav` requests an output file from pin 2. An unchanged folder therefore
        // shows the refusal came before that file or any temporary was made.
        const ToolRun run = renderDcBlocker(dir.path, "--out 2=copy.wav");
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(refusalLine(c.pin, c.detail), run.err);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(before, filesIn(dir.path)) << "no output file, no temporary file";
    }
    // As a control, the shipped pins go through the same find-and-replace and must render. This
    // shows the refusals come from the altered pins, not from the copying.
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
    // Ids 3 through 100002 make 100,000 extra audio inputs named P3, P4 and so on. The first extra
    // one, pin 3, is the pin the expected line names.
    for (int32_t id = 3; id < 100003; ++id)
        pins += "      <Pin id=\"" + std::to_string(id) + "\" name=\"P" + std::to_string(id) +
                "\" direction=\"in\" datatype=\"float\" rate=\"audio\"/>\n";
    writeDescriptions(dir.path, pins);
    // `ulimit -v 600000` caps virtual memory at 600000 KiB, about 600 MB. That is under the
    // roughly 1.64 GB that 100,000 × 4096 × 4-byte floats would need, so allocating buffers before
    // the check would fail rather than print the line. `timeout 60` ends a run that hangs.
    const ToolRun run = renderDcBlocker(dir.path, "--block 4096", "ulimit -v 600000 && timeout 60 ");
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(refusalLine(3), run.err);
}

// An editor part is held against the pins it registers when it is created,
// beside a processor part or alone: index, name and datatype, and a link to
// a processor pin of its datatype.
TEST(KvhostDescriptionMismatch, EditorPartsAreHeldAgainstTheirRegisteredPins) {
    // This returns `text` with the first match of `from` replaced by `to`. If there is no match, a
    // failure is recorded and the text is returned unchanged, so the case still runs.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // The `from` fragments start at `<Pin` without indentation, so they match whatever whitespace
    // precedes them in the shipped files.
    const std::string frame = R"(<Pin id="0" name="Frame" datatype="blob" processorPin="4"/>)";
    const std::string lineWidth = R"(<Pin id="6" name="LineWidth" datatype="int" default="1"/>)";
    // "two missing" replaces both lines with nothing. The expected line names only pin 9, the
    // lower of the two.
    const std::string ranges = R"(<Pin id="9" name="RangeX" datatype="float" default="6"/>
      <Pin id="10" name="RangeY" datatype="float" default="6"/>)";
    const std::string scope = "Oscilloscope2 --samples 64 --png view.png";
    const struct {
        const char *name, *file;
        std::string from, to, arguments, line;
    } cases[] = {
        {"a blob pin described as a float", "SamplerModules.xml",
         R"(<Pin id="0" name="Sample" datatype="blob" direction="in"/>)",
         R"(<Pin id="0" name="Sample" datatype="float" direction="in"/>)", "WavDisp --set Sample=0.5 --png view.png",
         "module \"WavDisp\", editor pin 0: its description does not match the module (described as \"Sample\" "
         "(float), registered as \"Sample\" (blob))"},
        {"a link to the wrong processor pin", "DspToolModules.xml", frame,
         R"(<Pin id="0" name="Frame" datatype="blob" processorPin="3"/>)", scope,
         "module \"Oscilloscope2\", editor pin 0: its description does not match the module (\"Frame\" (blob) is "
         "linked to processor pin 3, \"Frequency\" (float))"},
        {"a link to no processor pin", "DspToolModules.xml", frame,
         R"(<Pin id="0" name="Frame" datatype="blob" processorPin="9"/>)", scope,
         "module \"Oscilloscope2\", editor pin 0: its description does not match the module (\"Frame\" (blob) is "
         "linked to processor pin 9, which the processor part does not have)"},
        {"a wrong type", "DspToolModules.xml", lineWidth,
         R"(<Pin id="6" name="LineWidth" datatype="float" default="1"/>)", scope,
         "module \"Oscilloscope2\", editor pin 6: its description does not match the module (described as "
         "\"LineWidth\" (float), registered as \"LineWidth\" (int))"},
        {"a wrong name", "DspToolModules.xml", lineWidth, R"(<Pin id="6" name="Width" datatype="int" default="1"/>)",
         scope,
         "module \"Oscilloscope2\", editor pin 6: its description does not match the module (described as "
         "\"Width\" (int), registered as \"LineWidth\" (int))"},
        {"one extra", "DspToolModules.xml", ranges, ranges + R"(
      <Pin id="11" name="Extra" datatype="float"/>)",
         scope,
         "module \"Oscilloscope2\", editor pin 11: its description does not match the module (described as "
         "\"Extra\" (float), not registered)"},
        {"two missing", "DspToolModules.xml", ranges, "", scope,
         "module \"Oscilloscope2\", editor pin 9: its description does not match the module (registered as "
         "\"RangeX\" (float), not described)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir("kvhost-mismatch");
        fs::create_directories(dir.path / "descriptions");
        std::ofstream(dir.path / "descriptions" / c.file, std::ios::binary)
            << replaced(readFile(fs::path(DESCRIPTIONS_DIR) / c.file), c.from, c.to);
        // Cases that edit `SamplerModules.xml` load the sampler module file, and all others load
        // the DSP module file. The edited description thus sits beside the module it describes.
        const std::string kvx = std::string(c.file) == "SamplerModules.xml" ? SAMPLER_KVX : DSP_KVX;
        const auto before = filesIn(dir.path);
        // Here `--descriptions` follows the module's own arguments, while `renderDcBlocker` places
        // it before them.
        const ToolRun run = kvtest::runKvhost(
            "render '" + kvx + "' " + c.arguments + " --descriptions '" + (dir.path / "descriptions").string() + "'",
            dir.path);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("kvhost: error: " + c.line + "\n", run.err);
        // Standard output is not checked in this loop. Only the exit code, the exact error line
        // and the unchanged folder are compared.
        EXPECT_EQ(before, filesIn(dir.path)) << "no picture, no temporary file";
    }
}

}  // namespace
