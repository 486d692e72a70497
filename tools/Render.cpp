// kvhost render and kvhost demo: a module's audio outputs, rendered block by
// block. Inputs are read from their files as the blocks need them, outputs
// are written as they come and summarised on the way, so memory stays the same
// whatever the length.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/processor/MpInterfaces.h"
#include "host/AudioStream.h"
#include "host/HostError.h"
#include "host/Utf.h"
#include "host/editor/CairoDrawing.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/Patch.h"
#include "host/editor/ProcessorLink.h"
#include "host/editor/RenderPng.h"
#include "modules/sampling/fileio/SampleFileIo.h"
#include "tools/Commands.h"
#include "tools/OutputFiles.h"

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
        std::printf("%s = %s at sample %lld\n", displayName(pin.name).c_str(), value.c_str(),
                    static_cast<long long>(at));
    }
    if (more) std::printf("(%zu more values sent)\n", more);
}

// What the summary of one output needs, gathered block by block.
struct Summary {
    int64_t samples = 0, nan = 0, posInf = 0, negInf = 0;
    double peak = 0.0, sum = 0.0;

    void add(const float* block, int32_t count) {
        addEach(count, [block](int64_t i) { return block[i]; });
    }
    // Whole 32-bit floats read from bytes in place, as one block.
    void addBytes(std::span<const uint8_t> bytes) {
        addEach(static_cast<int64_t>(bytes.size() / sizeof(float)), [&bytes](int64_t i) {
            float v;
            std::memcpy(&v, bytes.data() + i * static_cast<int64_t>(sizeof v), sizeof v);
            return v;
        });
    }

    template <typename Sample>
    void addEach(int64_t count, Sample sample) {
        double blockPeak = peak, blockSum = 0.0;
        for (int64_t i = 0; i < count; ++i) {
            const auto v = static_cast<double>(sample(i));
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
    std::printf("%s: %lld samples, peak %.6f, RMS %.6f%s%s%s\n", displayName(name).c_str(),
                static_cast<long long>(s.samples), s.peak, rms, nonFinite.c_str(), file.empty() ? "" : " -> ",
                displayName(file).c_str());
}

struct Output {
    int32_t pin;
    std::string path;  // empty: summarised only
    std::unique_ptr<FloatWavWriter> writer;
    Summary summary;
};

// A sample blob's whole 32-bit floats into an output's file and summary,
// read from the blob's bytes a chunk at a time (a take may be large: no
// second copy of it is made).
void writeSamples(Output& output, std::span<const uint8_t> bytes, const std::string& pinName) {
    const size_t frames = bytes.size() / sizeof(float);
    if (bytes.size() % sizeof(float) != 0)
        std::fprintf(stderr,
                     "kvhost: note: the blob of pin %s has %zu bytes, not whole 32-bit floats; the last %zu are left "
                     "out\n",
                     displayName(pinName).c_str(), bytes.size(), bytes.size() % sizeof(float));
    output.summary.addBytes(bytes.first(frames * sizeof(float)));
    std::array<float, 16384> chunk{};
    for (size_t done = 0; done < frames;) {
        const size_t count = std::min(chunk.size(), frames - done);
        std::memcpy(chunk.data(), bytes.data() + done * sizeof(float), count * sizeof(float));
        output.writer->write(chunk.data(), count);
        done += count;
    }
    output.writer->finish();
}

// What the run is allocating, for the out-of-memory line; empty: the block
// buffers. Set for a step by an Allocating object.
std::string allocating;

class Allocating {
public:
    explicit Allocating(std::string what) : previous_(std::exchange(allocating, std::move(what))) {}
    // Left set while an exception leaves the step, for the handler to read.
    ~Allocating() {
        if (std::uncaught_exceptions() == exceptions_) allocating = std::move(previous_);
    }
    Allocating(const Allocating&) = delete;
    Allocating& operator=(const Allocating&) = delete;

private:
    std::string previous_;
    int exceptions_ = std::uncaught_exceptions();
};

// What a blob of frames floats read for pin takes.
std::string blobUse(const std::string& path, const std::string& pinName, int64_t frames) {
    return "the blob of --in " + displayName(path) + " for pin " + displayName(pinName) + ": its " +
           std::to_string(frames) + " samples take " + std::to_string(frames * 4) + " bytes";
}

// What the --png view of a size takes.
std::string viewUse(float width, float height) {
    char text[160];
    std::snprintf(text, sizeof text, "the --png view: %gx%g pixels take about %.0f bytes", static_cast<double>(width),
                  static_cast<double>(height), static_cast<double>(width) * static_cast<double>(height) * 4.0);
    return text;
}

// A sample blob of a file: its first channel's samples as raw 32-bit floats,
// decoded chunk by chunk straight into the one copy that is returned.
std::vector<uint8_t> sampleBlob(AudioReader& reader) {
    std::vector<uint8_t> bytes(static_cast<size_t>(reader.frames()) * sizeof(float));
    std::vector<float> chunk(16384);
    size_t frames = 0;
    while (const size_t got = reader.read(chunk.data(), chunk.size())) {
        std::memcpy(bytes.data() + frames * sizeof(float), chunk.data(), got * sizeof(float));
        frames += got;
    }
    bytes.resize(frames * sizeof(float));
    return bytes;
}

// Notes on an --in file for pin: it holds more than one channel (the pin
// takes the first) or fewer frames than its header claims.
void noteInput(const AudioReader& reader, const std::string& path, const std::string& pinName) {
    const std::string shown = displayName(path);
    if (reader.channels() > 1) {
        const std::string dropped = reader.channels() == 2
                                        ? "channel 2 is dropped"
                                        : "channels 2.." + std::to_string(reader.channels()) + " are dropped";
        std::fprintf(stderr, "kvhost: note: %s has %d channels; pin %s takes channel 1, %s\n", shown.c_str(),
                     reader.channels(), displayName(pinName).c_str(), dropped.c_str());
    }
    if (reader.claimedFrames() > reader.frames())
        std::fprintf(stderr,
                     "kvhost: note: %s holds %lld frames, fewer than the %lld its header claims (the file is cut "
                     "short); the %lld there are are read\n",
                     shown.c_str(), static_cast<long long>(reader.frames()),
                     static_cast<long long>(reader.claimedFrames()), static_cast<long long>(reader.frames()));
}

// A note on an --in file for pin that shrank while it was read (truncated in
// place): where it ended, and what the pin got (what, after its name).
void noteShrunk(const AudioReader& reader, const std::string& path, const std::string& pinName, const char* what) {
    if (reader.frames() >= reader.openedFrames()) return;
    std::fprintf(stderr,
                 "kvhost: note: %s shrank while it was read: it ended at sample %lld of the %lld it held when opened; "
                 "pin %s %s\n",
                 displayName(path).c_str(), static_cast<long long>(reader.frames()),
                 static_cast<long long>(reader.openedFrames()), displayName(pinName).c_str(), what);
}

// Opens an --in file for pin, with its notes.
std::unique_ptr<AudioReader> openInput(const std::string& path, const std::string& pinName) {
    auto reader = std::make_unique<AudioReader>(path);
    noteInput(*reader, path, pinName);
    return reader;
}

// The most frames a sample blob holds: the sampling modules' loaders' own
// limit, 4 bytes each within a pin value's signed 32-bit size.
constexpr int64_t MAX_BLOB_FRAMES = sampleio::MAX_LOAD_FRAMES;

// An --in file of a blob pin as a sample blob; a file with more frames than
// a blob holds is refused from its header, before a sample is read.
std::vector<uint8_t> readBlobInput(const std::string& path, const std::string& pinName) {
    AudioReader reader(path);
    if (reader.frames() > MAX_BLOB_FRAMES)
        throw HostError("--in " + displayName(pinName) + "=" + displayName(path) + ": " +
                        std::to_string(reader.frames()) + " frames; a sample blob holds at most " +
                        std::to_string(MAX_BLOB_FRAMES) + " (4 bytes each, within 2^31 - 1 bytes)");
    noteInput(reader, path, pinName);
    const Allocating use(blobUse(path, pinName, reader.frames()));
    std::vector<uint8_t> blob = sampleBlob(reader);
    noteShrunk(reader, path, pinName, "gets the samples read");
    return blob;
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
        int64_t lastAt = 0;      // the sample the last blob was sent at
        size_t withSamples = 0;  // blobs sent that held at least one sample
        size_t unkept = 0;       // bytes of the last blob sent when there was no memory to keep them
    };

    LastBlobs(ProcessorHost& host, int32_t blockSize) : host_(host), blockSize_(blockSize) { host_.addTap(this); }
    ~LastBlobs() override { host_.removeTap(this); }
    LastBlobs(const LastBlobs&) = delete;
    LastBlobs& operator=(const LastBlobs&) = delete;

    void valueSent(int32_t pin, int32_t position, std::span<const uint8_t> bytes) override {
        for (auto& blob : blobs)
            if (blob.output.pin == pin) {
                blob.sent = true;
                blob.lastAt = host_.blockNumber() * blockSize_ + std::max(position, 0);
                if (bytes.size() >= sizeof(float)) ++blob.withSamples;
                blob.unkept = 0;
                try {
                    blob.last.assign(bytes.begin(), bytes.end());
                } catch (const std::bad_alloc&) {  // inside the module's call: reported after the render
                    std::vector<uint8_t>().swap(blob.last);
                    blob.unkept = bytes.size();
                }
            }
    }

    // A blob that could not be kept fails the run; throws HostError.
    void check() const {
        for (const auto& blob : blobs)
            if (blob.unkept != 0)
                throw HostError("not enough memory to keep the last blob pin " + displayName(blob.name) +
                                " sent for --out " + displayName(blob.output.path) + ": " +
                                std::to_string(blob.unkept) + " bytes");
    }

    // Writes and finishes every file (one without samples for a pin that sent
    // nothing, with a note and why, when the render tells: unended).
    void complete(const std::string& unended) {
        for (auto& blob : blobs) {
            if (!blob.sent)
                std::fprintf(stderr, "kvhost: note: pin %s sent no blob; %s holds no samples%s\n",
                             displayName(blob.name).c_str(), displayName(blob.output.path).c_str(), unended.c_str());
            else if (blob.last.empty() && !unended.empty())
                std::fprintf(stderr, "kvhost: note: the last blob pin %s sent is empty; %s holds no samples%s\n",
                             displayName(blob.name).c_str(), displayName(blob.output.path).c_str(), unended.c_str());
            noteDropped(blob);
            writeSamples(blob.output, blob.last, blob.name);
        }
    }

    std::vector<Blob> blobs;

private:
    // Blobs with samples sent before the last one are not in the file: say so.
    static void noteDropped(const Blob& blob) {
        const size_t lastHolds = blob.last.size() >= sizeof(float) ? 1 : 0;
        if (blob.withSamples <= lastHolds) return;
        std::fprintf(stderr,
                     "kvhost: note: pin %s sent %zu %s with samples; %s holds only the last blob it sent (at sample "
                     "%lld, %zu samples)\n",
                     displayName(blob.name).c_str(), blob.withSamples, blob.withSamples == 1 ? "blob" : "blobs",
                     displayName(blob.output.path).c_str(), static_cast<long long>(blob.lastAt),
                     blob.last.size() / sizeof(float));
    }

    ProcessorHost& host_;
    int32_t blockSize_;
};

// An editor pin that --set, --in or --link gives a value: an input of the editor part.
const EditorPinDescription& writableEditorPin(const EditorPinDescription& pin, const std::string& option) {
    if (pin.direction == mp::DIRECTION_OUT)
        throw HostError(option + ": editor pin \"" + displayName(pin.name) +
                        "\" is an output (the editor part writes it); only inputs take values");
    return pin;
}

// One value given to an input by --set or --in, as far as they can clash.
struct GivenValue {
    std::string option;  // as typed: "--set In=1"
    bool editor = false;
    int32_t id = -1;
    bool stream = false;  // --in of a processor pin: a stream or a blob for the whole render
    int64_t at = 0;       // --set of a processor pin: the sample it takes effect
};

// Two values clash unless both are --set values of one processor pin at different samples.
void refuseClashes(const std::vector<GivenValue>& given, const std::function<std::string(const GivenValue&)>& name) {
    for (size_t j = 0; j < given.size(); ++j)
        for (size_t i = 0; i < j; ++i) {
            const GivenValue &a = given[i], &b = given[j];
            if (a.editor != b.editor || a.id != b.id) continue;
            const bool timed = !a.editor && !a.stream && !b.stream;
            if (timed && a.at != b.at) continue;
            throw HostError("pin \"" + displayName(name(a)) + "\" is given two values (" + displayName(a.option) +
                            " and " + displayName(b.option) +
                            (timed ? ", both at sample " + std::to_string(a.at) : std::string()) +
                            "); an input takes one value at a time");
        }
}

// --set and --in of a module with a processor part: editor pins given a value
// are inputs, and no input gets two values at once.
void checkGivenValues(const RenderSettings& s, const ProcessorInstance& instance,
                      const std::vector<EditorPinDescription>& editorPins) {
    std::vector<GivenValue> given;
    const auto add = [&](const std::string& option, const std::string& text, bool set) {
        const auto [pinText, value] = splitAssignment(text, option.c_str());
        const NamedPin named = namePin(instance, editorPins, pinText);
        GivenValue v{option + " " + text, named.editor, named.id, !set && !named.editor, 0};
        if (named.editor) writableEditorPin(findEditorPin(editorPins, std::to_string(named.id)), option);
        const auto atSign = value.rfind('@');
        if (set && !named.editor && atSign != std::string::npos) {
            const std::string_view after = std::string_view(value).substr(atSign + 1);
            const auto [end, ec] = std::from_chars(after.data(), after.data() + after.size(), v.at);
            if (ec != std::errc() || end != after.data() + after.size() || after.empty() || v.at < 0)
                return;  // refused with its reason when it is scheduled
        }
        given.push_back(std::move(v));
    };
    for (const auto& text : s.sets) add("--set", text, true);
    for (const auto& text : s.inputs) add("--in", text, false);
    refuseClashes(given, [&](const GivenValue& v) {
        return v.editor ? findEditorPin(editorPins, std::to_string(v.id)).name : instance.pin(v.id).name;
    });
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

// The --png file: its folder checked and a temporary file opened in it
// before anything is rendered (so a missing or full folder fails at once);
// the picture replaces the file only when complete.
class PictureFile {
public:
    explicit PictureFile(const fs::path& target) : target_(target), shown_(displayName(target.string())) {
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) throw HostError("--png " + shown_ + ": is a folder");
            if (!S_ISREG(st.st_mode)) throw HostError("--png " + shown_ + ": is not a regular file");
            if (::access(target.c_str(), W_OK) != 0) throw HostError("--png " + shown_ + ": is not writable");
        }
        fs::path folder = target.parent_path();
        if (folder.empty()) folder = ".";
        const std::string shownFolder = displayName(folder.string());
        if (::stat(folder.c_str(), &st) != 0)
            throw HostError("--png " + shown_ + ": the folder " + shownFolder + " does not exist");
        if (!S_ISDIR(st.st_mode)) throw HostError("--png " + shown_ + ": " + shownFolder + " is not a folder");
        try {
            temporary_ = std::make_unique<TemporaryFile>(folder, target.string());
        } catch (const HostError& e) {
            throw HostError(std::string("--png ") + e.what());
        }
        // A few bytes written now find a full disk before the render.
        static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (::write(temporary_->fd(), signature, sizeof signature) != static_cast<ssize_t>(sizeof signature))
            throw HostError("--png " + shown_ + ": cannot write in the folder " + shownFolder + " (" +
                            writeErrorText(errno) + ")");
    }

    // The view as it stands into the temporary file (locked all along);
    // throws HostError with the reason.
    void complete(const PngView& view) {
        const bool written = view.writeTo(temporary_->fd());
        const int error = errno;
        if (!written || !temporary_->close()) {
            const int reason = written ? errno : error;
            throw HostError("--png " + shown_ + ": cannot be written (" +
                            (reason ? writeErrorText(reason) : "the picture could not be encoded") + ")");
        }
    }
    // The completed picture renamed over the target; throws HostError.
    void commit() { temporary_->commitTo(target_); }

private:
    fs::path target_;
    std::string shown_;
    std::unique_ptr<TemporaryFile> temporary_;
};

// The editor part beside the processor part, linked as the host links them:
// drawn for --png, and there whenever an editor pin is set. Members are
// destroyed in reverse, so the view lets go of the drawing first.
struct ShownEditor {
    ShownEditor(ModuleFile& file, const ModuleDescription& module, std::vector<EditorPinDescription> pins,
                ProcessorInstance& instance, std::map<int32_t, std::vector<uint8_t>> startValues,
                std::vector<fs::path> searchFolders)
        : editor(file.factory(), module.id, std::move(pins), &drawing, std::move(startValues),
                 std::move(searchFolders)),
          link(instance, editor) {}
    CairoDrawing drawing;
    EditorInstance editor;
    ProcessorInstanceLink link;
    std::unique_ptr<PngView> view;  // --png
    float width = 0, height = 0;
};

// Everything a render of a module with a processor part needs, gathered
// before the first block. Members are destroyed in reverse: the editor, the
// taps and the instance before the files its inputs read.
struct RenderJob {
    std::vector<std::unique_ptr<AudioReader>> readers;  // streamed --in files
    std::vector<int32_t> readerPins;
    std::vector<std::string> readerPaths;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> blobs;  // --in of blob inputs, until scheduled
    std::map<int32_t, std::vector<uint8_t>> editorValues;         // --set and --in of editor pins
    std::vector<EditorPinDescription> editorPins;
    std::unique_ptr<ProcessorInstance> instance;
    int64_t total = 0;
    std::string lengthSource;  // the input the length came from, when it did
    int64_t inputFrames = 0;   // its length; the render goes on one block after it
    std::vector<Output> outputs;
    std::unique_ptr<LastBlobs> lastBlobs;
    std::unique_ptr<PictureFile> picture;
    std::unique_ptr<ShownEditor> shown;
};

// Notes on a rate a 32-bit float or a WAV header cannot hold as given.
void noteRate(const RenderSettings& s) {
    const auto moduleRate = static_cast<float>(s.rate);
    if (static_cast<double>(moduleRate) != s.rate)
        std::fprintf(stderr, "kvhost: note: the module runs at %s Hz, the nearest rate a 32-bit float holds to %s Hz\n",
                     rateText(moduleRate).c_str(), rateText(s.rate).c_str());
    if (!s.outputs.empty() && s.rate != std::round(s.rate))
        std::fprintf(stderr, "kvhost: note: a WAV header holds whole Hz: the files say %s Hz\n",
                     rateText(std::round(s.rate)).c_str());
}

// --in: files of audio inputs opened to be streamed, files of blob inputs
// (processor or editor) read into sample blobs.
void openInputs(const RenderSettings& s, RenderJob& job) {
    ProcessorInstance& instance = *job.instance;
    for (const auto& text : s.inputs) {
        auto [pinText, path] = splitAssignment(text, "--in");
        const NamedPin named = namePin(instance, job.editorPins, pinText);
        if (named.editor) {
            const auto& pin = findEditorPin(job.editorPins, std::to_string(named.id));
            if (pin.datatype != mp::DATATYPE_BLOB)
                throw HostError("--in: editor pin \"" + displayName(pin.name) + "\" is not a blob pin");
            job.editorValues[pin.id] = readBlobInput(path, pin.name);
            continue;
        }
        const auto& described = instance.pin(named.id);
        const bool audio = described.datatype == mp::DATATYPE_AUDIO;
        if ((!audio && described.datatype != mp::DATATYPE_BLOB) || described.direction != mp::DIRECTION_IN)
            throw HostError("--in: pin \"" + displayName(pinText) + "\" is neither an audio input nor a blob input");
        if (!audio) {
            job.blobs.emplace_back(named.id, readBlobInput(path, described.name));
            continue;
        }
        auto reader = openInput(path, described.name);
        if (static_cast<double>(reader->sampleRate()) != std::round(s.rate))
            std::fprintf(stderr, "kvhost: note: %s is at %u Hz, rendering at %s Hz\n", displayName(path).c_str(),
                         reader->sampleRate(), rateText(s.rate).c_str());
        job.readers.push_back(std::move(reader));
        job.readerPins.push_back(named.id);
        job.readerPaths.push_back(path);
    }
}

// The render length: as given; else the longest streamed input and one block
// after it, in which its stream stops (a module that acts when its input ends,
// such as a recorder in streaming mode, sees it end); else 1 s.
void decideLength(const RenderSettings& s, int64_t given, RenderJob& job) {
    if (given < 0 && job.readers.empty() && s.rate > static_cast<double>(MAX_RENDER_SAMPLES))
        throw HostError("the default length, 1 s, is more than " + std::to_string(MAX_RENDER_SAMPLES) + " samples at " +
                        rateText(s.rate) + " Hz: give --samples");
    job.total = given >= 0 ? given : static_cast<int64_t>(std::llround(s.rate));
    if (given < 0 && !job.readers.empty()) {
        job.total = -1;
        for (size_t i = 0; i < job.readers.size(); ++i)
            if (job.readers[i]->frames() > job.total) {
                job.total = job.readers[i]->frames();
                job.lengthSource = job.readerPaths[i];
            }
        job.inputFrames = job.total;
        job.total += s.block;
    }
    if (!s.outputs.empty() && static_cast<uint64_t>(job.total) > FloatWavWriter::maxFrames(1)) {
        const std::string why = !job.lengthSource.empty()
                                    ? " (the length of --in " + displayName(job.lengthSource) + ")"
                                : given < 0 ? " (1 s, the default length)"
                                            : "";
        throw HostError("a render of " + std::to_string(job.total) + " samples" + why +
                        " does not fit a 32-bit float WAV file (at most " +
                        std::to_string(FloatWavWriter::maxFrames(1)) + " samples)");
    }
}

// Streamed inputs and blobs onto the instance, after the --set values; a
// blob's copy here is let go as soon as the instance holds it.
void scheduleInputs(RenderJob& job) {
    for (size_t i = 0; i < job.readers.size(); ++i)
        job.instance->setAudioSource(job.readerPins[i], *job.readers[i]);  // the first channel, as blocks need it
    for (auto& [pin, bytes] : job.blobs) {
        const Allocating use("the blob of pin " + displayName(job.instance->pin(pin).name) + ": " +
                             std::to_string(bytes.size()) + " bytes");
        job.instance->setBlob(pin, bytes);
        std::vector<uint8_t>().swap(bytes);
    }
    job.blobs.clear();
}

// --out: every output file opened (as a temporary file beside it) before rendering.
void openOutputs(const RenderSettings& s, RenderJob& job) {
    ProcessorInstance& instance = *job.instance;
    job.lastBlobs = std::make_unique<LastBlobs>(instance.host(), s.block);
    for (const auto& text : s.outputs) {
        auto [pinText, path] = splitAssignment(text, "--out");
        const int32_t pin = instance.pinIndex(pinText);
        const auto& described = instance.pin(pin);
        const bool audio = described.datatype == mp::DATATYPE_AUDIO;
        if ((!audio && described.datatype != mp::DATATYPE_BLOB) || described.direction != mp::DIRECTION_OUT)
            throw HostError("--out: pin \"" + displayName(pinText) + "\" is neither an audio output nor a blob output");
        if (audio)
            job.outputs.push_back({pin, path, nullptr, {}});
        else
            job.lastBlobs->blobs.push_back({{pin, path, nullptr, {}}, described.name, false, {}});
    }
    const auto rate = static_cast<uint32_t>(std::llround(s.rate));
    for (auto& out : job.outputs) out.writer = std::make_unique<FloatWavWriter>(out.path, rate);
    for (auto& blob : job.lastBlobs->blobs)
        blob.output.writer = std::make_unique<FloatWavWriter>(blob.output.path, rate);
    if (job.outputs.empty() && job.lastBlobs->blobs.empty())  // nothing chosen: summarise every audio output
        for (const auto& pin : instance.pins())
            if (pin.datatype == mp::DATATYPE_AUDIO && pin.direction == mp::DIRECTION_OUT)
                job.outputs.push_back({pin.id, "", nullptr, {}});
}

// A module whose editor part draws a view, checked before any part of it
// runs: a part that acts on its values (a saver) would act before the refusal.
void requireDrawingEditor(ModuleFile& file, const ModuleDescription& module, const char* option) {
    const std::string id = displayName(module.idUtf8);
    if (!file.offersPart(module.id, mp::PART_EDITOR))
        throw HostError(std::string(option) + " draws an editor part's view: module \"" + id + "\" has no editor part");
    // Bare: no pin gets a value, so it does nothing a value sets off.
    if (!EditorInstance(file.factory(), module.id).draws())
        throw HostError(std::string(option) + " draws an editor part's view: the editor part of module \"" + id +
                        "\" does not draw");
}

// The editor part, when --png draws it or an editor pin is set.
void openEditor(const RenderSettings& s, ModuleFile& file, const ModuleDescription& module, const HostWorld& world,
                RenderJob& job) {
    if (!s.png.empty()) {
        job.picture = std::make_unique<PictureFile>(s.png);
        requireDrawingEditor(file, module, "--png");
    }
    if (s.png.empty() && job.editorValues.empty()) return;
    job.shown = std::make_unique<ShownEditor>(file, module, job.editorPins, *job.instance, std::move(job.editorValues),
                                              world.searchFolders());
    job.shown->editor.host().setRecordLimit(MAX_SENT_LINES);  // a record that grows with the render is not read
    job.shown->editor.host().setSkinFolder(s.skin);
    if (s.png.empty()) return;
    const auto [width, height] = parseSize(s.pngSize);
    if (const std::string note = drawingIntervalNote(s); !note.empty())
        std::fprintf(stderr, "kvhost: note: %s\n", note.c_str());
    const Allocating use(viewUse(width, height));
    job.shown->view = std::make_unique<PngView>(job.shown->editor, width, height);
    job.shown->width = width;
    job.shown->height = height;
}

// Plan: the instance, its inputs, values, outputs and editor, every file
// opened, before the first block.
RenderJob planRender(const RenderSettings& s, int64_t given, ModuleFile& file, const Described& described,
                     const ModuleDescription& module) {
    if (!s.overlay.empty())
        throw HostError("--overlay draws over the view of a module with an editor part only; \"" +
                        displayName(module.idUtf8) + "\" has a processor part");
    InstanceOptions options;
    options.sampleRate = static_cast<float>(s.rate);
    options.blockSize = s.block;
    options.repeatOverride = s.repeat;
    options.collectOutputs = false;
    options.recordLimit = MAX_SENT_LINES;
    options.world = std::make_shared<HostWorld>();
    for (const auto& dir : s.searchDirs) options.world->addSearchFolder(dir);
    RenderJob job;
    job.editorPins = parseEditorPins(described.xml)[module.idUtf8];
    job.instance = std::make_unique<ProcessorInstance>(file.factory(), module, options);
    checkGivenValues(s, *job.instance, job.editorPins);
    openInputs(s, job);
    decideLength(s, given, job);
    for (auto& [pin, value] : scheduleSets(*job.instance, job.editorPins, s.sets, job.total))
        job.editorValues[pin] = std::move(value);
    scheduleInputs(job);
    openOutputs(s, job);
    openEditor(s, file, module, *options.world, job);
    noteRate(s);
    return job;
}

// Run: every block, outputs summarised and written as they come; the view
// drawn every --png-every and after the last block.
void runBlocks(const RenderSettings& s, RenderJob& job) {
    std::vector<const float*> buffers;
    for (const auto& out : job.outputs) buffers.push_back(job.instance->buffer(out.pin).data());
    ShownEditor* shown = job.shown.get();
    const int64_t every = shown && shown->view ? pngInterval(s) : 0;
    int64_t nextDrawing = every > 0 ? every : INT64_MAX;
    bool drawn = false;  // the view shows the last block
    for (int64_t done = 0; done < job.total;) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(job.total - done, s.block));
        if (shown)
            shown->link.renderBlock(count);
        else
            job.instance->renderBlock(count);
        for (size_t i = 0; i < job.outputs.size(); ++i) {
            job.outputs[i].summary.add(buffers[i], count);
            if (job.outputs[i].writer) job.outputs[i].writer->write(buffers[i], static_cast<size_t>(count));
        }
        done += count;
        drawn = done >= nextDrawing;
        if (drawn) {
            const Allocating use(viewUse(shown->width, shown->height));
            shown->view->render();
            nextDrawing = (done / every + 1) * every;
        }
    }
    if (shown && shown->view && !drawn) {
        const Allocating use(viewUse(shown->width, shown->height));
        shown->view->render();
    }
}

// Why a blob output may have sent nothing: a streamed input that had not
// ended when the render stopped, so no module saw its stream stop (a
// recorder in streaming mode publishes its take only then). Empty otherwise.
std::string unendedInput(const RenderJob& job) {
    for (size_t i = 0; i < job.readers.size(); ++i)
        if (job.readers[i]->openedFrames() >= job.total)
            return " (" + displayName(job.readerPaths[i]) + " streams up to the render's end at sample " +
                   std::to_string(job.total) +
                   ", so no module saw its stream stop: render longer, or leave out --seconds and --samples)";
    return "";
}

// A module that went silent during the render, or an editor that refused a
// start value, fails the run with its reason: the result is not what was asked.
void failWhenSilenced(const std::string& moduleId, const ProcessorInstance* instance, const EditorInstance* editor) {
    const std::string name = "module \"" + displayName(moduleId) + "\"";
    if (instance != nullptr && instance->silentFrom())
        throw HostError(name +
                        (instance->silenceReason() == mp::PROCESSING_REFUSED_FAULT ? " threw" : " refused its pins") +
                        " and went silent from sample " + std::to_string(*instance->silentFrom()));
    if (editor == nullptr || !editor->refusedStartValue()) return;
    const auto [pin, result] = *editor->refusedStartValue();
    std::string pinName = std::to_string(pin);
    for (const auto& described : editor->pins())
        if (described.id == pin) pinName = std::string(1, '"').append(displayName(described.name)).append(1, '"');
    throw HostError("the editor of " + name + " refused the start value of pin " + pinName + " (result " +
                    std::to_string(result) + ")");
}

// The files the editors had the host locate, added to located.
void addLocated(std::vector<fs::path>& located, const EditorInstance* editor) {
    if (editor == nullptr) return;
    const auto& paths = editor->host().locatedFiles().paths();
    located.insert(located.end(), paths.begin(), paths.end());
}

// Check: what the run did that fails it, found before any file is replaced.
void checkRun(const RenderSettings& s, const ModuleDescription& module, RenderJob& job) {
    const EditorInstance* editor = job.shown ? &job.shown->editor : nullptr;
    failWhenSilenced(module.idUtf8, job.instance.get(), editor);
    std::vector<fs::path> located = job.instance->host().world().locatedFiles().paths();
    addLocated(located, editor);
    checkLocatedFilesSpared(s, located);
    job.lastBlobs->check();
}

// Every output completed as its temporary file; a write that fails fails the run.
void completeFiles(const RenderSettings& s, RenderJob& job) {
    for (auto& out : job.outputs)
        if (out.writer) out.writer->finish();
    if (job.picture) {
        const Allocating use(viewUse(job.shown->width, job.shown->height));
        job.picture->complete(*job.shown->view);
        std::printf("Editor view %gx%g -> %s\n", static_cast<double>(job.shown->width),
                    static_cast<double>(job.shown->height), displayName(s.png.string()).c_str());
    }
    job.lastBlobs->complete(unendedInput(job));
}

// What the run printed has reached standard output, so that a run whose
// report is lost replaces nothing; throws HostError.
void requireStandardOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    const int error = errno;
    std::clearerr(stdout);  // said once, here
    throw HostError(std::string("cannot write standard output (") + (error ? std::strerror(error) : "write error") +
                    ")");
}

// Commit: the one place files are replaced, once everything else succeeded.
void commitFiles(RenderJob& job) {
    requireStandardOutput();
    for (auto& out : job.outputs)
        if (out.writer) out.writer->commit();
    for (auto& blob : job.lastBlobs->blobs) blob.output.writer->commit();
    if (job.picture) job.picture->commit();
}

// Notes on streamed inputs that shrank while they were read: the pin got
// silence from where the file ended.
void noteShrunkInputs(const RenderJob& job) {
    for (size_t i = 0; i < job.readers.size(); ++i)
        noteShrunk(*job.readers[i], job.readerPaths[i], job.instance->pin(job.readerPins[i]).name,
                   "got silence from there");
}

void report(const RenderSettings& s, RenderJob& job) {
    ProcessorInstance& instance = *job.instance;
    printSentValues(instance, s.block);
    if (!job.lengthSource.empty())
        std::printf(
            "Length: %lld samples (%.6g s at %s Hz): the longest --in file, %s (%lld samples), and one "
            "block after it, in which its stream stops\n",
            static_cast<long long>(job.total), static_cast<double>(job.total) / s.rate, rateText(s.rate).c_str(),
            displayName(job.lengthSource).c_str(), static_cast<long long>(job.inputFrames));
    for (const auto& out : job.outputs) printSummary(instance.pin(out.pin).name, out.summary, out.path);
    for (const auto& blob : job.lastBlobs->blobs) printSummary(blob.name, blob.output.summary, blob.output.path);
    const auto& host = instance.host();
    for (const auto& problem : host.unexpectedCalls())
        std::fprintf(stderr, "kvhost: module called %s\n", problem.c_str());
    if (const size_t more = host.notRecorded(CallKind::Unexpected))
        std::fprintf(stderr, "kvhost: module called unexpected slots %zu more times\n", more);
}

// Plan, run, check, complete, commit: a run that fails at any step replaces
// no file (the temporary files are removed with the job).
int render(const RenderSettings& s, int64_t given, ModuleFile& file, const Described& described,
           const ModuleDescription& module) {
    RenderJob job = planRender(s, given, file, described, module);
    runBlocks(s, job);
    noteShrunkInputs(job);
    checkRun(s, module, job);
    completeFiles(s, job);
    report(s, job);
    commitFiles(job);
    return 0;
}

// Editor pins have no timeline: two start values for one pin (--set or --in) clash.
void refuseEditorClashes(const std::vector<EditorPinDescription>& pins, const std::vector<std::string>& sets,
                         const char* setOption, const std::vector<std::string>& inputs) {
    std::vector<GivenValue> given;
    for (const auto& text : sets)
        given.push_back({std::string(setOption) + " " + text, true,
                         findEditorPin(pins, splitAssignment(text, setOption).first).id});
    for (const auto& text : inputs)
        given.push_back({"--in " + text, true, findEditorPin(pins, splitAssignment(text, "--in").first).id});
    refuseClashes(given, [&pins](const GivenValue& v) { return findEditorPin(pins, std::to_string(v.id)).name; });
}

// Start values of editor pins from PIN=VALUE texts. Editor pins have no
// timeline: the whole text is the value.
std::map<int32_t, std::vector<uint8_t>> editorStartValues(const std::vector<EditorPinDescription>& pins,
                                                          const std::vector<std::string>& texts, const char* option) {
    refuseEditorClashes(pins, texts, option, {});
    std::map<int32_t, std::vector<uint8_t>> values;
    for (const auto& text : texts) {
        const auto [name, value] = splitAssignment(text, option);
        const auto& pin = writableEditorPin(findEditorPin(pins, name), option);
        values[pin.id] = pinValueBytes(asInputPin(pin), value);
    }
    return values;
}

// What an editor-only module's run needs, gathered before the editor starts.
struct EditorJob {
    std::map<std::string, std::vector<EditorPinDescription>> editorPins;
    const std::vector<EditorPinDescription>* pins = nullptr;
    std::map<int32_t, std::vector<uint8_t>> startValues;
    std::vector<std::pair<const EditorPinDescription*, Output>> outputs;
    std::unique_ptr<PictureFile> picture;
    // --overlay: a second editor-only module, its pins joined to the first's by --link.
    std::u16string overlayId;
    const std::vector<EditorPinDescription>* overlayPins = nullptr;
    std::map<int32_t, std::vector<uint8_t>> overlayStart;
    std::vector<std::pair<int32_t, int32_t>> links;
};

const EditorPinDescription& editorBlobPin(const EditorJob& job, const std::string& moduleId, const std::string& name,
                                          const char* option) {
    const auto& pin = findEditorPin(*job.pins, name);
    if (pin.datatype != mp::DATATYPE_BLOB)
        throw HostError(std::string(option) + ": pin \"" + displayName(name) + "\" of the editor-only module \"" +
                        displayName(moduleId) + "\" is not a blob pin");
    return pin;
}

void planOverlay(const RenderSettings& s, ModuleFile& file, const Described& described, EditorJob& job) {
    if (s.overlay.empty()) return;
    const auto* overlay = findModule(described.modules, utf8ToUtf16(s.overlay));
    if (overlay == nullptr || !overlay->pins.empty() || file.offersPart(overlay->id, mp::PART_PROCESSOR) ||
        !file.offersPart(overlay->id, mp::PART_EDITOR) || job.editorPins[overlay->idUtf8].empty())
        throw HostError("--overlay \"" + displayName(s.overlay) + "\" is not an editor-only module described for " +
                        displayName(s.kvx.filename().string()));
    requireDrawingEditor(file, *overlay, "--overlay");
    job.overlayId = overlay->id;
    job.overlayPins = &job.editorPins[overlay->idUtf8];
    job.overlayStart = editorStartValues(*job.overlayPins, s.overlaySets, "--overlay-set");
    for (const auto& text : s.links) {
        const auto [from, to] = splitAssignment(text, "--link");
        job.links.emplace_back(findEditorPin(*job.pins, from).id,
                               writableEditorPin(findEditorPin(*job.overlayPins, to), "--link").id);
    }
}

// Plan: start values, blob files read, output and picture files opened.
EditorJob planEditorOnly(const RenderSettings& s, ModuleFile& file, const Described& described,
                         const ModuleDescription& module) {
    EditorJob job;
    job.editorPins = parseEditorPins(described.xml);
    job.pins = &job.editorPins[module.idUtf8];
    if (job.pins->empty())
        throw HostError("module \"" + displayName(module.idUtf8) + "\" has no processor part in " +
                        displayName(s.kvx.filename().string()) + " and no editor pins described");
    refuseEditorClashes(*job.pins, s.sets, "--set", s.inputs);
    job.startValues = editorStartValues(*job.pins, s.sets, "--set");
    for (const auto& text : s.inputs) {
        const auto [name, path] = splitAssignment(text, "--in");
        const auto& pin = writableEditorPin(editorBlobPin(job, module.idUtf8, name, "--in"), "--in");
        job.startValues[pin.id] = readBlobInput(path, pin.name);
    }
    const auto rate = static_cast<uint32_t>(std::llround(s.rate));
    for (const auto& text : s.outputs) {
        const auto [name, path] = splitAssignment(text, "--out");
        job.outputs.push_back({&editorBlobPin(job, module.idUtf8, name, "--out"), Output{0, path, nullptr, {}}});
    }
    for (auto& [pin, out] : job.outputs) out.writer = std::make_unique<FloatWavWriter>(out.path, rate);
    if (!s.png.empty()) {
        job.picture = std::make_unique<PictureFile>(s.png);
        requireDrawingEditor(file, module, "--png");
    }
    planOverlay(s, file, described, job);
    return job;
}

// Check: editors that refused a start value, and outputs onto files the editors located.
void checkEditorRun(const RenderSettings& s, const ModuleDescription& module, EditorInstance& editor,
                    EditorInstance* overlay) {
    failWhenSilenced(module.idUtf8, nullptr, &editor);
    if (overlay) failWhenSilenced(s.overlay, nullptr, overlay);
    std::vector<fs::path> located;
    addLocated(located, &editor);
    addLocated(located, overlay);
    checkLocatedFilesSpared(s, located);
}

// Complete, as temporary files: the picture (with the overlay drawn over it)
// and the blob pins' final values.
void completeEditorFiles(const RenderSettings& s, EditorJob& job, EditorInstance& editor, EditorInstance* overlay) {
    if (job.picture) {
        const auto [width, height] = parseSize(s.pngSize);
        const Allocating use(viewUse(width, height));
        PngView view(editor, width, height);
        if (overlay) view.addOverlay(*overlay);
        view.render();
        job.picture->complete(view);
        std::printf("Editor view %gx%g%s -> %s\n", static_cast<double>(width), static_cast<double>(height),
                    overlay ? (" with " + displayName(s.overlay) + " over it").c_str() : "",
                    displayName(s.png.string()).c_str());
    }
    for (auto& [pin, out] : job.outputs) {
        const std::vector<uint8_t>* held = editor.heldValue(pin->id);  // written in place: a take may be large
        const std::span<const uint8_t> bytes = held ? std::span<const uint8_t>(*held) : std::span<const uint8_t>();
        if (bytes.empty())
            std::fprintf(stderr, "kvhost: note: pin %s holds no blob; %s holds no samples\n",
                         displayName(pin->name).c_str(), displayName(out.path).c_str());
        writeSamples(out, bytes, pin->name);
    }
}

void commitEditorFiles(EditorJob& job) {
    requireStandardOutput();
    for (auto& [pin, out] : job.outputs) out.writer->commit();
    if (job.picture) job.picture->commit();
}

void reportEditorOnly(EditorJob& job, EditorInstance& editor) {
    int lines = 0;
    for (const auto& sent : editor.host().pinValues()) {
        if (++lines > MAX_SENT_LINES) break;
        const auto& pin = findEditorPin(*job.pins, std::to_string(sent.pin));
        std::printf("%s = %s\n", displayName(pin.name).c_str(), valueText(pin.datatype, sent.bytes).c_str());
    }
    if (lines > MAX_SENT_LINES) std::printf("(%zu more values sent)\n", editor.host().pinValuesSent() - MAX_SENT_LINES);
    for (const auto& [pin, out] : job.outputs) printSummary(pin->name, out.summary, out.path);
}

// A module the file offers only an editor part of runs on the user-interface
// side alone: no audio, no timeline. Its pins get their start values in pin
// order (--set and --in in place of the description's defaults), as a host
// sends them when it loads a patch; --out writes a blob pin's final value.
int renderEditorOnly(const RenderSettings& s, ModuleFile& file, const Described& described,
                     const ModuleDescription& module) {
    EditorJob job = planEditorOnly(s, file, described, module);
    std::printf("%s has an editor part only: its pins are set in pin order, no audio is rendered\n",
                displayName(module.idUtf8).c_str());
    CairoDrawing drawing;
    const std::vector<fs::path> folders(s.searchDirs.begin(), s.searchDirs.end());
    EditorInstance editor(file.factory(), module.id, *job.pins, &drawing, std::move(job.startValues), folders);
    editor.host().setSkinFolder(s.skin);
    std::unique_ptr<EditorInstance> overlay;
    Patch patch;
    if (!job.overlayId.empty()) {
        overlay = std::make_unique<EditorInstance>(file.factory(), job.overlayId, *job.overlayPins, &drawing,
                                                   job.overlayStart, folders);
        overlay->host().setSkinFolder(s.skin);
        // A joined pin starts with the value its source holds; later sends travel through the patch.
        for (const auto& [from, to] : job.links) {
            patch.connect(editor, from, *overlay, to);
            if (const auto value = editor.pinValue(from)) overlay->setPin(to, *value);
        }
    }
    checkEditorRun(s, module, editor, overlay.get());
    completeEditorFiles(s, job, editor, overlay.get());
    reportEditorOnly(job, editor);
    commitEditorFiles(job);
    return 0;
}

// The module description the render names; throws HostError listing those described.
const ModuleDescription& describedModule(const RenderSettings& s, const Described& described) {
    const auto* module = findModule(described.modules, kvhost::utf8ToUtf16(s.moduleId));
    if (module) return *module;
    std::string listed;
    for (const auto& m : described.modules) listed += (listed.empty() ? "\"" : ", \"") + displayName(m.idUtf8) + "\"";
    throw HostError("module ID \"" + displayName(s.moduleId) + "\" is not described for " +
                    displayName(s.kvx.filename().string()) + " (described: " + listed + ")");
}

}  // namespace

int runRender(const RenderSettings& s) {
    const int64_t given = checkRenderSettings(s);
    if (!s.outputs.empty() && given > 0 && static_cast<uint64_t>(given) > FloatWavWriter::maxFrames(1))
        throw HostError("a render of " + std::to_string(given) +
                        " samples does not fit a 32-bit float WAV file (at most " +
                        std::to_string(FloatWavWriter::maxFrames(1)) + " samples)");
    checkOutputFiles(s);

    ModuleFile file(s.kvx);
    const Described described = descriptionsFor(file, s.descriptions);
    checkReadFilesSpared(s, descriptionFileFor(file.path(), s.descriptions));
    const ModuleDescription& module = describedModule(s, described);
    try {
        if (module.pins.empty() && !file.offersPart(module.id, mp::PART_PROCESSOR) &&
            file.offersPart(module.id, mp::PART_EDITOR))
            return renderEditorOnly(s, file, described, module);
        return render(s, given, file, described, module);
    } catch (const std::bad_alloc&) {
        if (!allocating.empty()) throw HostError("not enough memory for " + allocating);
        throw HostError("not enough memory for the render: its buffers need about " +
                        std::to_string(bufferBytes(module, s)) + " bytes (--block " + std::to_string(s.block) +
                        " samples for every audio pin, plus file buffers)");
    }
}

int runDemo(const fs::path& kvx, const std::string& out) {
    RenderSettings s;
    s.kvx = kvx;
    s.moduleId = "KV ADSR4";
    s.seconds = 1.0;
    s.lengthGiven = true;
    s.sets = {"Gate=true@0",   "Trigger=true@0",   "Gate=false@24000", "AttackTime=0.5",
              "DecayTime=0.5", "SustainLevel=0.5", "ReleaseTime=0.6"};
    s.outputs = {"EnvelopeOut=" + out};
    std::printf("ADSR demo: gate on at 0 s, off at 0.5 s; 1 s at 48000 Hz from %s\n",
                displayName(kvx.string()).c_str());
    return runRender(s);
}

}  // namespace kvhost::cli
