// kvhost interrupted while rendering: the hidden temporary files it writes
// beside its outputs are removed on SIGINT, SIGTERM, SIGHUP and SIGPIPE; those
// a SIGKILL leaves are removed by the next run that writes into the folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SignalDir {
    fs::path path = fs::temp_directory_path() / ("kvhost-signal-" + std::to_string(::getpid()));
    SignalDir() { fs::create_directories(path); }
    ~SignalDir() { fs::remove_all(path); }
};

std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(".kvhost-")) found.push_back(entry.path().filename());
    return found;
}

// kvhost started with arguments, its output thrown away.
pid_t startKvhost(const std::vector<std::string>& arguments) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(KVHOST_BIN)};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (std::FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
        if (std::FILE* null = std::freopen("/dev/null", "w", stderr)) (void)null;
        // As a terminal starts it: none of these ignored (kvhost leaves ignored ones ignored).
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
        ::execv(KVHOST_BIN, argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits (at most a few seconds) until the folder holds n temporary files.
bool waitForTemporaries(const fs::path& dir, size_t n) {
    for (int i = 0; i < 500; ++i) {
        if (temporaries(dir).size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The child's wait status, or -1 when it has not ended within a few seconds
// (it is then killed).
int waitBounded(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

std::vector<std::string> longRender(const fs::path& dir) {
    // Minutes of rendering: it is always interrupted.
    return {"render",
            DSP_KVX,
            "Plotter",
            "--samples",
            "10000000000",
            "--set",
            "In=0.5",
            "--block",
            "4096",
            "--png",
            (dir / "view.png").string(),
            "--png-size",
            "16x16",
            "--png-every",
            "1000"};
}

}  // namespace

TEST(KvhostSignal, EachSignalRemovesTheTemporaryFiles) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(::strsignal(signal));
        SignalDir dir;
        const auto arguments = longRender(dir.path);
        // An audio output beside the picture: two temporary files.
        std::vector<std::string> withOut = {"render",    DSP_KVX,      "DC_Blocker",
                                            "--samples", "1000000000", "--set",
                                            "In=0.5",    "--out",      "Out=" + (dir.path / "out.wav").string()};
        const pid_t pid = startKvhost(withOut);
        ASSERT_TRUE(waitForTemporaries(dir.path, 1));
        ::kill(pid, signal);
        const int status = waitBounded(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(signal, WTERMSIG(status));
        EXPECT_TRUE(temporaries(dir.path).empty()) << temporaries(dir.path).front();
        EXPECT_FALSE(fs::exists(dir.path / "out.wav"));

        const pid_t picture = startKvhost(arguments);
        ASSERT_TRUE(waitForTemporaries(dir.path, 1));
        ::kill(picture, signal);
        const int pictureStatus = waitBounded(picture);
        ASSERT_TRUE(WIFSIGNALED(pictureStatus)) << pictureStatus;
        EXPECT_TRUE(temporaries(dir.path).empty());
        EXPECT_FALSE(fs::exists(dir.path / "view.png"));
    }
}

TEST(KvhostSignal, ANextRunRemovesWhatAKilledOneLeft) {
    SignalDir dir;
    const pid_t pid = startKvhost({"render", DSP_KVX, "DC_Blocker", "--samples", "1000000000", "--set", "In=0.5",
                                   "--out", "Out=" + (dir.path / "out.wav").string()});
    ASSERT_TRUE(waitForTemporaries(dir.path, 1));
    ::kill(pid, SIGKILL);
    ASSERT_NE(-1, waitBounded(pid));
    const auto left = temporaries(dir.path);
    ASSERT_EQ(1u, left.size());  // SIGKILL cannot be caught

    // Files of a live process (this one) and other names are kept.
    const std::string live = ".kvhost-" + std::to_string(::getpid()) + "-0.tmp";
    const std::string others[] = {live, ".kvhost-x-1.tmp", ".kvhost-1-2.tmpx"};
    for (const auto& name : others) std::ofstream(dir.path / name) << "kept";
    const pid_t next = startKvhost({"render", DSP_KVX, "DC_Blocker", "--samples", "64", "--set", "In=0.5", "--out",
                                    "Out=" + (dir.path / "next.wav").string()});
    const int status = waitBounded(next);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(dir.path / left[0]));
    for (const auto& name : others) EXPECT_TRUE(fs::exists(dir.path / name)) << name;
    EXPECT_TRUE(fs::exists(dir.path / "next.wav"));
}
