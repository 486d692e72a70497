// kvhost: loads a module file, creates a module, drives its pins and renders
// its audio outputs to WAV files.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "host/HostError.h"
#include "tools/Commands.h"

using namespace kvhost;
using namespace kvhost::cli;

int main(int argc, char** argv) {
    CLI::App app{"kvhost: loads a .kvx module file, drives one of its modules and renders its audio outputs."};
    app.require_subcommand(1);
    app.footer(
        "Examples:\n"
        "  kvhost info build/kvx/ADSR.kvx\n"
        "  kvhost render build/kvx/ADSR.kvx \"KV ADSR4\" --seconds 2 --set Gate=true --set Trigger=true \\\n"
        "         --set Gate=false@48000 --out EnvelopeOut=env.wav\n"
        "  kvhost demo\n"
        "Run \"kvhost COMMAND --help\" for a command's options.");

    fs::path infoFile;
    fs::path infoDescriptions = KVHOST_DESCRIPTIONS_DIR;
    auto* info = app.add_subcommand("info", "Show a module file's build info and the modules its description lists");
    info->add_option("file", infoFile, "Module file (.kvx)")->required();
    info->add_option("--descriptions", infoDescriptions, "Folder of module descriptions (<stem>.xml)");

    RenderSettings settings;
    auto* render = app.add_subcommand("render", "Render a module's audio outputs");
    render->add_option("file", settings.kvx, "Module file (.kvx)")->required();
    render->add_option("module", settings.moduleId, "Module ID, e.g. \"KV ADSR4\"")->required();
    render->add_option("--rate", settings.rate, "Sample rate in Hz")->capture_default_str();
    RenderNumberTexts numbers;
    render->add_option("--block", numbers.block, "Block size in samples, 1 to 65536 (default 64)")->type_name("N");
    auto* seconds = render
                        ->add_option("--seconds", numbers.seconds,
                                     "Length in seconds, 0 or more (default 1); at most " +
                                         std::to_string(MAX_RENDER_SAMPLES) + " samples")
                        ->type_name("SECONDS");
    auto* samples =
        render
            ->add_option("--samples", numbers.samples, "Length in samples, 0 to " + std::to_string(MAX_RENDER_SAMPLES))
            ->type_name("N");
    seconds->excludes(samples);
    render->add_option("--set", settings.sets,
                       "PIN=VALUE[@SAMPLE]: an input value (audio inputs: a constant) from a sample on; repeatable");
    render->add_option("--in", settings.inputs,
                       "PIN=FILE: feed an audio input from a WAV or AIFF file, or load its samples into a blob "
                       "input; repeatable");
    render->add_option("--out", settings.outputs,
                       "PIN=FILE.wav: write an audio output as 32-bit float WAV, or the last blob a blob output sent "
                       "(read as 32-bit floats, a sample blob) as a mono float WAV at --rate; repeatable");
    render
        ->add_option("--repeat", numbers.repeat,
                     "Number of copies of every repeatable pin, 0 to " + std::to_string(MAX_PIN_REPEAT))
        ->type_name("N");
    render->add_option("--search", settings.searchDirs,
                       "Folder searched for file names the module asks for; repeatable");
    render->add_option("--descriptions", settings.descriptions, "Folder of module descriptions (<stem>.xml)");
    render->add_option("--png", settings.png, "Draw the module's editor view into a PNG file after rendering");
    render->add_option("--overlay", settings.overlay,
                       "With --png, an editor-only module of the same file drawn over an editor-only module's view "
                       "(e.g. WavMarker over WavDisp)");
    render->add_option("--overlay-set", settings.overlaySets,
                       "PIN=VALUE: a start value of the overlay's pin; repeatable");
    render->add_option("--link", settings.links,
                       "FROM=TO: the module's editor pin FROM feeds the overlay's pin TO, as a host patch joins "
                       "them; repeatable");
    render
        ->add_option("--skin", settings.skin,
                     "Folder of skin resources the editor part reads: global.txt (style sheet) and bitmap "
                     "descriptions NAME.txt")
        ->capture_default_str();
    render
        ->add_option("--png-size", settings.pngSize,
                     "Size of the editor view, WIDTHxHEIGHT: each 1 to 32767, at most 16777216 pixels in all")
        ->capture_default_str();
    render
        ->add_option("--png-every", numbers.pngEvery,
                     "Also draw the view every SECONDS while rendering, as a screen repaints it, so traces that "
                     "fade or scroll build up; the last drawing is written")
        ->type_name("SECONDS");
    render->footer(std::string("Pins are named as in the module description or given by index; a repeated pin's "
                               "copies as NAME[0], NAME[1], ... (\"kvhost info FILE\" lists them).\n\n"
                               "A module with an editor part only (no audio) gets --set and --in as the start values "
                               "of its editor pins, sent in pin order without @SAMPLE; --out writes a blob pin's "
                               "final value.\n\n") +
                   VALUE_RULES);

    fs::path demoKvx = fs::path(KVHOST_KVX_DIR) / "ADSR.kvx";
    std::string demoOut = "adsr-demo.wav";
    auto* demo = app.add_subcommand("demo", "Render an ADSR envelope (gate on, then off) to adsr-demo.wav");
    demo->add_option("--kvx", demoKvx, "The ADSR module file")->capture_default_str();
    demo->add_option("--out", demoOut, "Output WAV file")->capture_default_str();

    // Name a mistyped command (the parser would only say a command is required).
    if (argc > 1 && argv[1][0] != '-') {
        const std::string command = argv[1];
        if (command != "info" && command != "render" && command != "demo") {
            std::fprintf(stderr, "kvhost: error: unknown command \"%s\" (commands: info, render, demo; see --help)\n",
                         command.c_str());
            return 2;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line, like every other failure.
        std::fprintf(stderr, "kvhost: error: %s (see --help)\n", e.what());
        return 2;
    }

    try {
        if (*info) return runInfo(infoFile, infoDescriptions);
        if (*render) {
            readRenderNumbers(numbers, settings);
            return runRender(settings);
        }
        if (*demo) return runDemo(demoKvx, demoOut);
    } catch (const HostError& e) {
        std::fprintf(stderr, "kvhost: error: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvhost: error: %s\n", e.what());
        return 1;
    }
    return 1;
}
