// kvhost given a module file it cannot load: one error line and exit code 1,
// never a crash in the dynamic loader.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(KvhostModuleFile, InfoOnABadModuleFileFailsWithOneLine) {
    const fs::path dir = fs::temp_directory_path() / ("kvhost-module-file-" + std::to_string(::getpid()));
    fs::create_directories(dir / "Folder.kvx");
    const std::string whole = readText(RETRIGGER_KVX);
    ASSERT_GT(whole.size(), 1000u);
    std::ofstream(dir / "Cut.kvx", std::ios::binary) << whole.substr(0, whole.size() / 2);
    std::ofstream(dir / "Empty.kvx", std::ios::binary).flush();

    const struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"Cut.kvx", "is cut short: its segment "},
        {"Empty.kvx", "is empty"},
        {"Folder.kvx", "is a folder, not a module file"},
    };
    for (const auto& c : cases) {
        const fs::path file = dir / c.file;
        const std::string command = std::string("'") + KVHOST_BIN + "' info '" + file.string() + "' >'" +
                                    (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << c.file << " ended by signal " << WTERMSIG(raw);
        EXPECT_EQ(WEXITSTATUS(raw), 1) << c.file;
        EXPECT_EQ(readText(dir / "out"), "") << c.file;
        const std::string err = readText(dir / "err");
        const std::string start = "kvhost: error: module file " + file.string() + " " + c.reason;
        EXPECT_EQ(err.substr(0, start.size()), start);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(err.ends_with("\n")) << err;
    }
    fs::remove_all(dir);
}
