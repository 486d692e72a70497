// kvhost render and kvhost demo: a module's audio outputs, rendered block by
// block. Inputs are read from their files as the blocks need them, outputs
// are written as they come and summarised on the way, so memory stays the same
// whatever the length.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>

#include "framework/processor/MpInterfaces.h"
#include "host/AudioStream.h"
#include "host/HostError.h"
#include "host/Utf.h"
#include "host/editor/CairoDrawing.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/Patch.h"
#include "host/editor/ProcessorLink.h"
#include "host/editor/RenderPng.h"
#include "tools/Commands.h"

namespace kvhost::cli {
namespace {

constexpr int MAX_SENT_LINES = 100;  // sent values printed; the rest are counted

// A pin value as the summary shows it.
std::string valueText(int32_t datatype, std::span<const uint8_t> bytes) {
    if ((datatype == mp::DATATYPE_INT || datatype == mp::DATATYPE_ENUM) && bytes.size() >= 4) {
        int32_t v;
        std::memcpy(&v, bytes.data(), 4);
        return std::to_string(v);
    }
    if (datatype == mp::DATATYPE_FLOAT && bytes.size() >= 4) {
        float v;
        std::memcpy(&v, bytes.data(), 4);
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
        return text;
    }
    if (datatype == mp::DATATYPE_BOOL && !bytes.empty()) return bytes[0] ? "true" : "false";
    return std::to_string(bytes.size()) + " bytes";
}

// Values the module sent on its control outputs, one line each.
void printSentValues(ProcessorInstance& instance, int32_t blockSize) {
    const ProcessorHost& host = instance.host();
    int lines = 0;
    size_t more = host.notRecorded(CallKind::PinValue);
    for (const auto& call : host.calls()) {
        if (call.kind != CallKind::PinValue) continue;
        if (lines == MAX_SENT_LINES) {
            ++more;
            continue;
        }
        ++lines;
        const auto& pin = instance.pin(call.pin);
        const int64_t at = call.block * blockSize + (call.position < 0 ? 0 : call.position);
        // The record may keep no copy of a large value's bytes; its size is always known.
        const auto bytes = host.bytesOf(call);
        const std::string value = bytes.size() == static_cast<size_t>(std::max(call.size, 0))
                                      ? valueText(pin.datatype, bytes)
                                      : std::to_string(call.size) + " bytes";
        std::printf("%s = %s at sample %lld\n", pin.name.c_str(), value.c_str(), static_cast<long long>(at));
    }
    if (more) std::printf("(%zu more values sent)\n", more);
}

// What the summary of one output needs, gathered block by block.
struct Summary {
    int64_t samples = 0, nan = 0, posInf = 0, negInf = 0;
    double peak = 0.0, sum = 0.0;

    void add(const float* block, int32_t count) {
        double blockPeak = peak, blockSum = 0.0;
        for (int32_t i = 0; i < count; ++i) {
            const auto v = static_cast<double>(block[i]);
            if (!std::isfinite(v)) {
                if (std::isnan(v))
                    ++nan;
                else if (v > 0)
                    ++posInf;
                else
                    ++negInf;
                continue;
            }
            blockPeak = std::max(blockPeak, std::fabs(v));
            blockSum += v * v;
        }
        peak = blockPeak;
        sum += blockSum;
        samples += count;
    }
};

void printSummary(const std::string& name, const Summary& s, const std::string& file) {
    const int64_t finite = s.samples - s.nan - s.posInf - s.negInf;
    const double rms = finite == 0 ? 0.0 : std::sqrt(s.sum / static_cast<double>(finite));
    std::string nonFinite;
    if (finite != s.samples) {
        nonFinite = "; not finite:";
        const auto part = [&](int64_t n, const char* what) {
            if (n) nonFinite += (nonFinite.back() == ':' ? " " : ", ") + std::to_string(n) + " " + what;
        };
        part(s.nan, "NaN");
        part(s.posInf, "+inf");
        part(s.negInf, "-inf");
        nonFinite += " (peak and RMS over the " + std::to_string(finite) + " finite samples)";
    }
    std::printf("%s: %lld samples, peak %.6f, RMS %.6f%s%s%s\n", name.c_str(), static_cast<long long>(s.samples),
                s.peak, rms, nonFinite.c_str(), file.empty() ? "" : " -> ", file.c_str());
}

// Whether two paths name one file: the same file where both exist, else the
// same path once made absolute and resolved as far as it exists.
bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    const auto resolved = [](const fs::path& p) {
        std::error_code e;
        fs::path r = fs::weakly_canonical(p, e);
        return e ? fs::absolute(p, e).lexically_normal() : r;
    };
    return resolved(a) == resolved(b);
}

struct Output {
    int32_t pin;
    std::string path;  // empty: summarised only
    std::unique_ptr<FloatWavWriter> writer;
    Summary summary;
};

// A sample blob's whole 32-bit floats into an output's file and summary.
void writeSamples(Output& output, std::span<const uint8_t> bytes, const std::string& pinName) {
    const size_t frames = bytes.size() / sizeof(float);
    if (bytes.size() % sizeof(float) != 0)
        std::fprintf(stderr,
                     "kvhost: note: the blob of pin %s has %zu bytes, not whole 32-bit floats; the last %zu are left "
                     "out\n",
                     pinName.c_str(), bytes.size(), bytes.size() % sizeof(float));
    std::vector<float> samples(frames);
    if (frames > 0) std::memcpy(samples.data(), bytes.data(), frames * sizeof(float));
    output.summary.add(samples.data(), static_cast<int32_t>(frames));
    output.writer->write(samples.data(), frames);
    output.writer->finish();
}

// A sample blob of a file: its first channel's samples as raw 32-bit floats.
std::vector<uint8_t> sampleBlob(AudioReader& reader) {
    std::vector<float> samples(static_cast<size_t>(reader.frames()));
    samples.resize(reader.read(samples.data(), samples.size()));
    std::vector<uint8_t> bytes(samples.size() * sizeof(float));
    if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// The last blob the module sent on each blob output chosen with --out, kept
// as it is sent (a blob may be sent inside any block), written after the
// render as a mono float WAV: the sample-blob layout of the sampling modules,
// the blob read as 32-bit floats.
struct LastBlobs final : SentValueTap {
    struct Blob {
        Output output;
        std::string name;
        bool sent = false;
        std::vector<uint8_t> last;
    };

    explicit LastBlobs(ProcessorHost& host) : host_(host) { host_.addTap(this); }
    ~LastBlobs() override { host_.removeTap(this); }
    LastBlobs(const LastBlobs&) = delete;
    LastBlobs& operator=(const LastBlobs&) = delete;

    void valueSent(int32_t pin, int32_t, std::span<const uint8_t> bytes) override {
        for (auto& blob : blobs)
            if (blob.output.pin == pin) {
                blob.last.assign(bytes.begin(), bytes.end());
                blob.sent = true;
            }
    }

    // Writes and finishes every file (one without samples for a pin that sent nothing).
    void write() {
        for (auto& blob : blobs) {
            if (!blob.sent)
                std::fprintf(stderr, "kvhost: note: pin %s sent no blob; %s holds no samples\n", blob.name.c_str(),
                             blob.output.path.c_str());
            writeSamples(blob.output, blob.last, blob.name);
        }
    }

    std::vector<Blob> blobs;

private:
    ProcessorHost& host_;
};

// Every output file is new or replaceable, and none is an input, the PNG
// or another output; throws HostError.
void checkOutputFiles(const RenderSettings& s) {
    std::vector<std::pair<std::string, std::string>> inputs, outputs;
    for (const auto& text : s.inputs) inputs.push_back(splitAssignment(text, "--in"));
    for (const auto& text : s.outputs) outputs.push_back(splitAssignment(text, "--out"));
    for (size_t i = 0; i < outputs.size(); ++i) {
        const fs::path out = outputs[i].second;
        if (out.empty()) throw HostError("--out " + outputs[i].first + "=: no file name");
        for (const auto& [pin, in] : inputs)
            if (!in.empty() && sameFile(out, in))
                throw HostError("--out " + out.string() + " is also the input of --in " + pin +
                                "; writing it would destroy the input");
        for (size_t j = 0; j < i; ++j)
            if (sameFile(out, outputs[j].second))
                throw HostError("--out " + out.string() + " is named by two outputs (" + outputs[j].first + " and " +
                                outputs[i].first + ")");
        if (sameFile(out, s.kvx)) throw HostError("--out " + out.string() + " is the module file");
        if (!s.png.empty() && sameFile(out, s.png))
            throw HostError("--out " + out.string() + " is also the --png file");
    }
    if (!s.png.empty())
        for (const auto& [pin, in] : inputs)
            if (sameFile(s.png, in)) throw HostError("--png " + s.png.string() + " is also the input of --in " + pin);
}

// Bytes the render's buffers take: one block per audio pin, the file buffers.
uint64_t bufferBytes(const ModuleDescription& module, const RenderSettings& s) {
    uint64_t audioPins = 0;
    for (const auto& pin : module.pins)
        if (pin.datatype == mp::DATATYPE_AUDIO)
            audioPins += static_cast<uint64_t>(pin.repeat ? (s.repeat >= 0 ? s.repeat : *pin.repeat) : 1);
    return audioPins * static_cast<uint64_t>(s.block) * sizeof(float) +
           static_cast<uint64_t>(s.inputs.size()) * (16384u * 8u + (1u << 20)) +
           static_cast<uint64_t>(s.outputs.size()) * (1u << 16);
}

// The editor part drawn for --png, linked to the processor part; members are
// destroyed in reverse, so the view lets go of the drawing first.
struct ShownEditor {
    ShownEditor(ModuleFile& file, const ModuleDescription& module, std::vector<EditorPinDescription> pins,
                ProcessorInstance& instance, float width, float height)
        : editor(file.factory(), module.id, std::move(pins), &drawing),
          link(instance, editor),
          view(editor, width, height),
          width(width),
          height(height) {}
    CairoDrawing drawing;
    EditorInstance editor;
    ProcessorInstanceLink link;
    PngView view;
    float width, height;
};

int render(const RenderSettings& s, const int64_t total, ModuleFile& file, const Described& described,
           const ModuleDescription& module) {
    InstanceOptions options;
    options.sampleRate = s.rate;
    options.blockSize = s.block;
    options.repeatOverride = s.repeat;
    options.collectOutputs = false;
    options.recordLimit = MAX_SENT_LINES;
    options.world = std::make_shared<HostWorld>();
    for (const auto& dir : s.searchDirs) options.world->addSearchFolder(dir);
    if (!s.overlay.empty())
        throw HostError("--overlay draws over the view of a module with an editor part only; \"" + module.idUtf8 +
                        "\" has a processor part");
    ProcessorInstance instance(file.factory(), module, options);

    scheduleSets(instance, s.sets, total);
    std::vector<std::unique_ptr<AudioReader>> readers;
    for (const auto& text : s.inputs) {
        auto [pinText, path] = splitAssignment(text, "--in");
        const int32_t pin = instance.pinIndex(pinText);
        const auto& described = instance.pin(pin);
        const bool audio = described.datatype == mp::DATATYPE_AUDIO;
        if ((!audio && described.datatype != mp::DATATYPE_BLOB) || described.direction != mp::DIRECTION_IN)
            throw HostError("--in: pin \"" + pinText + "\" is neither an audio input nor a blob input");
        auto reader = std::make_unique<AudioReader>(path);
        if (audio && reader->sampleRate() != static_cast<uint32_t>(std::lround(s.rate)))
            std::fprintf(stderr, "kvhost: note: %s is at %u Hz, rendering at %g Hz\n", path.c_str(),
                         reader->sampleRate(), static_cast<double>(s.rate));
        if (reader->channels() > 1) {
            const std::string dropped = reader->channels() == 2
                                            ? "channel 2 is dropped"
                                            : "channels 2.." + std::to_string(reader->channels()) + " are dropped";
            std::fprintf(stderr, "kvhost: note: %s has %d channels; pin %s takes channel 1, %s\n", path.c_str(),
                         reader->channels(), described.name.c_str(), dropped.c_str());
        }
        if (audio) {
            instance.setAudioSource(pin, *reader);  // the first channel, read as the blocks need it
            readers.push_back(std::move(reader));
        } else {
            instance.setBlob(pin, sampleBlob(*reader));
        }
    }

    std::vector<Output> outputs;
    LastBlobs blobs(instance.host());
    for (const auto& text : s.outputs) {
        auto [pinText, path] = splitAssignment(text, "--out");
        const int32_t pin = instance.pinIndex(pinText);
        const auto& described = instance.pin(pin);
        const bool audio = described.datatype == mp::DATATYPE_AUDIO;
        if ((!audio && described.datatype != mp::DATATYPE_BLOB) || described.direction != mp::DIRECTION_OUT)
            throw HostError("--out: pin \"" + pinText + "\" is neither an audio output nor a blob output");
        if (audio)
            outputs.push_back({pin, path, nullptr, {}});
        else
            blobs.blobs.push_back({{pin, path, nullptr, {}}, described.name, false, {}});
    }
    // Every output file opened (as a temporary file beside it) before rendering.
    const auto rate = static_cast<uint32_t>(std::llround(s.rate));
    for (auto& out : outputs) out.writer = std::make_unique<FloatWavWriter>(out.path, rate);
    for (auto& blob : blobs.blobs) blob.output.writer = std::make_unique<FloatWavWriter>(blob.output.path, rate);
    if (outputs.empty() && blobs.blobs.empty())  // nothing chosen: summarise every audio output
        for (const auto& pin : instance.pins())
            if (pin.datatype == mp::DATATYPE_AUDIO && pin.direction == mp::DIRECTION_OUT)
                outputs.push_back({pin.id, "", nullptr, {}});
    std::vector<const float*> buffers;
    for (const auto& out : outputs) buffers.push_back(instance.buffer(out.pin).data());

    const auto afterBlock = [&](int32_t count) {
        for (size_t i = 0; i < outputs.size(); ++i) {
            outputs[i].summary.add(buffers[i], count);
            if (outputs[i].writer) outputs[i].writer->write(buffers[i], static_cast<size_t>(count));
        }
    };
    // --png: the editor part beside the processor part, linked as the host links them.
    std::unique_ptr<ShownEditor> shown;
    if (!s.png.empty()) {
        const auto [width, height] = parseSize(s.pngSize);
        auto editorPins = parseEditorPins(described.xml);
        shown = std::make_unique<ShownEditor>(file, module, editorPins[module.idUtf8], instance, width, height);
        shown->editor.host().setSearchFolders(options.world->searchFolders());
        shown->editor.host().setSkinFolder(s.skin);
    }
    // --png-every: the view is drawn after the block that reaches each interval.
    const int64_t every = shown ? pngInterval(s) : 0;
    int64_t nextDrawing = every > 0 ? every : INT64_MAX;
    bool drawn = false;  // the view shows the last block
    for (int64_t done = 0; done < total;) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(total - done, s.block));
        if (shown)
            shown->link.renderBlock(count);
        else
            instance.renderBlock(count);
        afterBlock(count);
        done += count;
        drawn = done >= nextDrawing;
        if (drawn) {
            shown->view.render();
            nextDrawing = (done / every + 1) * every;
        }
    }
    for (auto& out : outputs)
        if (out.writer) out.writer->finish();
    if (shown) {
        if (!drawn) shown->view.render();
        shown->view.write(s.png);
        std::printf("Editor view %gx%g -> %s\n", static_cast<double>(shown->width), static_cast<double>(shown->height),
                    s.png.string().c_str());
    }
    blobs.write();
    // Every output was written: only now are the files replaced.
    for (auto& out : outputs)
        if (out.writer) out.writer->commit();
    for (auto& blob : blobs.blobs) blob.output.writer->commit();

    printSentValues(instance, s.block);
    for (const auto& out : outputs) printSummary(instance.pin(out.pin).name, out.summary, out.path);
    for (const auto& blob : blobs.blobs) printSummary(blob.name, blob.output.summary, blob.output.path);
    const auto& host = instance.host();
    for (const auto& problem : host.unexpectedCalls())
        std::fprintf(stderr, "kvhost: module called %s\n", problem.c_str());
    if (const size_t more = host.notRecorded(CallKind::Unexpected))
        std::fprintf(stderr, "kvhost: module called unexpected slots %zu more times\n", more);
    return 0;
}

// Start values of editor pins from PIN=VALUE texts. Editor pins have no
// timeline: the whole text is the value.
std::map<int32_t, std::vector<uint8_t>> editorStartValues(const std::vector<EditorPinDescription>& pins,
                                                          const std::vector<std::string>& texts, const char* option) {
    std::map<int32_t, std::vector<uint8_t>> values;
    for (const auto& text : texts) {
        const auto [name, value] = splitAssignment(text, option);
        const auto& pin = findEditorPin(pins, name);
        values[pin.id] = pinValueBytes(asInputPin(pin), value);
    }
    return values;
}

// A module the file offers only an editor part of runs on the user-interface
// side alone: no audio, no timeline. Its pins get their start values in pin
// order (--set and --in in place of the description's defaults), as a host
// sends them when it loads a patch; --out writes a blob pin's final value.
int renderEditorOnly(const RenderSettings& s, ModuleFile& file, const Described& described,
                     const ModuleDescription& module) {
    auto editorPins = parseEditorPins(described.xml);
    const std::vector<EditorPinDescription>& pins = editorPins[module.idUtf8];
    if (pins.empty())
        throw HostError("module \"" + module.idUtf8 + "\" has no processor part in " + s.kvx.filename().string() +
                        " and no editor pins described");
    const auto blobPin = [&](const std::string& name, const char* option) -> const EditorPinDescription& {
        const auto& pin = findEditorPin(pins, name);
        if (pin.datatype != mp::DATATYPE_BLOB)
            throw HostError(std::string(option) + ": pin \"" + name + "\" of the editor-only module \"" +
                            module.idUtf8 + "\" is not a blob pin");
        return pin;
    };

    std::map<int32_t, std::vector<uint8_t>> startValues = editorStartValues(pins, s.sets, "--set");
    for (const auto& text : s.inputs) {
        const auto [name, path] = splitAssignment(text, "--in");
        const auto& pin = blobPin(name, "--in");
        AudioReader reader(path);
        if (reader.channels() > 1)
            std::fprintf(stderr, "kvhost: note: %s has %d channels; pin %s takes channel 1\n", path.c_str(),
                         reader.channels(), pin.name.c_str());
        startValues[pin.id] = sampleBlob(reader);
    }
    std::vector<std::pair<const EditorPinDescription*, Output>> outputs;
    const auto rate = static_cast<uint32_t>(std::llround(s.rate));
    for (const auto& text : s.outputs) {
        const auto [name, path] = splitAssignment(text, "--out");
        outputs.push_back({&blobPin(name, "--out"), Output{0, path, nullptr, {}}});
    }
    for (auto& [pin, out] : outputs) out.writer = std::make_unique<FloatWavWriter>(out.path, rate);

    // --overlay: a second editor-only module, its pins joined to the first's by --link.
    std::vector<EditorPinDescription> overlayPins;
    std::u16string overlayId;
    std::map<int32_t, std::vector<uint8_t>> overlayStart;
    std::vector<std::pair<int32_t, int32_t>> links;
    if (!s.overlay.empty()) {
        const auto* overlay = findModule(described.modules, utf8ToUtf16(s.overlay));
        if (overlay == nullptr || !overlay->pins.empty() || file.offersPart(overlay->id, mp::PART_PROCESSOR) ||
            !file.offersPart(overlay->id, mp::PART_EDITOR) || editorPins[overlay->idUtf8].empty())
            throw HostError("--overlay \"" + s.overlay + "\" is not an editor-only module described for " +
                            s.kvx.filename().string());
        overlayId = overlay->id;
        overlayPins = editorPins[overlay->idUtf8];
        overlayStart = editorStartValues(overlayPins, s.overlaySets, "--overlay-set");
        for (const auto& text : s.links) {
            const auto [from, to] = splitAssignment(text, "--link");
            links.emplace_back(findEditorPin(pins, from).id, findEditorPin(overlayPins, to).id);
        }
    }

    std::printf("%s has an editor part only: its pins are set in pin order, no audio is rendered\n",
                module.idUtf8.c_str());
    CairoDrawing drawing;
    EditorInstance editor(file.factory(), module.id, pins, &drawing, startValues);
    editor.host().setSkinFolder(s.skin);
    std::unique_ptr<EditorInstance> overlay;
    Patch patch;
    if (!overlayId.empty()) {
        overlay = std::make_unique<EditorInstance>(file.factory(), overlayId, overlayPins, &drawing, overlayStart);
        overlay->host().setSkinFolder(s.skin);
        // A joined pin starts with the value its source holds; later sends travel through the patch.
        for (const auto& [from, to] : links) {
            patch.connect(editor, from, *overlay, to);
            if (const auto value = editor.pinValue(from)) overlay->setPin(to, *value);
        }
    }
    if (!s.png.empty()) {
        const auto [width, height] = parseSize(s.pngSize);
        PngView view(editor, width, height);
        if (overlay) view.addOverlay(*overlay);
        view.render();
        view.write(s.png);
        std::printf("Editor view %gx%g%s -> %s\n", static_cast<double>(width), static_cast<double>(height),
                    overlay ? (" with " + s.overlay + " over it").c_str() : "", s.png.string().c_str());
    }
    for (auto& [pin, out] : outputs) {
        const auto bytes = editor.pinValue(pin->id).value_or(std::vector<uint8_t>{});
        if (bytes.empty())
            std::fprintf(stderr, "kvhost: note: pin %s holds no blob; %s holds no samples\n", pin->name.c_str(),
                         out.path.c_str());
        writeSamples(out, bytes, pin->name);
    }
    for (auto& [pin, out] : outputs) out.writer->commit();

    int lines = 0;
    for (const auto& sent : editor.host().pinValues()) {
        if (++lines > MAX_SENT_LINES) break;
        const auto& pin = findEditorPin(pins, std::to_string(sent.pin));
        std::printf("%s = %s\n", pin.name.c_str(), valueText(pin.datatype, sent.bytes).c_str());
    }
    if (lines > MAX_SENT_LINES)
        std::printf("(%zu more values sent)\n", editor.host().pinValues().size() - MAX_SENT_LINES);
    for (const auto& [pin, out] : outputs) printSummary(pin->name, out.summary, out.path);
    return 0;
}

}  // namespace

void checkRate(const RenderSettings& s) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", static_cast<double>(s.rate));
    if (!std::isfinite(s.rate) || !(s.rate >= 1.0f))
        throw HostError(std::string("--rate ") + rate + ": the sample rate must be a number of Hz, at least 1");
    if (s.outputs.empty()) return;
    // A WAV header holds the rate and the byte rate (rate x 4 bytes x 1 channel) in 32 bits.
    const double rounded = std::round(static_cast<double>(s.rate));
    constexpr double maxField = std::numeric_limits<uint32_t>::max();
    if (rounded > maxField)
        throw HostError(std::string("--rate ") + rate + ": a WAV header holds rates up to 4294967295 Hz");
    if (rounded * 4.0 > maxField)
        throw HostError(std::string("--rate ") + rate +
                        ": a 32-bit float WAV header cannot hold its byte rate (rate x 4 bytes must be below 2^32; "
                        "at most 1073741823 Hz)");
}

int runRender(const RenderSettings& s) {
    const int64_t total = checkRenderSettings(s);
    if (!s.outputs.empty() && static_cast<uint64_t>(total) > FloatWavWriter::maxFrames(1))
        throw HostError("a render of " + std::to_string(total) +
                        " samples does not fit a 32-bit float WAV file (at most " +
                        std::to_string(FloatWavWriter::maxFrames(1)) + " samples)");
    checkOutputFiles(s);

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
    try {
        if (module->pins.empty() && !file.offersPart(module->id, mp::PART_PROCESSOR) &&
            file.offersPart(module->id, mp::PART_EDITOR))
            return renderEditorOnly(s, file, described, *module);
        return render(s, total, file, described, *module);
    } catch (const std::bad_alloc&) {
        throw HostError("not enough memory for the render: its buffers need about " +
                        std::to_string(bufferBytes(*module, s)) + " bytes (--block " + std::to_string(s.block) +
                        " samples for every audio pin, plus file buffers)");
    }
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
