// kvhost given a module file it cannot load: one error line and exit code 1,
// never a crash in the dynamic loader, whatever the file's bytes are.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/host/DamagedModuleFiles.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("kvhost-module-file-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
};

// `kvhost info FILE`: exits with 1 by itself (not by a signal), writes
// nothing to standard output and one line to standard error, which starts
// with `expected`.
void expectRefusedInfo(const Scratch& scratch, const fs::path& file, const std::string& expected,
                       const fs::path& kvhost = KVHOST_BIN) {
    const std::string command = std::string("'") + kvhost.string() + "' info '" + file.string() + "' >'" +
                                (scratch.dir / "out").string() + "' 2>'" + (scratch.dir / "err").string() + "'";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(readText(scratch.dir / "out"), "");
    const std::string err = readText(scratch.dir / "err");
    const std::string start = "kvhost: error: " + expected;
    EXPECT_EQ(err.substr(0, start.size()), start);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.ends_with("\n")) << err;
}

}  // namespace

TEST(KvhostModuleFile, InfoOnABadModuleFileFailsWithOneLine) {
    Scratch scratch;
    fs::create_directories(scratch.dir / "Folder.kvx");
    const std::string whole = readText(RETRIGGER_KVX);
    ASSERT_GT(whole.size(), 1000u);
    std::ofstream(scratch.dir / "Cut.kvx", std::ios::binary) << whole.substr(0, whole.size() / 2);
    std::ofstream(scratch.dir / "Empty.kvx", std::ios::binary).flush();

    const struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"Cut.kvx", "it is cut short: its segment "},
        {"Empty.kvx", "it is empty"},
        {"Folder.kvx", "it is a folder, not a module file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = scratch.dir / c.file;
        expectRefusedInfo(scratch, file, "cannot load \"" + file.string() + "\": " + c.reason);
    }
}

// Damaged copies of the five deliverables (zeroed body, zeroed dynamic
// segment, random bytes after the headers, shuffled program headers, half
// kept, zeroed code): each refused with one line, or loaded when still sound.
TEST(KvhostModuleFile, DamagedDeliverablesFailWithOneLine) {
    Scratch scratch;
    for (const char* deliverable :
         {"ADSR", "RetriggerModeChooser", "DspToolModules", "PipeFxModules", "SamplerModules"}) {
        // One seed for the random kinds: the host layer's test runs more.
        for (const auto& copy : kvtest::damagedCopies(kvtest::readBytes(kvtest::kvxFile(deliverable)), {1})) {
            SCOPED_TRACE(std::string(deliverable) + ": " + copy.label);
            const fs::path file = scratch.dir / (std::string(deliverable) + ".kvx");
            kvtest::writeBytes(file, copy.bytes);
            if (copy.reason) {
                expectRefusedInfo(scratch, file, "cannot load \"" + file.string() + "\": " + *copy.reason);
                continue;
            }
            const int raw =
                std::system(("'" + std::string(KVHOST_BIN) + "' info '" + file.string() + "' >/dev/null").c_str());
            EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
        }
    }
}

// kvhost looks for its module probe beside itself: without it, it loads
// nothing and says so in one line.
TEST(KvhostModuleFile, MissingProbeFailsWithOneLine) {
    Scratch scratch;
    const fs::path kvhost = scratch.dir / "alone" / "kvhost";
    fs::create_directories(kvhost.parent_path());
    fs::copy_file(KVHOST_BIN, kvhost);
    const fs::path file = kvtest::kvxFile("ADSR");
    expectRefusedInfo(scratch, file,
                      "cannot load \"" + file.string() + "\": the module probe \"" +
                          (kvhost.parent_path() / "kvprobe").string() + "\" is missing\n",
                      kvhost);
    EXPECT_EQ(std::distance(fs::directory_iterator(kvhost.parent_path()), fs::directory_iterator()), 1)
        << "kvhost wrote a file";
}
