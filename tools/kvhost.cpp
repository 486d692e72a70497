// kvhost: loads a module file, creates a module, drives its pins and renders
// its audio outputs to WAV files.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>

#include "framework/processor/MpInterfaces.h"
#include "framework/processor/Ref.h"
#include "host/AudioFile.h"
#include "host/HostError.h"
#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "host/Utf.h"
#include "host/editor/CairoDrawing.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/ProcessorLink.h"
#include "host/editor/RenderPng.h"

using namespace kvhost;
namespace fs = std::filesystem;

namespace {

struct RenderSettings {
    fs::path kvx;
    std::string moduleId;
    float rate = 48000.0f;
    int32_t block = 64;
    double seconds = 1.0;
    int64_t samples = -1;
    std::vector<std::string> sets, inputs, outputs, searchDirs;
    int32_t repeat = -1;
    fs::path descriptions = KVHOST_DESCRIPTIONS_DIR;
    fs::path png;  // the editor's view, drawn after rendering
    std::string pngSize = "400x300";
};

std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw HostError(std::string(option) + " \"" + text + "\": expected PIN=VALUE");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// A module file's descriptions: host/descriptions/<stem>.xml, or the one the
// file carries itself.
struct Described {
    std::string xml;
    std::string source;
    std::vector<ModuleDescription> modules;
};

std::optional<Described> findDescriptions(const ModuleFile& file, const fs::path& dir) {
    const fs::path path = descriptionFileFor(file.path(), dir);
    if (fs::exists(path)) {
        std::ifstream in(path, std::ios::binary);
        std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto modules = parseDescriptions(xml);
        return Described{std::move(xml), path.string(), std::move(modules)};
    }
    if (auto embedded = file.embeddedDescription()) {
        auto modules = parseDescriptions(*embedded);
        return Described{std::move(*embedded), "embedded in " + file.path().filename().string(), std::move(modules)};
    }
    return std::nullopt;
}

Described descriptionsFor(const ModuleFile& file, const fs::path& dir) {
    auto found = findDescriptions(file, dir);
    if (!found)
        throw HostError("no module description for " + file.path().filename().string() + " (looked for " +
                        descriptionFileFor(file.path(), dir).string() +
                        " and inside the file; --descriptions DIR names another folder)");
    return std::move(*found);
}

// Values the module sent on its control outputs, one line each.
void printSentValues(ProcessorInstance& instance, int32_t blockSize) {
    constexpr int MAX_LINES = 100;
    const ProcessorHost& host = instance.host();
    int lines = 0, more = 0;
    for (const auto& call : host.calls()) {
        if (call.kind != CallKind::PinValue) continue;
        if (lines == MAX_LINES) {
            ++more;
            continue;
        }
        ++lines;
        const auto& pin = instance.pin(call.pin);
        const auto bytes = host.bytesOf(call);
        const int64_t at = call.block * blockSize + (call.position < 0 ? 0 : call.position);
        std::string value;
        if ((pin.datatype == mp::DATATYPE_INT || pin.datatype == mp::DATATYPE_ENUM) && bytes.size() >= 4) {
            int32_t v;
            std::memcpy(&v, bytes.data(), 4);
            value = std::to_string(v);
        } else if (pin.datatype == mp::DATATYPE_FLOAT && bytes.size() >= 4) {
            float v;
            std::memcpy(&v, bytes.data(), 4);
            char text[32];
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
            value = text;
        } else if (pin.datatype == mp::DATATYPE_BOOL && !bytes.empty()) {
            value = bytes[0] ? "true" : "false";
        } else {
            value = std::to_string(bytes.size()) + " bytes";
        }
        std::printf("%s = %s at sample %lld\n", pin.name.c_str(), value.c_str(), static_cast<long long>(at));
    }
    if (more) std::printf("(%d more values sent)\n", more);
}

std::pair<float, float> parseSize(const std::string& text) {
    float w = 0.0f, h = 0.0f;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%fx%f%c", &w, &h, &extra) != 2 || !(w > 0.0f) || !(h > 0.0f) || w > 32767.0f ||
        h > 32767.0f)
        throw HostError("--png-size \"" + text + "\": expected WIDTHxHEIGHT, each 1 to 32767");
    return {w, h};
}

void printSummary(const std::string& name, const std::vector<float>& samples, const std::string& file) {
    double peak = 0.0, sum = 0.0;
    for (float v : samples) {
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
        sum += static_cast<double>(v) * v;
    }
    const double rms = samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
    std::printf("%s: %zu samples, peak %.6f, RMS %.6f%s%s\n", name.c_str(), samples.size(), peak, rms,
                file.empty() ? "" : " -> ", file.c_str());
}

int runInfo(const fs::path& kvx, const fs::path& descriptionsDir) {
    ModuleFile file(kvx);
    const BuildInfo build = file.buildInfo();
    std::printf("File: %s\nFramework version: %d\nBuild: %s\n", kvx.string().c_str(), build.sdkVersion,
                kvhost::utf16ToUtf8(build.text).c_str());
    const auto described = findDescriptions(file, descriptionsDir);
    if (!described) {
        std::printf("No module description at %s nor inside the file\n",
                    descriptionFileFor(kvx, descriptionsDir).string().c_str());
        return 0;
    }
    std::printf("Description: %s\n", described->source.c_str());
    for (const auto& module : described->modules) {
        const char* availability = "";
        if (file.factory2()) {
            mp::Ref<mp::IMpUnknown> object;
            const int32_t r = file.factory2()->createModule2(module.id.c_str(), mp::PART_PROCESSOR, object.putVoid());
            availability = r == mp::MP_OK ? "" : "  (no processor of this ID in the file)";
        }
        std::printf("\nModule \"%s\": %s [%s]%s\n", module.idUtf8.c_str(), module.name.c_str(), module.category.c_str(),
                    availability);
        for (const auto& pin : module.pins) {
            std::printf("  %3d  %-3s  %-5s  %s", pin.id, pin.direction == mp::DIRECTION_IN ? "in" : "out",
                        datatypeName(pin.datatype), pin.name.c_str());
            if (pin.repeat) std::printf(" (x%d)", *pin.repeat);
            if (pin.defaultValue) std::printf("  = %s", pin.defaultValue->c_str());
            std::printf("\n");
        }
    }
    return 0;
}

int runRender(const RenderSettings& s) {
    if (!(s.rate > 0.0f) || !std::isfinite(s.rate)) throw HostError("--rate must be a positive number of Hz");
    if (s.block < 1 || s.block > 65536) throw HostError("--block must be 1 to 65536 samples");
    int64_t total = s.samples;
    if (total < 0) {
        if (!(s.seconds >= 0.0) || s.seconds * s.rate > 1e10) throw HostError("--seconds is out of range");
        total = static_cast<int64_t>(std::llround(s.seconds * s.rate));
    }

    ModuleFile file(s.kvx);
    const Described described = descriptionsFor(file, s.descriptions);
    const auto& modules = described.modules;
    const auto* module = findModule(modules, kvhost::utf8ToUtf16(s.moduleId));
    if (!module) {
        std::string listed;
        for (const auto& m : modules) listed += (listed.empty() ? "\"" : ", \"") + m.idUtf8 + "\"";
        throw HostError("module ID \"" + s.moduleId + "\" is not described for " + s.kvx.filename().string() +
                        " (described: " + listed + ")");
    }

    InstanceOptions options;
    options.sampleRate = s.rate;
    options.blockSize = s.block;
    options.repeatOverride = s.repeat;
    options.world = std::make_shared<HostWorld>();
    for (const auto& dir : s.searchDirs) options.world->addSearchFolder(dir);
    ProcessorInstance instance(file.factory(), *module, options);

    for (const auto& text : s.sets) {
        auto [pinText, value] = splitAssignment(text, "--set");
        int64_t at = 0;
        const auto atSign = value.rfind('@');
        if (atSign != std::string::npos) {
            const std::string when = value.substr(atSign + 1);
            auto [ptr, ec] = std::from_chars(when.data(), when.data() + when.size(), at);
            if (ec != std::errc() || ptr != when.data() + when.size() || at < 0)
                throw HostError("--set \"" + text + "\": the sample after @ must be a non-negative integer");
            value.resize(atSign);
        }
        instance.setValueText(instance.pinIndex(pinText), value, at);
    }
    for (const auto& text : s.inputs) {
        auto [pinText, path] = splitAssignment(text, "--in");
        const int32_t pin = instance.pinIndex(pinText);
        const auto& described = instance.pin(pin);
        const bool audio = described.datatype == mp::DATATYPE_AUDIO;
        if ((!audio && described.datatype != mp::DATATYPE_BLOB) || described.direction != mp::DIRECTION_IN)
            throw HostError("--in: pin \"" + pinText + "\" is neither an audio input nor a blob input");
        AudioData wav = readAudioFile(path);
        if (audio && wav.sampleRate != static_cast<int32_t>(s.rate))
            std::fprintf(stderr, "kvhost: note: %s is at %d Hz, rendering at %g Hz\n", path.c_str(), wav.sampleRate,
                         static_cast<double>(s.rate));
        if (audio) {
            instance.setAudioSignal(pin, std::move(wav.channels[0]));  // the first channel
        } else {
            // A sample blob: the first channel's samples as raw 32-bit floats.
            const auto& samples = wav.channels[0];
            const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
            instance.setBlob(pin, std::span<const uint8_t>(bytes, samples.size() * sizeof(float)));
        }
    }
    std::vector<std::pair<int32_t, std::string>> outputs;
    for (const auto& text : s.outputs) {
        auto [pinText, path] = splitAssignment(text, "--out");
        const int32_t pin = instance.pinIndex(pinText);
        if (instance.pin(pin).datatype != mp::DATATYPE_AUDIO || instance.pin(pin).direction != mp::DIRECTION_OUT)
            throw HostError("--out: pin \"" + pinText + "\" is not an audio output");
        outputs.emplace_back(pin, path);
    }
    if (outputs.empty())  // nothing chosen: summarise every audio output
        for (const auto& pin : instance.pins())
            if (pin.datatype == mp::DATATYPE_AUDIO && pin.direction == mp::DIRECTION_OUT)
                outputs.emplace_back(pin.id, "");

    if (s.png.empty()) {
        instance.render(total);
    } else {
        // The editor part beside the processor part, linked as the host links them.
        const auto [width, height] = parseSize(s.pngSize);
        auto editorPins = parseEditorPins(described.xml);
        CairoDrawing drawing;
        EditorInstance editor(file.factory(), module->id, editorPins[module->idUtf8], &drawing);
        ProcessorInstanceLink link(instance, editor);
        for (int64_t left = total; left > 0; left -= s.block)
            link.renderBlock(static_cast<int32_t>(std::min<int64_t>(left, s.block)));
        renderEditorPng(editor, width, height, s.png);
        std::printf("Editor view %gx%g -> %s\n", static_cast<double>(width), static_cast<double>(height),
                    s.png.string().c_str());
    }
    printSentValues(instance, s.block);
    for (const auto& [pin, path] : outputs) {
        const auto& samples = instance.output(pin);
        if (!path.empty()) writeWavFile(path, static_cast<int32_t>(std::lround(s.rate)), {samples});
        printSummary(instance.pin(pin).name, samples, path);
    }
    for (const auto& problem : instance.host().unexpectedCalls())
        std::fprintf(stderr, "kvhost: module called %s\n", problem.c_str());
    return 0;
}

int runDemo(const fs::path& kvx, const std::string& out) {
    RenderSettings s;
    s.kvx = kvx;
    s.moduleId = "KV ADSR4";
    s.seconds = 1.0;
    s.sets = {"Gate=true@0",   "Trigger=true@0",   "Gate=false@24000", "AttackTime=0.5",
              "DecayTime=0.5", "SustainLevel=0.5", "ReleaseTime=0.6"};
    s.outputs = {"EnvelopeOut=" + out};
    std::printf("ADSR demo: gate on at 0 s, off at 0.5 s; 1 s at 48000 Hz from %s\n", kvx.string().c_str());
    return runRender(s);
}

}  // namespace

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
    render->add_option("--block", settings.block, "Block size in samples")->capture_default_str();
    auto* seconds = render->add_option("--seconds", settings.seconds, "Length in seconds (default 1)");
    auto* samples = render->add_option("--samples", settings.samples, "Length in samples");
    seconds->excludes(samples);
    render->add_option("--set", settings.sets,
                       "PIN=VALUE[@SAMPLE]: an input value (audio inputs: a constant) from a sample on; repeatable");
    render->add_option(
        "--in", settings.inputs,
        "PIN=FILE.wav: feed an audio input from a WAV file, or load its samples into a blob input; repeatable");
    render->add_option("--out", settings.outputs,
                       "PIN=FILE.wav: write an audio output as 32-bit float WAV; repeatable");
    render->add_option("--repeat", settings.repeat, "Number of copies of every repeatable pin");
    render->add_option("--search", settings.searchDirs,
                       "Folder searched for file names the module asks for; repeatable");
    render->add_option("--descriptions", settings.descriptions, "Folder of module descriptions (<stem>.xml)");
    render->add_option("--png", settings.png, "Draw the module's editor view into a PNG file after rendering");
    render->add_option("--png-size", settings.pngSize, "Size of the editor view, WIDTHxHEIGHT")->capture_default_str();
    render->footer("Pins are named as in the module description or given by index.");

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
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }

    try {
        if (*info) return runInfo(infoFile, infoDescriptions);
        if (*render) return runRender(settings);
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
