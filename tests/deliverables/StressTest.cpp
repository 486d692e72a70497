// Every module ID of the five module files driven through the host layer as a
// legal but hostile host would: odd sample rates and block sizes, block
// lengths that change from block to block, extreme pin values, random blobs
// and texts, events at random times, audio inputs that start and stop and
// carry non-finite bursts, several instances created and released in random
// order. After every block: the guard cells around every audio buffer are
// intact, the audio inputs came back unchanged and no output was written past
// the block's sample count; a crash or a hang is caught and reported with the
// session's seed.
//
// Environment:
//   KVX_STRESS_SECONDS   time for the whole run, split among the module IDs (default 60)
//   KVX_STRESS_SESSIONS  sessions per module ID instead of a time budget
//   KVX_STRESS_SEED      run only the session with this seed (add --gtest_filter for its module)
//   KVX_STRESS_HANG_SECONDS  a session running longer counts as a hang (default 60)
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "framework/processor/MpInterfaces.h"
#include "host/AudioFile.h"
#include "host/HostError.h"
#include "host/ModuleDescription.h"
#include "host/ProcessorHost.h"
#include "host/ProcessorInstance.h"
#include "tests/deliverables/EditorOnly.h"
#include "tests/support/TestNames.h"
#include "tests/support/TestNoise.h"
#include "tests/support/TestPaths.h"

namespace {

using kvhost::PinDescription;
using kvhost::ProcessorInstance;

// The module files whose modules are stressed. modules() takes every non-editor-only module
// described in them.
constexpr const char* kDeliverables[] = {"ADSR", "DspToolModules", "PipeFxModules", "RetriggerModeChooser",
                                         "SamplerModules"};
// Guard cells placed on each side of every bound audio buffer during sessions. The GuardCells test
// below uses 4 to keep its cell numbers short.
constexpr int32_t kGuardCells = 16;

// ---------------------------------------------------------------------------
// Settings from the environment.

double envNumber(const char* name, double fallback) {
    // Unset or empty variables fall back to the default.
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The whole text must parse as a non-negative number. For example, "1.5" gives 1.5, while
    // "60s", "abc" and "-1" all give the fallback.
    return end && *end == '\0' && value >= 0.0 ? value : fallback;
}

struct Settings {
    double seconds = envNumber("KVX_STRESS_SECONDS", 60.0);
    // Zero means "use the time budget". A fractional value is truncated, so "2.9" runs 2 sessions.
    long sessions = static_cast<long>(envNumber("KVX_STRESS_SESSIONS", 0.0));
    double hangSeconds = envNumber("KVX_STRESS_HANG_SECONDS", 60.0);
    bool oneSeed = false;
    uint64_t seed = 0;

    Settings() {
        if (const char* text = std::getenv("KVX_STRESS_SEED"); text && *text) {
            oneSeed = true;
            // Base 0 accepts decimal, the 0x-prefixed hex that the reproduce command prints, or
            // octal with a leading 0. Text that does not parse gives seed 0 but still selects
            // single-seed mode.
            seed = std::strtoull(text, nullptr, 0);
        }
    }
};

// The environment is read once, on the first call. Later changes to it are not seen.
const Settings& settings() {
    static const Settings s;
    return s;
}

// ---------------------------------------------------------------------------
// The random source of a session: SplitMix64, so that one 64-bit seed
// determines everything a session does.

struct Rng {
    // Each call to next() advances the state, so the same seed gives the same sequence of draws.
    uint64_t state;

    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Returns a value in 0 to n-1 by taking the remainder. n must not be zero.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    // Both ends are included: range(-2, 12) is -2 plus below(15), which gives -2 through 12.
    int32_t range(int32_t low, int32_t high) {
        return low + static_cast<int32_t>(below(static_cast<uint32_t>(high - low + 1)));
    }
    // chance(30) is true for the 30 outcomes 0 to 29 of below(100).
    bool chance(uint32_t percent) { return below(100) < percent; }
    // The top 53 bits scaled by 2^-53 give a double in [0, 1). It is never exactly 1.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    template <typename T, size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(N)];
    }
};

// ---------------------------------------------------------------------------
// What a failure or a crash reports: the session's seed, the module, the step
// and one command that reproduces it. Kept formatted at every step, so that a
// signal handler or a sanitizer's death callback can write it as it is.

struct Context {
    // Fixed-size buffers, so the signal handler, the sanitizer callback and the watchdog can write
    // them without allocating. Session::note overwrites text before each step.
    char text[1024] = "";
    char command[512] = "";
    // The watchdog thread measures hangs from this value. The sanitizer callback writes the
    // context only while it is nonzero.
    std::atomic<int64_t> sessionStart{0};  // steady-clock nanoseconds; 0: no session running
} g_context;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads the Linux /proc link to the running executable for the reproduce command. If that fails,
// it falls back to the name stress_tests.
std::string exePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("stress_tests") : path.string();
}

// Writes the context at most once per process. The exchange makes a second caller, such as abort()
// raised after a sanitizer report, return without printing it again. Output goes through write()
// on descriptor 2, without stdio, so it works inside a signal handler.
void writeContext(const char* why) {
    static std::atomic<bool> written{false};
    if (written.exchange(true)) return;
    const auto put = [](const char* s) { (void)!::write(2, s, std::strlen(s)); };
    put("\nstress: ");
    put(why);
    put(": ");
    put(g_context.text);
    put("\nstress: reproduce with: ");
    put(g_context.command);
    put("\n");
}

// After the context is written, the default action is restored and the signal raised again. The
// process then ends with the original signal, as it would have without the handler.
extern "C" void onFatalSignal(int signal) {
    writeContext(signal == SIGABRT ? "abort" : "fatal signal");
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void onSanitizerDeath() {
    if (g_context.sessionStart.load() != 0) writeContext("sanitizer error");
}
#endif

// Under UndefinedBehaviorSanitizer, checks that only warn (an out-of-range
// float conversion) stop the run too, through abort(), so that the context
// is printed.
extern "C" [[gnu::visibility("default"), gnu::used]] const char* __ubsan_default_options() {
    // UBSan reads these options at startup. abort_on_error routes even warning-only checks through
    // SIGABRT, where onFatalSignal prints the context.
    return "halt_on_error=1:abort_on_error=1:print_stacktrace=1";
}

// The watchdog: a session that runs longer than the hang limit is reported and aborted.
void startGuards() {
    // The static initialiser runs once per process, although every Stress test calls startGuards.
    // Under AddressSanitizer only SIGABRT is hooked here, and the sanitizer reports other crashes
    // through its death callback.
    static const bool started = [] {
        ::signal(SIGABRT, onFatalSignal);
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback(onSanitizerDeath);
#else
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(s, onFatalSignal);
#endif
        // The detached thread polls every 200 ms, so a hang is noticed up to 200 ms after the
        // limit. With the default of 60 s, the limit is 6e10 ns.
        std::thread([] {
            const auto limit = static_cast<int64_t>(settings().hangSeconds * 1e9);
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const int64_t start = g_context.sessionStart.load();
                if (start != 0 && nowNs() - start > limit) {
                    writeContext("hang (session ran past KVX_STRESS_HANG_SECONDS)");
                    // _Exit ends the process without running atexit handlers or static destructors
                    // while the hung session still holds its instances. Exit status 3 marks a
                    // hang.
                    std::_Exit(3);
                }
            }
        }).detach();
        return true;
    }();
    (void)started;
}

// ---------------------------------------------------------------------------
// Files the sample-file modules are pointed at: a small real WAV in a folder
// of its own, removed at the end.

struct StressFiles {
    // The folder name includes the process ID, so parallel runs do not share or remove each
    // other's files.
    std::filesystem::path folder;
    std::filesystem::path wav;
    std::vector<float> wavSamples;

    StressFiles() {
        folder = std::filesystem::temp_directory_path() / ("kvx-stress-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        wav = folder / "stress.wav";
        // A fixed seed makes every session see the same WAV contents. The same samples are also
        // offered as a blob in anyBlob.
        wavSamples = kvtest::lcgNoise(4410, 0x5EED, 0.8f);
        kvhost::writeWavFile(wav, 44100, {wavSamples});
    }
    // The error_code overload keeps cleanup from throwing during static destruction. The folder is
    // left behind when the process ends through _Exit or a fatal signal.
    ~StressFiles() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

const StressFiles& files() {
    static const StressFiles f;
    return f;
}

// ---------------------------------------------------------------------------
// Hostile values.

float specialFloat(Rng& rng) {
    // Signed zeros, NaNs of both signs, infinities, denormals, the float limits, values just past
    // the int32 and uint32 ranges (2^31 and 2^32, whose integer conversion overflows), and a few
    // ordinary values.
    static const float values[] = {0.0f,
                                   -0.0f,
                                   std::numeric_limits<float>::quiet_NaN(),
                                   -std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::denorm_min(),
                                   -std::numeric_limits<float>::denorm_min(),
                                   1e-40f,
                                   std::numeric_limits<float>::min(),
                                   std::numeric_limits<float>::max(),
                                   -std::numeric_limits<float>::max(),
                                   1e30f,
                                   -1e30f,
                                   2147483648.0f,
                                   -2147483648.0f,
                                   4294967296.0f,
                                   1.0f,
                                   -1.0f,
                                   0.5f,
                                   1e-7f};
    return rng.pick(values);
}

float anyFloat(Rng& rng) {
    // Four equally likely kinds. Case 2 is log-uniform: unit() = 0.5 gives 10^0 = 1, and the
    // exponent covers -6 up to just under 6. The default kind is uniform in [-10, 10).
    switch (rng.below(4)) {
        case 0:
            return specialFloat(rng);
        case 1:
            return std::bit_cast<float>(static_cast<uint32_t>(rng.next()));  // any bit pattern
        case 2:                                                              // magnitudes from 1e-6 to 1e6, either sign
            return static_cast<float>((rng.chance(50) ? 1.0 : -1.0) * std::pow(10.0, -6.0 + 12.0 * rng.unit()));
        default:
            return static_cast<float>(-10.0 + 20.0 * rng.unit());
    }
}

int32_t anyInt(Rng& rng) {
    // Boundary integers, including both int32 limits and their neighbours, where arithmetic on the
    // value overflows.
    static const int32_t values[] = {0,
                                     1,
                                     -1,
                                     2,
                                     3,
                                     4,
                                     5,
                                     7,
                                     8,
                                     16,
                                     100,
                                     -100,
                                     1 << 20,
                                     std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max(),
                                     std::numeric_limits<int32_t>::min() + 1,
                                     std::numeric_limits<int32_t>::max() - 1};
    switch (rng.below(3)) {
        case 0:
            return rng.pick(values);
        case 1:
            return static_cast<int32_t>(static_cast<uint32_t>(rng.next()));
        default:
            // Small values, including negatives, as counts, indices or enum positions are likely
            // to be.
            return rng.range(-2, 12);
    }
}

std::u16string randomUtf16(Rng& rng, size_t length) {
    std::u16string text(length, u'a');
    // Each code unit is drawn on its own, so a surrogate rarely lands next to its partner. Code
    // unit 0 can appear in the middle of the text.
    for (auto& c : text) {
        switch (rng.below(5)) {
            case 0:
                c = static_cast<char16_t>(rng.range(0xD800, 0xDFFF));  // surrogates, mostly unpaired
                break;
            case 1:
                c = static_cast<char16_t>(rng.below(0x10000));
                break;
            case 2:
                c = static_cast<char16_t>(rng.below(0x20));  // control characters and NUL
                break;
            default:
                c = static_cast<char16_t>(rng.range(0x20, 0x7E));
        }
    }
    return text;
}

std::u16string anyText(Rng& rng) {
    const auto& f = files();
    // Ten equally likely cases: the three default outcomes give short random text 30% of the time.
    // The bare name "stress.wav" can resolve only when run() added the stress folder to the
    // world's search folders.
    switch (rng.below(10)) {
        case 0:
            return u"";
        case 1:
            return u"stress.wav";  // found through the search folders
        case 2:
            return f.wav.u16string();
        case 3:
            return u"missing.wav";
        case 4:
            return (f.folder / "no-such-folder" / "missing.wav").u16string();
        case 5:
            return f.folder.u16string();  // a folder, not a file
        case 6:
            return randomUtf16(rng, rng.range(300, 5000));
        default:
            return randomUtf16(rng, rng.below(64));
    }
}

std::vector<uint8_t> floatBytes(const std::vector<float>& samples) {
    std::vector<uint8_t> bytes(samples.size() * sizeof(float));
    // memcpy is skipped for an empty vector, because data() may then be null. The bytes are the
    // floats' in-memory representation.
    if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> anyBlob(Rng& rng) {
    switch (rng.below(6)) {
        case 0:
            return {};
        case 1: {  // random bytes, any length
            std::vector<uint8_t> bytes(rng.range(1, 4096));
            for (auto& b : bytes) b = static_cast<uint8_t>(rng.next());
            return bytes;
        }
        case 2:  // the samples of the WAV file
            return floatBytes(files().wavSamples);
        case 3: {  // valid audio with a few hostile values
            // The length is at least 1, so below(samples.size()) never gets zero.
            std::vector<float> samples = kvtest::lcgNoise(rng.range(1, 2048), static_cast<uint32_t>(rng.next()));
            for (int k = rng.range(0, 3); k > 0; --k)
                samples[rng.below(static_cast<uint32_t>(samples.size()))] = specialFloat(rng);
            return floatBytes(samples);
        }
        case 4:
            return floatBytes({anyFloat(rng)});
        default:
            return floatBytes(kvtest::lcgNoise(rng.range(1, 1024), static_cast<uint32_t>(rng.next()), 1.0f));
    }
}

// An audio input signal: noise, a gate-like square or a slow ramp, with
// bursts of non-finite, denormal and huge values.
std::vector<float> anySignal(Rng& rng, int32_t blockSize) {
    // The signal may be shorter or longer than a block. With blockSize 64, its length is 1 to 192
    // samples.
    const auto length = static_cast<size_t>(rng.range(1, std::min(3 * blockSize, 16384)));
    std::vector<float> s(length);
    // Log-uniform amplitude, from 10^-3 up to just under 10.
    const float amplitude = static_cast<float>(std::pow(10.0, -3.0 + 4.0 * rng.unit()));
    switch (rng.below(3)) {
        case 0: {
            kvtest::Lcg lcg{static_cast<uint32_t>(rng.next())};
            for (auto& v : s) v = amplitude * lcg.signedUnit();
            break;
        }
        case 1: {
            float level = 0.0f;
            for (auto& v : s) {
                // At each sample there is a 2% chance of toggling between 0 and the amplitude,
                // which gives gate-like steps.
                if (rng.chance(2)) level = level == 0.0f ? amplitude : 0.0f;
                v = level;
            }
            break;
        }
        default:
            // A ramp from 0 up to amplitude × (length-1)/length.
            for (size_t i = 0; i < length; ++i) s[i] = amplitude * static_cast<float>(i) / static_cast<float>(length);
    }
    if (rng.chance(50)) {
        for (int burst = rng.range(1, 3); burst > 0; --burst) {
            const size_t at = rng.below(static_cast<uint32_t>(length));
            // Each burst is clipped at the end of the signal, because length - at is at least 1
            // and at + n never passes length.
            const size_t n = std::min<size_t>(rng.range(1, 64), length - at);
            const bool same = rng.chance(50);
            const float value = specialFloat(rng);
            for (size_t i = at; i < at + n; ++i) s[i] = same ? value : specialFloat(rng);
        }
    }
    return s;
}

// ---------------------------------------------------------------------------
// Modules and instances.

struct Module {
    std::string deliverable;
    std::string id;
    std::string name;  // test name
    // Points into the descriptions that kvtest::descriptions returned. nullptr marks an entry
    // whose file's descriptions could not be read.
    const kvhost::ModuleDescription* description;

    friend void PrintTo(const Module& m, std::ostream* os) { *os << m.deliverable << ".kvx \"" << m.id << "\""; }
};

// Uses the same editor-only filter as the pin description test. A file that fails to load adds one
// entry with a null description, which fails its test.
std::vector<Module> allModules() {
    std::vector<Module> all;
    for (const char* deliverable : kDeliverables) {
        try {
            for (const auto& d : kvtest::descriptions(deliverable))
                if (!kvtest::isEditorOnly(kvtest::moduleFile(deliverable).factory(), d))
                    all.push_back({deliverable, d.idUtf8, std::string(deliverable) + "_" + d.idUtf8, &d});
        } catch (const std::exception&) {
            all.push_back({deliverable, {}, std::string(deliverable) + "_descriptions", nullptr});
        }
    }
    return all;
}

// Built once and shared by the test parameters, by the per-module time budget and by the random
// partner modules in Session::run.
const std::vector<Module>& modules() {
    static const std::vector<Module> all = allModules();
    return all;
}

// Copies of the bound audio buffers taken right before processBlock and
// compared right after: an input comes back unchanged, an output keeps what
// lies past the block's sample count.
struct BufferCheck {
    // The span views the instance's bound buffer. copy has the same size and is refilled before
    // every processBlock.
    struct Watched {
        std::string name;
        std::span<float> buffer;
        bool output;
        std::vector<float> copy;
    };
    std::vector<Watched> buffers;
    // Set by the session before each renderBlock, so after() knows which output samples the block
    // was allowed to write.
    size_t count = 0;  // samples of the block being processed
    // Holds the first fault found. It is never cleared, so checkAll keeps reporting it after the
    // block in which it happened.
    std::string fault;

    void watch(std::string name, std::span<float> buffer, bool output) {
        buffers.push_back({std::move(name), buffer, output, std::vector<float>(buffer.size())});
    }
    // The hooks are static and take a void* context, to fit the instance's process-hook triple.
    static void before(void* context) {
        for (auto& b : static_cast<BufferCheck*>(context)->buffers)
            std::copy(b.buffer.begin(), b.buffer.end(), b.copy.begin());
    }
    static void after(void* context) {
        auto& self = *static_cast<BufferCheck*>(context);
        for (const auto& b : self.buffers) {
            // Outputs are compared from count onward: with 64 samples and count 5, samples 5 to 63
            // must be unchanged. Inputs are compared from 0. The loop stops as soon as a fault is
            // recorded.
            for (size_t k = b.output ? self.count : 0; k < b.buffer.size() && self.fault.empty(); ++k) {
                // Bits are compared rather than values, so an unchanged NaN passes, while -0.0
                // turning into 0.0 counts as a change.
                if (std::bit_cast<uint32_t>(b.buffer[k]) == std::bit_cast<uint32_t>(b.copy[k])) continue;
                self.fault =
                    b.output ? "audio output \"" + b.name + "\" written past the block's " +
                                   std::to_string(self.count) + " samples, at sample " + std::to_string(k)
                             : "audio input \"" + b.name + "\" changed by processBlock at sample " + std::to_string(k);
            }
        }
    }
};

// A slot without an instance has not been created yet or has been released. check is owned beside
// the instance because the instance's hooks hold a raw pointer to it.
struct Slot {
    const Module* module = nullptr;
    std::unique_ptr<ProcessorInstance> instance;
    std::unique_ptr<BufferCheck> check;
    float rate = 0.0f;
    int32_t blockSize = 0;
};

float anySampleRate(Rng& rng) {
    static const float usual[] = {44100.0f, 48000.0f, 96000.0f};
    static const float edges[] = {1.0f, 2.0f, 8000.0f, 11025.0f, 22050.0f, 88200.0f, 192000.0f, 384000.0f, 1e6f};
    const uint32_t r = rng.below(100);
    if (r < 60) return rng.pick(usual);
    if (r < 80) return rng.pick(edges);
    return static_cast<float>(std::exp(std::log(1e6) * rng.unit()));  // 1 Hz .. 1 MHz
}

// 15% tiny blocks (1 to 4 samples), 35% common sizes, 15% exactly 4096, and 35% uniform in 1 to
// 4096.
int32_t anyBlockSize(Rng& rng) {
    static const int32_t usual[] = {32, 64, 96, 128, 256, 512, 1024};
    const uint32_t r = rng.below(100);
    if (r < 15) return rng.range(1, 4);
    if (r < 50) return rng.pick(usual);
    if (r < 65) return 4096;
    return rng.range(1, 4096);
}

class Session {
public:
    // All randomness comes from rng_, seeded only by seed, so the same seed and module list replay
    // the same session.
    Session(uint64_t seed, const Module& primary) : seed_(seed), rng_{seed}, primary_(primary) {}

    // Runs the session; returns the first fault found, empty for none.
    std::string run();

private:
    void note(const char* what, const Slot* slot, int64_t value = 0);
    void create(Slot& slot, const Module& module);
    void scheduleEvents(Slot& slot, int32_t count);
    void scheduleOne(Slot& slot, const PinDescription& pin, int64_t at);
    std::string checkAll();

    uint64_t seed_;
    Rng rng_;
    const Module& primary_;
    // One world per session, shared by all its instances, with the search folders chosen in run().
    std::shared_ptr<kvhost::HostWorld> world_;
    std::vector<Slot> slots_;
    int64_t step_ = 0;
};

// Formats the step into g_context.text before it is carried out, so a crash during the step is
// reported with it. The instance number is the slot's position in slots_. The text is truncated at
// the buffer size.
void Session::note(const char* what, const Slot* slot, int64_t value) {
    if (slot && slot->module)
        std::snprintf(g_context.text, sizeof g_context.text,
                      "seed 0x%016llx, module \"%s\" of %s.kvx (instance %d at %g Hz, block size %d), step %lld: %s "
                      "%lld",
                      static_cast<unsigned long long>(seed_), slot->module->id.c_str(),
                      slot->module->deliverable.c_str(), static_cast<int>(slot - slots_.data()),
                      static_cast<double>(slot->rate), static_cast<int>(slot->blockSize), static_cast<long long>(step_),
                      what, static_cast<long long>(value));
    else
        std::snprintf(g_context.text, sizeof g_context.text, "seed 0x%016llx, module \"%s\", step %lld: %s",
                      static_cast<unsigned long long>(seed_), primary_.id.c_str(), static_cast<long long>(step_), what);
}

// The options are drawn from rng_ in a fixed order. Reordering or adding draws changes what every
// earlier seed reproduces.
void Session::create(Slot& slot, const Module& module) {
    slot.module = &module;
    kvhost::InstanceOptions options;
    options.sampleRate = anySampleRate(rng_);
    options.blockSize = anyBlockSize(rng_);
    options.world = world_;
    options.guardCells = kGuardCells;
    options.collectOutputs = false;
    options.processWhileAsleep = rng_.chance(25);
    options.legacyProcess = rng_.chance(20);
    options.reservedCalls = 256;
    if (rng_.chance(15)) {
        // Of the overrides, 90% are 0 to 9 and 10% are 10 to 64. instancePins is called only to
        // find out whether that many copies fit.
        options.repeatOverride = rng_.chance(90) ? rng_.range(0, 9) : rng_.range(10, 64);
        try {
            module.description->instancePins(options.repeatOverride);
        } catch (const kvhost::HostError&) {
            options.repeatOverride = -1;  // the copies would collide with other pins
        }
    }
    slot.rate = options.sampleRate;
    slot.blockSize = options.blockSize;
    // Noted before construction, so a crash while the module is created or prepared is reported as
    // this step.
    note("create and prepare", &slot);
    try {
        slot.instance = std::make_unique<ProcessorInstance>(kvtest::moduleFile(module.deliverable).factory(),
                                                            *module.description, options);
    } catch (const kvhost::HostError& e) {
        // Any other HostError, and this one when legacy driving was not requested, propagates out
        // of the session and is reported by the test.
        if (!options.legacyProcess || std::string(e.what()).find("no IMpPlugin side") == std::string::npos) throw;
        options.legacyProcess = false;  // the module has no legacy side: drive the current one
        slot.instance = std::make_unique<ProcessorInstance>(kvtest::moduleFile(module.deliverable).factory(),
                                                            *module.description, options);
    }
    auto& instance = *slot.instance;
    slot.check = std::make_unique<BufferCheck>();
    // Every audio pin's bound buffer is watched. Output pins are checked only past the block's
    // count.
    for (const auto& pin : instance.pins())
        if (pin.datatype == mp::DATATYPE_AUDIO)
            slot.check->watch(pin.name, instance.buffer(pin.id), pin.direction == mp::DIRECTION_OUT);
    // From here on, renderBlock calls before() and after() around each processBlock, with this
    // slot's BufferCheck as context.
    instance.setProcessHooks({BufferCheck::before, BufferCheck::after, slot.check.get()});
    instance.host().setRecording(rng_.chance(50));
    // Values for the first block, travelling in its initial values.
    for (const auto& pin : instance.pins())
        if (pin.direction == mp::DIRECTION_IN && rng_.chance(30)) scheduleOne(slot, pin, 0);
}

// The values follow the pin's datatype. Pins of other datatypes, such as MIDI, get no event.
void Session::scheduleOne(Slot& slot, const PinDescription& pin, int64_t at) {
    auto& instance = *slot.instance;
    switch (pin.datatype) {
        case mp::DATATYPE_FLOAT:
            instance.setFloat(pin.id, anyFloat(rng_), at);
            break;
        case mp::DATATYPE_INT:
        case mp::DATATYPE_ENUM:
            instance.setInt(pin.id, anyInt(rng_), at);
            break;
        case mp::DATATYPE_BOOL:
            if (rng_.chance(70)) {
                instance.setBool(pin.id, rng_.chance(50), at);
            } else {  // any byte: hosts send 0xFF, 2, ... for true
                // A raw byte other than 0 and 1 tests how the module reads a bool.
                const uint8_t byte = static_cast<uint8_t>(rng_.next());
                instance.setRaw(pin.id, std::span<const uint8_t>(&byte, 1), at);
            }
            break;
        case mp::DATATYPE_TEXT:
            if (slot.module->id == "QX_WavSampleSaverDSP") {
                // The saver writes under any name it gets: keep its files in the stress folder.
                std::u16string leaf = anyText(rng_).substr(0, 16);
                std::replace(leaf.begin(), leaf.end(), u'/', u'_');
                instance.setText(pin.id, (files().folder / "saved-").u16string() + leaf, at);
                break;
            }
            instance.setText(pin.id, anyText(rng_), at);
            break;
        case mp::DATATYPE_BLOB:
            instance.setBlob(pin.id, anyBlob(rng_), at);
            break;
        case mp::DATATYPE_AUDIO:
            // 45% a constant level (half of them from the special-value table), otherwise a signal
            // sized from the instance's current block size.
            if (rng_.chance(45))
                instance.setAudioConstant(pin.id, rng_.chance(50) ? specialFloat(rng_) : anyFloat(rng_), at);
            else
                instance.setAudioSignal(pin.id, anySignal(rng_, instance.host().blockSize()), at);
            break;
        default:
            break;  // MIDI: not driven
    }
}

void Session::scheduleEvents(Slot& slot, int32_t count) {
    auto& instance = *slot.instance;
    std::vector<const PinDescription*> inputs;
    for (const auto& pin : instance.pins())
        if (pin.direction == mp::DIRECTION_IN) inputs.push_back(&pin);
    if (inputs.empty()) return;
    const uint32_t r = rng_.below(100);
    // 40% of blocks get no events, 45% get 1 to 3, and 15% get 4 to 16.
    const int n = r < 40 ? 0 : r < 85 ? rng_.range(1, 3) : rng_.range(4, 16);
    const int64_t start = instance.samplePosition();
    int64_t previous = start;
    for (int i = 0; i < n; ++i) {
        int64_t at;
        const uint32_t when = rng_.below(100);
        // Time choices: 25% block start, 20% last sample, 15% the previous event's time (the block
        // start for the first event), 30% anywhere in the block, 10% after the block. For example,
        // start 1000, count 64 and block size 64 give 1064 to 1255.
        if (when < 25)
            at = start;
        else if (when < 45)
            at = start + count - 1;  // the last sample of the block
        else if (when < 60)
            at = previous;  // several events at one time
        else if (when < 90)
            at = start + rng_.below(static_cast<uint32_t>(count));
        else
            at = start + count + rng_.below(3u * static_cast<uint32_t>(instance.host().blockSize()));
        previous = at;
        scheduleOne(slot, *inputs[rng_.below(static_cast<uint32_t>(inputs.size()))], at);
    }
}

// Checks every live instance, not only the one just rendered or released, and returns the first
// guard fault or buffer fault, prefixed with its module ID.
std::string Session::checkAll() {
    for (auto& slot : slots_) {
        if (!slot.instance) continue;
        const auto faults = slot.instance->guardFaults();
        if (!faults.empty()) return "module \"" + slot.module->id + "\": " + faults.front();
        if (!slot.check->fault.empty()) return "module \"" + slot.module->id + "\": " + slot.check->fault;
    }
    return {};
}

std::string Session::run() {
    const auto& all = modules();
    world_ = std::make_shared<kvhost::HostWorld>();
    const auto& f = files();
    // Two bits pick the search folders. 0 adds none; 1 and 3 add the missing folder and then the
    // real one; 2 adds only the real one.
    const uint32_t folders = rng_.below(4);
    if (folders & 1) world_->addSearchFolder(f.folder / "no-such-folder");
    if (folders != 0) world_->addSearchFolder(f.folder);

    // 1 to 4 slots. Slot 0 always holds the primary module.
    slots_.resize(rng_.range(1, 4));
    std::vector<const Module*> kinds(slots_.size(), &primary_);
    for (size_t i = 1; i < kinds.size(); ++i)
        if (rng_.chance(50)) kinds[i] = &all[rng_.below(static_cast<uint32_t>(all.size()))];
    for (size_t i = 1; i < kinds.size(); ++i)
        if (!kinds[i]->description) kinds[i] = &primary_;

    // The session ends after 8 to 400 steps, or once 2^12 to 2^18 samples (4096 to 262144) have
    // been rendered, whichever comes first.
    const int64_t maxSteps = rng_.range(8, 400);
    int64_t samplesLeft = int64_t{1} << rng_.range(12, 18);
    // A fault ends the session, reported with the step that found it.
    const auto failed = [](const std::string& fault) { return std::string(g_context.text) + ": " + fault; };
    create(slots_[0], primary_);
    for (step_ = 1; step_ <= maxSteps && samplesLeft > 0; ++step_) {
        const size_t k = rng_.below(static_cast<uint32_t>(slots_.size()));
        Slot& slot = slots_[k];
        const uint32_t action = rng_.below(100);
        // An empty slot is created on half of the steps that pick it. The other half does nothing.
        if (!slot.instance) {
            if (action < 50) create(slot, *kinds[k]);
            continue;
        }
        // 3% of steps release a live instance. The instance is reset before its BufferCheck,
        // because its hooks point at that check.
        if (action < 3) {
            note("release", &slot);
            slot.instance.reset();
            slot.check.reset();
            if (auto fault = checkAll(); !fault.empty()) return failed(fault);
            continue;
        }
        auto& instance = *slot.instance;
        const int32_t blockSize = instance.host().blockSize();
        const uint32_t kind = rng_.below(100);
        // 45% full blocks, 10% single samples, and 45% uniform in 1 to blockSize.
        const int32_t count = kind < 45 ? blockSize : kind < 55 ? 1 : rng_.range(1, blockSize);
        // Noted separately from the render, so a crash while events are scheduled is told apart
        // from a crash inside the block.
        note("events for a block", &slot, count);
        scheduleEvents(slot, count);
        note("render a block of", &slot, count);
        // Must be set before renderBlock: after() reads it to decide where output writes may stop.
        slot.check->count = static_cast<size_t>(count);
        instance.renderBlock(count);
        samplesLeft -= count;
        if (auto fault = checkAll(); !fault.empty()) return failed(fault);
    }
    // Released in random order.
    for (;;) {
        std::vector<size_t> alive;
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].instance) alive.push_back(i);
        if (alive.empty()) return {};
        Slot& slot = slots_[alive[rng_.below(static_cast<uint32_t>(alive.size()))]];
        note("release at the end", &slot);
        slot.instance.reset();
        slot.check.reset();
        if (auto fault = checkAll(); !fault.empty()) return failed(fault);
    }
}

// ---------------------------------------------------------------------------

class Stress : public testing::TestWithParam<Module> {};

TEST_P(Stress, Sessions) {
    const Module& module = GetParam();
    ASSERT_NE(nullptr, module.description) << "the descriptions of " << module.deliverable << ".kvx cannot be read";
    try {
        // A probe with default options is built first. If the file lacks the module, the test is
        // skipped. Any other construction error fails the test before a session starts. The probe
        // is destroyed at the end of the try block.
        ProcessorInstance probe(kvtest::moduleFile(module.deliverable).factory(), *module.description);
    } catch (const kvhost::HostError& e) {
        if (std::string(e.what()).find("is not in this module file") != std::string::npos)
            GTEST_SKIP() << module.deliverable << ".kvx does not create \"" << module.id << "\" (yet)";
        FAIL() << e.what();
    }
    startGuards();

    const auto& s = settings();
    const std::string testName = std::string(testing::UnitTest::GetInstance()->current_test_suite()->name()) + "." +
                                 testing::UnitTest::GetInstance()->current_test_info()->name();
    // The time budget is split evenly over every entry, including load-error entries. For example,
    // 60 s over 120 entries gives 0.5 s each.
    const double budget = s.seconds / static_cast<double>(modules().size());
    // The seeds of this run: from the random device and the clock, apart for each module.
    Rng seeds{s.oneSeed ? s.seed
                        : static_cast<uint64_t>(std::random_device{}()) << 32 ^ static_cast<uint64_t>(nowNs()) ^
                              std::hash<std::string>{}(module.name)};
    const int64_t begin = nowNs();
    long sessions = 0;
    for (;; ++sessions) {
        // Stop after one session in single-seed mode, after the requested count, or once the
        // budget has run out. At least one session always runs.
        if (s.oneSeed        ? sessions == 1
            : s.sessions > 0 ? sessions == s.sessions
                             : sessions > 0 && static_cast<double>(nowNs() - begin) * 1e-9 >= budget)
            break;
        const uint64_t seed = s.oneSeed ? s.seed : seeds.next();
        // Formatted before the session starts, so the handlers and the watchdog can print it as it
        // stands.
        std::snprintf(g_context.command, sizeof g_context.command, "KVX_STRESS_SEED=0x%016llx %s --gtest_filter=%s",
                      static_cast<unsigned long long>(seed), exePath().c_str(), testName.c_str());
        Session session(seed, module);
        // The watchdog and the sanitizer callback act only between this store and the reset to 0
        // below.
        g_context.sessionStart.store(nowNs());
        std::string fault;
        try {
            fault = session.run();
        } catch (const std::exception& e) {
            fault = std::string(g_context.text) + ": exception: " + e.what();
        }
        g_context.sessionStart.store(0);
        if (!fault.empty()) {
            // The first failing session ends the test. The seed in the command replays exactly
            // that session.
            ADD_FAILURE() << fault << "\nreproduce with: " << g_context.command;
            return;
        }
    }
    std::printf("stress: %s: %ld sessions, nothing found\n", module.name.c_str(), sessions);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, Stress, testing::ValuesIn(modules()), kvtest::NameMember{});

// The guard cells themselves: a write just outside a bound buffer is reported
// with its pin and side; intact cells report nothing.
TEST(GuardCells, ReportWritesJustOutsideABuffer) {
    const auto& d = *kvhost::findModule(kvtest::descriptions("DspToolModules"), u"DC_Blocker");
    kvhost::InstanceOptions options;
    options.guardCells = 4;
    options.blockSize = 8;
    ProcessorInstance instance(kvtest::moduleFile("DspToolModules").factory(), d, options);
    instance.renderBlock();
    // An unwritten guard gives no faults. This makes sure the faults below come only from the
    // writes that follow.
    EXPECT_EQ(std::vector<std::string>{}, instance.guardFaults());

    const int32_t in = instance.pinIndex("In"), out = instance.pinIndex("Out");
    // Index -1 is the last of In's 4 leading guard cells, hence "cells 3..3 of 4".
    instance.buffer(in).data()[-1] = 0.0f;
    // With block size 8, indices 8 and 11 are the first and last trailing cells of Out. The fault
    // is reported as the span from the first to the last changed cell, 0..3.
    instance.buffer(out).data()[8] = 1.0f;
    instance.buffer(out).data()[11] = 1.0f;
    EXPECT_EQ((std::vector<std::string>{"guard before pin \"In\" overwritten at cells 3..3 of 4",
                                        "guard after pin \"Out\" overwritten at cells 0..3 of 4"}),
              instance.guardFaults());
}

// The buffer check: an input sample changed during processBlock, or an
// output sample past the block's count, is named; anything else is not.
TEST(BufferCheck, NamesAChangedInputAndAnOutputWrittenPastTheBlock) {
    // The input is filled with -0.0, so writing 0.0 is a change under the bit comparison even
    // though the two compare equal as floats. The vectors persist between runs, and before() takes
    // a fresh copy each time.
    std::vector<float> in(8, -0.0f), out(8, 0.25f);
    const auto run = [&](size_t count, auto&& module) {
        BufferCheck check;
        check.watch("In", in, false);
        check.watch("Out", out, true);
        check.count = count;
        BufferCheck::before(&check);
        module();
        BufferCheck::after(&check);
        return check.fault;
    };
    // Writing exactly the block's 5 output samples is allowed.
    EXPECT_EQ("", run(5, [&] { std::fill_n(out.begin(), 5, 1.0f); }));
    EXPECT_EQ("audio input \"In\" changed by processBlock at sample 3", run(8, [&] { in[3] = 0.0f; }));
    // A sixth sample written with count 5 is reported at index 5, the first sample past the block.
    EXPECT_EQ("audio output \"Out\" written past the block's 5 samples, at sample 5",
              run(5, [&] { std::fill_n(out.begin(), 6, 1.0f); }));
}

}  // namespace
