// The trial load runs in the probe program, started without a fork of this
// process: its verdict holds whatever this process does with its children,
// loader locks held by other threads do not stall it, it leaves no process
// behind, it is kept per file identity, and the file this process then loads
// is the one it opened for the check.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/ElfCheck.h"
#include "host/HostError.h"
#include "host/ModuleFile.h"
#include "host/ModuleProbe.h"
#include "tests/support/TestPaths.h"

using namespace kvhost;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class Scratch {
public:
    Scratch() { fs::create_directories(dir_); }
    ~Scratch() { fs::remove_all(dir_); }
    const fs::path& dir() const { return dir_; }

    // A copy of `source` under `name`: a file of its own (another inode), so
    // no verdict is kept for it yet.
    fs::path copy(const fs::path& source, const std::string& name) const {
        const fs::path file = dir_ / name;
        fs::copy_file(source, file, fs::copy_options::overwrite_existing);
        return file;
    }

private:
    fs::path dir_ = fs::temp_directory_path() / ("kvx-module-probe-" + std::to_string(::getpid()));
};

// The probe settings of this process, restored when the test ends.
struct ProbeSettingsGuard {
    fs::path program = moduleProbe();
    ~ProbeSettingsGuard() {
        setModuleProbe(program);
        setModuleProbeEnabled(true);
    }
};

std::string loadError(const fs::path& file) {
    try {
        ModuleFile loaded(file);
        return "(loaded)";
    } catch (const HostError& e) {
        return e.what();
    }
}

std::optional<std::string> trialLoad(const fs::path& file, std::chrono::milliseconds limit = TRIAL_LOAD_TIME_LIMIT) {
    FileDescriptor fd;
    struct stat status {};
    if (auto problem = openModuleFile(file, fd, status)) return "(cannot open: " + *problem + ")";
    return trialLoadProblem(fd.get(), limit);
}

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until `file` has something in it.
bool awaitFile(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::error_code error;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::file_size(file, error) > 0 && !error) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

std::string crashed(int number) {
    return "a trial load of it crashed (signal " + std::to_string(number) + ": " + ::strsignal(number) + ")";
}

std::atomic<int> forksSeen{0};

const std::string REPLACED =
    "the loader gave another file under its name: it was replaced after its check, or while an earlier file "
    "of that name stays loaded";

}  // namespace

// posix_spawn runs no fork handlers: a fork of this process would.
TEST(ModuleProbe, TrialLoadsNeverForkThisProcess) {
    static const int registered = ::pthread_atfork([] { ++forksSeen; }, nullptr, nullptr);
    ASSERT_EQ(registered, 0);
    Scratch scratch;
    const int before = forksSeen.load();
    EXPECT_EQ(trialLoad(FAKE_A_KVX), std::nullopt);
    EXPECT_EQ(trialLoad(TRIAL_ABORTS_KVX), crashed(SIGABRT));
    ModuleFile loaded(scratch.copy(FAKE_A_KVX, "Fresh.kvx"));
    EXPECT_EQ(loaded.buildInfo().text, u"Fake build Fake A");
    EXPECT_EQ(forksSeen.load(), before);
}

// The probe starts clean: standard input and outputs on /dev/null, none of
// this process's other descriptors, signals neither blocked nor ignored, a
// process group of its own. The fixture aborts when any of that is not so.
TEST(ModuleProbe, ProbeGetsOnlyWhatItNeeds) {
    // The fixture does tell: run by hand with a pipe as its output, it aborts.
    const std::string command = "exec '" + moduleProbe().string() + "' 1 '" + TRIAL_INSPECTS_KVX + "'";
    std::FILE* byHand = ::popen(command.c_str(), "r");
    ASSERT_NE(byHand, nullptr);
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, byHand) != nullptr;
    ::pclose(byHand);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), "crashed " + std::to_string(SIGABRT) + "\n");

    const int open = ::open("/dev/zero", O_RDONLY);  // without close-on-exec
    ASSERT_GE(open, 0);
    ASSERT_EQ(::dup2(open, 100), 100);
    sigset_t usr1, previousMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &previousMask), 0);
    const auto previousUsr2 = ::signal(SIGUSR2, SIG_IGN);

    EXPECT_EQ(trialLoad(TRIAL_INSPECTS_KVX), std::nullopt);

    ::signal(SIGUSR2, previousUsr2);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(100);
    ::close(open);
}

// A host that ignores SIGCHLD, or reaps every child itself, still learns how
// the trial load went: the verdict comes from what the probe wrote.
TEST(ModuleProbe, VerdictHoldsWhateverThisProcessDoesWithChildren) {
    struct Handling {
        const char* label;
        void (*handler)(int);
    };
    const Handling handlings[] = {
        {"SIGCHLD ignored", SIG_IGN},
        {"every child reaped by a handler",
         [](int) {
             const int saved = errno;
             while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
             errno = saved;
         }},
    };
    const struct Case {
        const char* file;
        std::optional<std::string> reason;
    } cases[] = {
        {FAKE_A_KVX, std::nullopt},
        {TRIAL_ABORTS_KVX, crashed(SIGABRT)},
        {TRIAL_UNRESOLVED_KVX, "the dynamic loader refuses it: undefined symbol: kvxFunctionNobodyDefines"},
        // An "ok" the module writes is not the probe's.
        {TRIAL_OK_THEN_CRASHES_KVX, crashed(SIGSEGV)},
        {TRIAL_OK_THEN_EXITS_KVX, "a trial load of it ended without a verdict"},
    };
    for (const auto& handling : handlings) {
        struct sigaction action {
        }, previous{};
        action.sa_handler = handling.handler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(::sigaction(SIGCHLD, &action, &previous), 0);
        for (const auto& c : cases) EXPECT_EQ(trialLoad(c.file), c.reason) << handling.label << ": " << c.file;
        ::sigaction(SIGCHLD, &previous, nullptr);
    }
}

// A verdict needs the probe's own line and the ending that goes with it: a
// probe that crashed or ended early is refused whatever it wrote.
TEST(ModuleProbe, OkCountsOnlyFromAProbeThatEndedWell) {
    EXPECT_EQ(trialLoad(TRIAL_OK_THEN_CRASHES_KVX), crashed(SIGSEGV));
    EXPECT_EQ(trialLoad(TRIAL_OK_THEN_EXITS_KVX), "a trial load of it ended early with exit status 0");
}

// A probe killed from outside (an operator, the out-of-memory killer) gave no
// verdict: this load is refused, and the next one tries the file again.
TEST(ModuleProbe, ProbeKilledFromOutsideIsTriedAgain) {
    Scratch scratch;
    const fs::path file = scratch.copy(FAKE_SLOW_KVX, "Slow.kvx");
    const fs::path pidFile = scratch.dir() / "probe-pid";
    ASSERT_EQ(::setenv("KV_SLOW_START_PID_FILE", pidFile.c_str(), 1), 0);
    std::string first;
    std::thread loader([&] { first = loadError(file); });
    pid_t probe = 0;
    if (awaitFile(pidFile)) std::ifstream(pidFile) >> probe;
    if (probe > 0) ::kill(-probe, SIGKILL);  // its process group, as a kill of a job does
    loader.join();
    ::unsetenv("KV_SLOW_START_PID_FILE");
    ASSERT_GT(probe, 0) << "the probe never started";
    EXPECT_EQ(first, "cannot load \"" + file.string() + "\": a trial load of it was ended by signal " +
                         std::to_string(SIGKILL) + ": " + ::strsignal(SIGKILL));
    EXPECT_EQ(loadError(file), "(loaded)");
}

// A file written in place while the probe loads it, and so crashing it, is
// refused for this load only: once it holds the checked bytes again, it loads.
TEST(ModuleProbe, FileWrittenWhileTriedIsTriedAgain) {
    Scratch scratch;
    const fs::path file = scratch.copy(FAKE_SLOW_KVX, "Written.kvx");
    const std::string bytes = readWhole(file);
    const auto stamp = fs::last_write_time(file);
    const fs::path pidFile = scratch.dir() / "probe-pid";
    ASSERT_EQ(::setenv("KV_SLOW_START_PID_FILE", pidFile.c_str(), 1), 0);
    std::string first;
    std::thread loader([&] { first = loadError(file); });
    const bool started = awaitFile(pidFile);
    if (started) fs::resize_file(file, 4096);  // the code the probe returns to is gone
    loader.join();
    ::unsetenv("KV_SLOW_START_PID_FILE");
    ASSERT_TRUE(started) << "the probe never started";
    EXPECT_EQ(first, "cannot load \"" + file.string() + "\": it changed between its check and its load");
    std::fstream(file, std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(), bytes.size());
    fs::last_write_time(file, stamp);
    EXPECT_EQ(loadError(file), "(loaded)");
}

// What the module starts while the probe loads it is killed with the probe,
// and does not hold the verdict back by keeping the report pipe open.
TEST(ModuleProbe, NothingTheModuleStartsOutlivesTheProbe) {
    Scratch scratch;
    const fs::path childFile = scratch.dir() / "child";
    ASSERT_EQ(::setenv("KV_TRIAL_CHILD_FILE", childFile.c_str(), 1), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(trialLoad(TRIAL_FORKS_KVX, 20s), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ::unsetenv("KV_TRIAL_CHILD_FILE");

    pid_t child = 0;
    std::ifstream(childFile) >> child;
    ASSERT_GT(child, 0);
    // Gone, or a zombie waiting for whoever adopted it.
    const auto gone = [&] {
        if (::kill(child, 0) != 0) return errno == ESRCH;
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        return state == "Z" || !stat;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!gone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone()) << "process " << child << " outlived the probe";
    if (!gone()) ::kill(child, SIGKILL);
}

// Without its probe the host refuses to load what it cannot try, in one line;
// with the probe switched off it loads what passes the check of its bytes.
TEST(ModuleProbe, MissingProbeIsNamedInOneLine) {
    ProbeSettingsGuard guard;
    Scratch scratch;
    const fs::path notRunnable = scratch.dir() / "not-runnable";
    std::ofstream(notRunnable) << "#!/bin/sh\n";
    fs::permissions(notRunnable, fs::perms::owner_read | fs::perms::owner_write);
    const struct Case {
        fs::path probe;
        std::string reason;
    } cases[] = {
        {scratch.dir() / "kvprobe", "the module probe \"" + (scratch.dir() / "kvprobe").string() + "\" is missing"},
        {scratch.dir() / "no" / "kvprobe",
         "the module probe \"" + (scratch.dir() / "no" / "kvprobe").string() + "\" is missing"},
        {notRunnable, "the module probe \"" + notRunnable.string() + "\" cannot be run: Permission denied"},
    };
    const fs::path file = scratch.copy(FAKE_A_KVX, "Untried.kvx");
    for (const auto& c : cases) {
        setModuleProbe(c.probe);
        EXPECT_EQ(loadError(file), "cannot load \"" + file.string() + "\": " + c.reason);
    }
    setModuleProbeEnabled(false);
    EXPECT_EQ(loadError(file), "(loaded)");
    EXPECT_EQ(loadError(TRIAL_UNRESOLVED_KVX),
              std::string("cannot load \"") + TRIAL_UNRESOLVED_KVX +
                  "\": the dynamic loader refuses it: undefined symbol: kvxFunctionNobodyDefines");
}

// A verdict is kept for the file it was given for: the same file loads, or is
// refused for the crash the probe reported, without the probe; a copy or a
// file touched since needs it again.
TEST(ModuleProbe, VerdictIsKeptPerFileIdentity) {
    ProbeSettingsGuard guard;
    Scratch scratch;
    const fs::path tried = scratch.copy(FAKE_A_KVX, "Tried.kvx");
    const fs::path crashing = scratch.copy(TRIAL_ABORTS_KVX, "Crashing.kvx");
    const std::string crash = "cannot load \"" + crashing.string() + "\": " + crashed(SIGABRT);
    ASSERT_EQ(loadError(tried), "(loaded)");
    ASSERT_EQ(loadError(crashing), crash);
    setModuleProbe(scratch.dir() / "kvprobe");
    const std::string missing = "the module probe \"" + (scratch.dir() / "kvprobe").string() + "\" is missing";
    EXPECT_EQ(loadError(tried), "(loaded)");
    EXPECT_EQ(loadError(crashing), crash);  // the crash the probe reported is kept
    const fs::path copy = scratch.copy(tried, "Copy.kvx");
    EXPECT_EQ(loadError(copy), "cannot load \"" + copy.string() + "\": " + missing);
    fs::last_write_time(tried, fs::last_write_time(tried) + 1ns);
    EXPECT_EQ(loadError(tried), "cannot load \"" + tried.string() + "\": " + missing);
}

// Bytes rewritten in place under the same size and timestamp (a timestamp
// shows no rewrite within its clock's tick) are checked again.
TEST(ModuleProbe, RewrittenBytesAreCheckedAgain) {
    Scratch scratch;
    const fs::path file = scratch.copy(FAKE_A_KVX, "Rewritten.kvx");
    ASSERT_EQ(loadError(file), "(loaded)");
    const auto stamp = fs::last_write_time(file);
    std::vector<char> bytes(fs::file_size(file));
    std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::fill(bytes.begin() + 4096, bytes.end(), 0);
    std::fstream(file, std::ios::binary | std::ios::in | std::ios::out)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::last_write_time(file, stamp);
    EXPECT_EQ(loadError(file), "cannot load \"" + file.string() + "\": its dynamic section is damaged (it is empty)");
}

// Two files loaded one after the other, or while another load of one stays
// loaded, are each the file they name.
TEST(ModuleProbe, EachLoadIsTheFileItNames) {
    for (int round = 0; round < 3; ++round) {
        auto a = std::make_unique<ModuleFile>(FAKE_A_KVX);
        ModuleFile b(FAKE_B_KVX);
        auto again = std::make_unique<ModuleFile>(FAKE_A_KVX);
        EXPECT_EQ(a->buildInfo().text, u"Fake build Fake A");
        EXPECT_EQ(b.buildInfo().text, u"Fake build Fake B");
        EXPECT_EQ(again->buildInfo().text, u"Fake build Fake A");
        a.reset();
        ModuleFile b2(FAKE_B_KVX);
        EXPECT_EQ(b2.buildInfo().text, u"Fake build Fake B");
        EXPECT_EQ(again->buildInfo().text, u"Fake build Fake A");
    }
}

// Another thread holding the loader's lock in a loop (the host layer's own
// embedded-description reader walks the loaded files so) refuses nothing:
// every module file loaded 100 times, and tried by the probe 5 times more
// without the kept verdict.
TEST(ModuleProbe, LoadsWhileAnotherThreadWalksTheLoadedFiles) {
    const char* deliverables[] = {"ADSR", "RetriggerModeChooser", "DspToolModules", "PipeFxModules", "SamplerModules"};
    std::atomic<bool> stop{false};
    std::atomic<long> walks{0};
    std::thread walker([&] {
        const ModuleFile& described = kvtest::moduleFile("RetriggerModeChooser");
        while (!stop) {
            dl_iterate_phdr([](dl_phdr_info*, size_t, void*) { return 0; }, nullptr);
            if (!described.embeddedDescription()) ADD_FAILURE() << "no embedded description";
            ++walks;
            std::this_thread::yield();  // a loop that never lets go would starve any loader, probe or not
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    for (const char* deliverable : deliverables) {
        SCOPED_TRACE(deliverable);
        const fs::path file = kvtest::kvxFile(deliverable);
        kvtest::moduleFile(deliverable);  // stays loaded: the loads below share it, as a host's do
        for (int i = 0; i < 100 && std::chrono::steady_clock::now() < deadline; ++i)
            EXPECT_EQ(loadError(file), "(loaded)") << "load " << i;
        for (int i = 0; i < 5 && std::chrono::steady_clock::now() < deadline; ++i)
            EXPECT_EQ(trialLoad(file), std::nullopt) << "trial load " << i;
    }
    EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the loads took too long";
    stop = true;
    walker.join();
    EXPECT_GT(walks.load(), 0);
}

// A module file that finds its own library beside it through $ORIGIN loads
// as the dynamic loader alone would load it, in the probe and here, and
// dladdr inside it names its own file.
TEST(ModuleProbe, ModuleFindsLibrariesBesideItself) {
    ASSERT_EQ(loadError(FAKE_ORIGIN_KVX), "(loaded)");
    ModuleFile loaded(FAKE_ORIGIN_KVX);
    const std::string expected = std::string("Fake build Fake Origin from ") + FAKE_ORIGIN_KVX + " with 7";
    EXPECT_EQ(loaded.buildInfo().text, std::u16string(expected.begin(), expected.end()));
}

// A file renamed over the checked one is never taken for it: neither when it
// comes between the check and the load, nor when the loader finds an earlier
// file of that name still loaded, nor in the probe. Bytes written in place
// between the check and the load are refused too, where the file's size or
// time shows it.
TEST(ModuleProbe, ReplacedFileIsRefused) {
    Scratch scratch;
    static fs::path target, spare;
    const struct Case {
        const char* label;
        void (*change)(const fs::path&);
        std::string reason;
    } cases[] = {
        {"renamed over", [](const fs::path&) { fs::rename(spare, target); }, REPLACED},
        {"written in place", [](const fs::path&) { std::ofstream(target, std::ios::app) << "more"; },
         "it changed between its check and its load"},
    };
    for (const auto& c : cases) {
        target = scratch.copy(FAKE_A_KVX, std::string(c.label) + ".kvx");
        spare = scratch.copy(FAKE_B_KVX, "Spare.kvx");
        setModuleFileLoadHook(c.change);
        const std::string error = loadError(target);
        setModuleFileLoadHook(nullptr);
        EXPECT_EQ(error, "cannot load \"" + target.string() + "\": " + c.reason) << c.label;
    }

    const fs::path file = scratch.copy(FAKE_B_KVX, "Replaced.kvx");
    ModuleFile first(file);  // stays loaded under the name
    fs::rename(scratch.copy(FAKE_A_KVX, "New.kvx"), file);
    EXPECT_EQ(loadError(file), "cannot load \"" + file.string() + "\": " + REPLACED);
    EXPECT_EQ(first.buildInfo().text, u"Fake build Fake B");

    FileDescriptor fd;
    struct stat status {};
    ASSERT_EQ(openModuleFile(FAKE_A_KVX, fd, status), std::nullopt);
    EXPECT_EQ(trialLoadProblem(FAKE_B_KVX, fd.get()), REPLACED);
}
