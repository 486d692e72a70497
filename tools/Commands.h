// The commands of kvhost and what they share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "host/editor/EditorInstance.h"

namespace kvhost::cli {

namespace fs = std::filesystem;

struct RenderSettings {
    fs::path kvx;
    std::string moduleId;
    double rate = 48000.0;  // Hz as given; the module gets the nearest float
    int32_t block = 64;
    double seconds = 1.0;
    int64_t samples = -1;
    bool lengthGiven = false;  // --seconds or --samples; else the longest streamed input, or 1 s
    std::vector<std::string> sets, inputs, outputs, searchDirs;
    int32_t repeat = -1;
    fs::path descriptions = KVHOST_DESCRIPTIONS_DIR;
    fs::path skin = KVHOST_SKIN_DIR;  // skin resources the editor part reads (style sheet, bitmap descriptions)
    fs::path png;                     // the editor's view, drawn after rendering
    std::string pngSize = "400x300";
    double pngEvery = 0.0;  // > 0: the view is also drawn every this many seconds while rendering
    // An editor-only module drawn over an editor-only module's view in the PNG,
    // its start values, and FROM=TO joins of the first's pins to its pins.
    std::string overlay;
    std::vector<std::string> overlaySets, links;
};

// The longest render, in samples.
inline constexpr int64_t MAX_RENDER_SAMPLES = 10'000'000'000;
// The largest editor view --png draws, in pixels (each side at most 32767).
inline constexpr int64_t MAX_PNG_PIXELS = 16'777'216;

// The most pixels --png-every draws per second of audio: a larger view is
// drawn less often, so that drawing costs about the same whatever its size.
inline constexpr int64_t MAX_DRAWN_PIXELS_PER_SECOND = 134'217'728;

// The values each pin datatype takes, as the help and `info` state them.
extern const char* const VALUE_RULES;

// render's number options as typed (empty when not given), read into the
// settings; throws HostError for what is not a number in range.
struct RenderNumberTexts {
    std::string rate, block, seconds, samples, repeat, pngEvery;
};
void readRenderNumbers(const RenderNumberTexts& texts, RenderSettings& s);

// "PIN=VALUE" split at the first '='; throws HostError naming the option.
std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option);

// Checks every setting that needs no module; returns the render length in
// samples when --seconds or --samples gives it, else -1 (the length comes
// from the inputs). Throws HostError.
int64_t checkRenderSettings(const RenderSettings& s);
// Samples between two drawings of the view for --png-every (0: drawn once,
// at the end); an interval shorter than the view's size allows
// (MAX_DRAWN_PIXELS_PER_SECOND) is raised to that.
int64_t pngInterval(const RenderSettings& s);
// The note that --png-every is raised for the view's size, or an empty text.
std::string drawingIntervalNote(const RenderSettings& s);
// --rate: at least 1 Hz; with output files, one a WAV header can hold. Throws HostError.
void checkRate(const RenderSettings& s);
// A rate as kvhost prints it: whole rates exactly ("1073741823"), others in
// the fewest digits that read back as the same number.
std::string rateText(double rate);

// A pin named on --set or --in: a processor pin, or an editor pin when
// written gui:NAME (or gui:INDEX), or when only the editor part has the name.
struct NamedPin {
    bool editor = false;
    int32_t id = -1;
};
inline constexpr std::string_view EDITOR_PIN_PREFIX = "gui:";
NamedPin namePin(const ProcessorInstance& instance, const std::vector<EditorPinDescription>& editorPins,
                 const std::string& text);

// Schedules every --set of a processor pin on the instance, and returns the
// start values of the editor pins the sets name (no @SAMPLE there: the whole
// text is the value). Throws HostError. With the render length given, a
// value scheduled at or after its end gets a warning line.
std::map<int32_t, std::vector<uint8_t>> scheduleSets(ProcessorInstance& instance,
                                                     const std::vector<EditorPinDescription>& editorPins,
                                                     const std::vector<std::string>& sets, int64_t total = -1);

// WIDTHxHEIGHT of --png-size: whole numbers 1 to 32767, at most MAX_PNG_PIXELS
// in all; throws HostError.
std::pair<float, float> parseSize(const std::string& text);

// A module file's descriptions: host/descriptions/<stem>.xml, or the one the
// file carries itself.
struct Described {
    std::string xml;
    std::string source;
    std::vector<ModuleDescription> modules;
};
std::optional<Described> findDescriptions(const ModuleFile& file, const fs::path& dir);
Described descriptionsFor(const ModuleFile& file, const fs::path& dir);  // throws HostError when none

// A --search folder that does not exist or is not a folder; throws HostError.
void checkSearchFolders(const std::vector<std::string>& folders);

int runInfo(const fs::path& kvx, const fs::path& descriptionsDir);
int runRender(const RenderSettings& s);
int runDemo(const fs::path& kvx, const std::string& out);

}  // namespace kvhost::cli
