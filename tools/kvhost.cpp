// kvhost: loads a module file, creates a module, drives its pins and renders
// its audio outputs to WAV files.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/AudioStream.h"
#include "host/FatalSignal.h"
#include "host/HostError.h"
#include "host/LocateFile.h"
#include "host/Utf.h"
#include "tools/Commands.h"

using namespace kvhost;
using namespace kvhost::cli;

namespace {

// What the command line asks for, filled in by the parser.
struct Request {
    fs::path infoFile;
    // Defaults to the folder compiled in as KVHOST_DESCRIPTIONS_DIR; --descriptions replaces it
    // only with a value that passes existingFolder, so an empty or missing folder is refused at
    // parse time.
    fs::path infoDescriptions = KVHOST_DESCRIPTIONS_DIR;
    RenderSettings settings;
    // The length, rate, block, repeat and --png-every values are collected here rather than in
    // settings, and readRenderNumbers turns them into settings only when render runs, so info and
    // demo never read them.
    RenderNumberTexts numbers;
    fs::path demoKvx = fs::path(KVHOST_KVX_DIR) / "ADSR.kvx";
    std::string demoOut = "adsr-demo.wav";
    // Each pointer is set by addInfo, addRender or addDemo; run tests *info, *render and *demo to
    // learn which subcommand the parser chose, so all three must be added before run is called.
    CLI::App* info = nullptr;
    CLI::App* render = nullptr;
    CLI::App* demo = nullptr;
};

// Help footer of the render subcommand, printed with VALUE_RULES after it.
const char* const RENDER_NOTES =
    "Pins are named as in the module description or given by index; a repeated pin's copies as NAME[0], NAME[1], "
    "... (\"kvhost info FILE\" lists them).\n\n"
    "Editor pins (the module's editor part: colours, ranges, ...) are set with --set and --in too: written gui:NAME "
    "(or gui:INDEX), or by a plain NAME that no processor pin has; a plain name both parts have means the processor "
    "pin. An editor pin takes a start value, without @SAMPLE: the whole text after = is the value.\n\n"
    "A module with an editor part only (no audio) gets --set and --in as the start values of its editor pins, sent "
    "in pin order without @SAMPLE; --out writes a blob pin's final value.\n\n"
    "Length: --seconds or --samples; without them, the length of the longest file streamed into an audio input "
    "with --in and one block after it, in which its stream stops (so a module that acts when its input ends, "
    "such as a recorder in streaming mode, sees it end); with none, 1 s.\n\n"
    "Rate: read as written, and the WAV headers get it exactly (whole Hz; other rates are rounded, with a note). "
    "The module is told the rate as a 32-bit float: a rate a float cannot hold (whole rates above 16777216 Hz "
    "that are not a multiple of a power of two) runs the module at the nearest float, with a note saying which.\n\n"
    "While rendering, every output file (--out, --png) is written as a hidden temporary file .kvhost-PID-N.tmp in "
    "the output's own folder and renamed over the output only when all are complete, and held locked while it "
    "exists. Ctrl-C, SIGTERM, SIGHUP, SIGQUIT and every other signal that ends a program remove them (and kvhost "
    "ends with one line naming the signal, and the module file when the module crashed); a run that "
    "was killed outright leaves them, and the next kvhost run that writes into that folder removes those whose "
    "lock is free (in any container or on any machine sharing the folder, a live run's file stays locked), and "
    "only those it marked as its own when it made them: a file that merely has such a name stays. Under "
    "a file-size limit (ulimit -f) a write past it fails with the reason. No output may replace a file the run "
    "reads: the module file, its description, an --in file, a file of the skin folder or a file a module had "
    "kvhost locate; no output takes a name of the form .kvhost-N-N.tmp or .samplefile-N-N.tmp (with or without a "
    "further extension). A run that fails replaces no output. A sample saver writes the file its FileName names "
    "itself, which kvhost does not see.\n\n";

// Refuses an empty value, which would otherwise read as the option left out.
CLI::Validator notEmpty(const std::string& expected) {
    // A CLI11 validator accepts when it returns an empty string; any other string is the error
    // message, so `--rate=` fails with "the value is empty; give a number of Hz".
    return CLI::Validator(
        [expected](std::string& value) {
            return value.empty() ? "the value is empty; give " + expected : std::string();
        },
        "", "not empty");
}

// A folder that is there.
CLI::Validator existingFolder() {
    return CLI::Validator(
        [](std::string& value) {
            if (value.empty()) return std::string("the value is empty; give a folder");
            // The error_code overload does not throw: a missing path gives not_found, and any
            // other failure, such as a denied lookup, gives a type that is not directory and is
            // reported as "is not a folder".
            std::error_code ec;
            const auto status = fs::status(value, ec);
            if (status.type() == fs::file_type::not_found) return "no such folder " + displayName(value);
            if (status.type() != fs::file_type::directory) return displayName(value) + " is not a folder";
            return std::string();
        },
        "", "existing folder");
}

void addInfo(CLI::App& app, Request& r) {
    r.info = app.add_subcommand("info", "Show a module file's build info and the modules its description lists");
    // A required positional, so `kvhost info` without a file is a parse error.
    r.info->add_option("file", r.infoFile, "Module file (.kvx)")->required();
    r.info->add_option("--descriptions", r.infoDescriptions, "Folder of module descriptions (<stem>.xml)")
        ->check(existingFolder());
}

void addRenderOptions(CLI::App& render, Request& r) {
    RenderSettings& s = r.settings;
    // Positionals are filled in the order they are added, so the command reads `render FILE
    // MODULE`, and both are required.
    render.add_option("file", s.kvx, "Module file (.kvx)")->required();
    render.add_option("module", s.moduleId, "Module ID, e.g. \"KV ADSR4\"")->required();
    render.add_option("--rate", r.numbers.rate, "Sample rate in Hz, at least 1 (default 48000)")
        ->type_name("HZ")
        ->check(notEmpty("a number of Hz"));
    render.add_option("--block", r.numbers.block, "Block size in samples, 1 to 65536 (default 64)")
        ->type_name("N")
        ->check(notEmpty("a whole number of samples"));
    auto* seconds =
        render
            .add_option("--seconds", r.numbers.seconds,
                        "Length in seconds, 0 or more (default: the longest --in audio file and one block, else 1); "
                        "at most " +
                            std::to_string(MAX_RENDER_SAMPLES) + " samples")
            ->type_name("SECONDS")
            ->check(notEmpty("a number of seconds"));
    auto* samples =
        render
            .add_option("--samples", r.numbers.samples, "Length in samples, 0 to " + std::to_string(MAX_RENDER_SAMPLES))
            ->type_name("N")
            ->check(notEmpty("a whole number of samples"));
    // Giving both --seconds and --samples is a parse error; with neither, the length rule in
    // RENDER_NOTES applies.
    seconds->excludes(samples);
    // Every repeatable option here gathers one entry per occurrence, kept in command-line order.
    render.add_option("--set", s.sets,
                      "PIN=VALUE[@SAMPLE]: an input value (audio inputs: a constant) from a sample on; gui:PIN=VALUE "
                      "an editor pin's start value; repeatable");
    render.add_option("--in", s.inputs,
                      "PIN=FILE: feed an audio input from a WAV or AIFF file, or load its samples into a blob "
                      "input (also an editor pin, gui:PIN); repeatable");
    render.add_option("--out", s.outputs,
                      "PIN=FILE.wav: write an audio output as 32-bit float WAV, or the last blob a blob output sent "
                      "(read as 32-bit floats, a sample blob) as a mono float WAV at --rate; repeatable");
    render
        .add_option("--repeat", r.numbers.repeat,
                    "Number of copies of every repeatable pin, 0 to " + std::to_string(MAX_PIN_REPEAT))
        ->type_name("N")
        ->check(notEmpty("a whole number of copies"));
    render.add_option("--search", s.searchDirs, "Folder searched for file names the module asks for; repeatable")
        ->check(notEmpty("a folder"));
    render.add_option("--descriptions", s.descriptions, "Folder of module descriptions (<stem>.xml)");
}

void addPictureOptions(CLI::App& render, Request& r) {
    RenderSettings& s = r.settings;
    render.add_option("--png", s.png, "Draw the module's editor view into a PNG file after rendering")
        ->check(notEmpty("a file name"));
    render.add_option("--overlay", s.overlay,
                      "With --png, an editor-only module of the same file drawn over an editor-only module's view "
                      "(e.g. WavMarker over WavDisp)");
    render.add_option("--overlay-set", s.overlaySets, "PIN=VALUE: a start value of the overlay's pin; repeatable");
    render.add_option("--link", s.links,
                      "FROM=TO: the module's editor pin FROM feeds the overlay's pin TO, as a host patch joins "
                      "them; repeatable");
    // capture_default_str makes --help show the value already in s.skin, so the default shown
    // follows whatever RenderSettings starts with.
    render
        .add_option("--skin", s.skin,
                    "Folder of skin resources the editor part reads: global.txt (style sheet) and bitmap "
                    "descriptions NAME.txt")
        ->capture_default_str();
    render
        .add_option("--png-size", s.pngSize,
                    "Size of the editor view, WIDTHxHEIGHT: each 1 to 32767, at most 16777216 pixels in all")
        ->capture_default_str();
    render
        .add_option(
            "--png-every", r.numbers.pngEvery,
            "Also draw the view every SECONDS while rendering, as a screen repaints it, so traces that "
            "fade or scroll build up; the last drawing is written. At least 1 ms and one block; a large view is "
            "drawn less often, at most " +
                std::to_string(MAX_DRAWN_PIXELS_PER_SECOND) + " pixels per second of audio")
        ->type_name("SECONDS")
        ->check(notEmpty("a number of seconds"));
}

void addRender(CLI::App& app, Request& r) {
    r.render = app.add_subcommand("render", "Render a module's audio outputs");
    addRenderOptions(*r.render, r);
    addPictureOptions(*r.render, r);
    // The notes come first, then the shared value rules, in one footer.
    r.render->footer(std::string(RENDER_NOTES) + VALUE_RULES);
}

void addDemo(CLI::App& app, Request& r) {
    r.demo = app.add_subcommand("demo", "Render an ADSR envelope (gate on, then off) to adsr-demo.wav");
    // Unless overridden, the demo reads ADSR.kvx from the compiled-in module folder and writes
    // adsr-demo.wav in the working folder; --help shows both defaults.
    r.demo->add_option("--kvx", r.demoKvx, "The ADSR module file")->capture_default_str();
    r.demo->add_option("--out", r.demoOut, "Output WAV file")->capture_default_str();
}

// A message as one line: control characters (a newline in a file name),
// other characters a terminal acts on and bytes that are not UTF-8 escaped.
std::string oneLine(const std::string& text) { return terminalText(text); }

// A name a module asked for whose path does not fit its buffer: the module
// gets no name and loads nothing, so say why.
void noteUnfitPath(std::u16string_view name, std::u16string_view path, int32_t maxChars) {
    // The size is counted in UTF-16 code units, since path is a u16string_view; a maxChars of 260
    // is reported as a buffer of 259, one less than maxChars.
    std::fprintf(stderr,
                 "kvhost: warning: the module asked for %s; its path is %zu characters, more than the %d its buffer "
                 "holds, so nothing is loaded\n",
                 displayName(kvhost::utf16ToUtf8(name)).c_str(), path.size(), maxChars - 1);
}

// Returns 1 so a caller can both print the message and give the exit status in one statement.
int fail(const char* what) {
    std::fprintf(stderr, "kvhost: error: %s\n", oneLine(what).c_str());
    return 1;
}

// require_subcommand(1) lets exactly one branch match; each branch names its module file before
// any loading, so a fatal signal during the command can name it.
int run(Request& r) {
    try {
        // A signal that ends the run names the module file it runs.
        if (*r.info) {
            setFatalSignalModuleFile(r.infoFile.string());
            return runInfo(r.infoFile, r.infoDescriptions);
        }
        if (*r.render) {
            setFatalSignalModuleFile(r.settings.kvx.string());
            // Inside the try, so a value that cannot be read becomes a one-line error with status
            // 1 rather than an uncaught exception.
            readRenderNumbers(r.numbers, r.settings);
            return runRender(r.settings);
        }
        if (*r.demo) {
            setFatalSignalModuleFile(r.demoKvx.string());
            return runDemo(r.demoKvx, r.demoOut);
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // Reached only when no subcommand was recorded as parsed.
    return 1;
}

// Whatever a command printed must have reached standard output.
int checkedExit(int status) {
    // Output held in the stdout buffer is written only here, so a closed pipe or full disk shows
    // up now even though every earlier printf seemed to succeed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // Saved before fprintf, which may change errno.
        const int error = errno;
        std::fprintf(stderr, "kvhost: error: cannot write standard output (%s)\n",
                     error ? std::strerror(error) : "write error");
        // A failed write turns a success (0) into 1; a command that already failed keeps its own
        // status.
        return status == 0 ? 1 : status;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Installed first, before any command can create a temporary output file.
    removeTemporaryFilesOnSignals();
    // From here on, a module path too long for its buffer is reported through noteUnfitPath rather
    // than skipped silently.
    setUnfitPathListener(noteUnfitPath);
    CLI::App app{"kvhost: loads a .kvx module file, drives one of its modules and renders its audio outputs."};
    // Exactly one subcommand: none, or two such as `info render`, is a parse error with status 2.
    app.require_subcommand(1);
    app.footer(
        "Examples:\n"
        "  kvhost info build/kvx/ADSR.kvx\n"
        "  kvhost render build/kvx/ADSR.kvx \"KV ADSR4\" --seconds 2 --set Gate=true --set Trigger=true \\\n"
        "         --set Gate=false@48000 --out EnvelopeOut=env.wav\n"
        "  kvhost demo\n"
        "Run \"kvhost COMMAND --help\" for a command's options.");
    Request request;
    addInfo(app, request);
    addRender(app, request);
    addDemo(app, request);

    // Name a mistyped command (the parser would only say a command is required).
    if (argc > 1 && argv[1][0] != '-') {
        const std::string command = argv[1];
        if (command != "info" && command != "render" && command != "demo") {
            std::fprintf(stderr, "kvhost: error: unknown command \"%s\" (commands: info, render, demo; see --help)\n",
                         oneLine(command).c_str());
            // Status 2 like other parse errors, so a caller cannot tell a mistyped command from a
            // bad option by the status.
            return 2;
        }
    }
    try {
        // Parsing fills request through the bound option pointers; nothing runs until it succeeds.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help
        // CLI11 signals --help by throwing Success; app.exit prints the help and returns 0, and
        // checkedExit still makes sure the help reached stdout.
        return checkedExit(app.exit(e));
    } catch (const CLI::ParseError& e) {
        // One line, like every other failure.
        std::fprintf(stderr, "kvhost: error: %s (see --help)\n", oneLine(e.what()).c_str());
        // Usage errors exit with 2, unlike failures while running, which exit with 1.
        return 2;
    }
    // The command's status is kept unless flushing standard output fails.
    return checkedExit(run(request));
}
