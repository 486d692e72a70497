// kvhost render and kvhost demo: a module's audio outputs, rendered.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/processor/MpInterfaces.h"
#include "host/AudioFile.h"
#include "host/HostError.h"
#include "host/Utf.h"
#include "host/editor/CairoDrawing.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/ProcessorLink.h"
#include "host/editor/RenderPng.h"
#include "tools/Commands.h"

namespace kvhost::cli {
namespace {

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

}  // namespace

int runRender(const RenderSettings& s) {
    const int64_t total = checkRenderSettings(s);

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

    scheduleSets(instance, s.sets, total);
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

}  // namespace kvhost::cli
