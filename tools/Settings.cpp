// Checks and parses what kvhost is told on its command line.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "host/AudioStream.h"
#include "host/HostError.h"
#include "tools/Commands.h"

namespace kvhost::cli {

namespace {

// Parses the whole text as a signed 64-bit integer with std::from_chars, so leading spaces, a
// leading '+', trailing characters and values beyond int64 all fail; for example "12a" stops at
// 'a' and is refused.
bool parseWhole(std::string_view text, int64_t& out) {
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Parses the whole text as a double; out-of-range text such as "1e400" makes from_chars report an
// error, and "inf" or "nan" parse but are refused by the finiteness test.
bool parseFinite(std::string_view text, double& out) {
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && std::isfinite(out);
}

// Combines parsing with an inclusive range check, so every failure, whether malformed or out of
// range, gives the same message naming the option and its bounds.
int64_t wholeNumber(const std::string& text, const char* option, const char* what, int64_t min, int64_t max) {
    int64_t value = 0;
    if (!parseWhole(text, value) || value < min || value > max)
        throw HostError(std::string(option) + " \"" + text + "\": expected a whole number of " + what + " from " +
                        std::to_string(min) + " to " + std::to_string(max));
    return value;
}

}  // namespace

// Help text that lists the value forms accepted for each pin type.
const char* const VALUE_RULES =
    "Values:\n"
    "  float, audio  a number a 32-bit float holds: -3.4028235e38 to 3.4028235e38 (larger ones are\n"
    "                refused, smaller than 1.4e-45 in size round to 0), or inf, -inf, nan\n"
    "  int, enum     a whole number from -2147483648 to 2147483647\n"
    "  bool          true, false, on, off, 1 or 0\n"
    "  text          UTF-8 text\n"
    "  blob          hexadecimal digits, two per byte\n";

// An empty text means the option was not given, and the field in s keeps its existing value. Only
// the form of each number is checked here; the rate's lower bound and the limits between settings
// are left to checkRenderSettings.
void readRenderNumbers(const RenderNumberTexts& texts, RenderSettings& s) {
    if (!texts.rate.empty() && !parseFinite(texts.rate, s.rate))
        throw HostError("--rate \"" + texts.rate + "\": expected a number of Hz, at least 1");
    // Records whether either length option was given, even if a later parse throws.
    s.lengthGiven = !texts.seconds.empty() || !texts.samples.empty();
    // The 1 to 65536 range fits in int32_t, so the narrowing cast cannot overflow.
    if (!texts.block.empty()) s.block = static_cast<int32_t>(wholeNumber(texts.block, "--block", "samples", 1, 65536));
    if (!texts.samples.empty()) s.samples = wholeNumber(texts.samples, "--samples", "samples", 0, MAX_RENDER_SAMPLES);
    if (!texts.repeat.empty())
        s.repeat = static_cast<int32_t>(wholeNumber(texts.repeat, "--repeat", "copies", 0, MAX_PIN_REPEAT));
    if (!texts.seconds.empty()) {
        // NaN cannot reach the comparison, because parseFinite already refused it.
        if (!parseFinite(texts.seconds, s.seconds) || s.seconds < 0.0)
            throw HostError("--seconds \"" + texts.seconds + "\": expected a number of seconds, 0 or more");
    }
    if (!texts.pngEvery.empty()) {
        if (!parseFinite(texts.pngEvery, s.pngEvery) || !(s.pngEvery > 0.0))
            throw HostError("--png-every \"" + texts.pngEvery + "\": expected a number of seconds above 0");
    }
}

// Splits at the first '=', so "gain=a=b" gives pin "gain" and value "a=b". An empty pin name is
// refused, but an empty value is allowed.
std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw HostError(std::string(option) + " \"" + text + "\": expected PIN=VALUE");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// Whole rates below 2^53 print without a fraction, so 48000.0 gives "48000". Other values,
// including 44100.5, inf and nan, use to_chars' shortest form.
std::string rateText(double rate) {
    char text[64];
    if (std::isfinite(rate) && rate == std::floor(rate) && std::fabs(rate) < 9007199254740992.0) {
        std::snprintf(text, sizeof text, "%.0f", rate);
        return text;
    }
    const auto [end, ec] = std::to_chars(text, text + sizeof text, rate);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

// The finiteness and minimum test comes first, so the float and WAV limits only ever see a rate of
// at least 1.
void checkRate(const RenderSettings& s) {
    const std::string rate = rateText(s.rate);
    if (!std::isfinite(s.rate) || !(s.rate >= 1.0))
        throw HostError("--rate " + rate + ": the sample rate must be a number of Hz, at least 1");
    // The module is told the rate as a 32-bit float: the rates that round to
    // a finite float lie below the largest float plus half its spacing (2^103).
    constexpr double floatLimit = static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;
    if (!(s.rate < floatLimit))
        throw HostError("--rate " + rate +
                        ": the module is told the rate as a 32-bit float, which holds at most 3.4028235e38 Hz");
    // The WAV limits apply only when an output file will be written.
    if (s.outputs.empty()) return;
    // A WAV header holds the rate and the byte rate (rate x 4 bytes x 1 channel) in 32 bits.
    const double rounded = std::round(s.rate);
    constexpr double maxField = std::numeric_limits<uint32_t>::max();
    if (rounded > maxField) throw HostError("--rate " + rate + ": a WAV header holds rates up to 4294967295 Hz");
    if (rounded * 4.0 > maxField)
        throw HostError("--rate " + rate +
                        ": a 32-bit float WAV header cannot hold its byte rate (rate x 4 bytes must be below 2^32; "
                        "at most 1073741823 Hz)");
}

// Folders are checked in order, and the first one that fails throws.
void checkSearchFolders(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        std::error_code ec;
        const auto status = fs::status(folder, ec);
        // Not-found is tested before ec, so a missing folder gets a plain message rather than the
        // system's error text.
        if (status.type() == fs::file_type::not_found)
            throw HostError("--search " + displayName(folder) + ": no such folder");
        if (ec) throw HostError("--search " + displayName(folder) + ": " + ec.message());
        if (status.type() != fs::file_type::directory)
            throw HostError("--search " + displayName(folder) + ": is not a folder");
    }
}

namespace {

// --png-every: no faster than a screen could show (1 ms), nor than once a block.
void checkDrawingInterval(const RenderSettings& s) {
    // A zero interval means no periodic drawing, so there is nothing to check.
    if (!(s.pngEvery > 0.0)) return;
    char every[32];
    std::snprintf(every, sizeof every, "%g", s.pngEvery);
    if (s.pngEvery < 0.001)
        throw HostError(std::string("--png-every ") + every +
                        ": below 1 ms; no screen repaints that often (give 0.001 or more)");
    // For example, block 512 at 48000 Hz lasts about 10.67 ms. Then --png-every 0.005 gives 0.005
    // × 48000 = 240 samples, which is less than 512, so it is refused.
    if (s.pngEvery * s.rate < static_cast<double>(s.block)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "--png-every %s: shorter than one block (%d samples, %.6g ms at %s Hz); the view is drawn at "
                      "most once a block",
                      every, s.block, 1000.0 * s.block / s.rate, rateText(s.rate).c_str());
        throw HostError(text);
    }
}

}  // namespace

// Returns the render length in samples, or -1 when neither --samples nor --seconds was given. The
// rate is checked first, because later messages and limits divide by it.
int64_t checkRenderSettings(const RenderSettings& s) {
    checkRate(s);
    if (s.block < 1 || s.block > 65536) throw HostError("--block must be 1 to 65536 samples");
    if (s.repeat > MAX_PIN_REPEAT)
        throw HostError("--repeat must be 0 to " + std::to_string(MAX_PIN_REPEAT) + " copies");
    // Only validates the size here; the result is discarded.
    parseSize(s.pngSize);  // before anything is rendered
    if (s.pngEvery > 0.0 && s.png.empty()) throw HostError("--png-every draws the view for --png: give --png FILE");
    checkDrawingInterval(s);
    if (s.overlay.empty() && !(s.overlaySets.empty() && s.links.empty()))
        throw HostError("--overlay-set and --link set the pins of an --overlay module: give --overlay ID");
    if (!s.overlay.empty() && s.png.empty())
        throw HostError("--overlay draws over the view for --png: give --png FILE");
    std::error_code ec;
    // is_directory returns false on error as well, so an unreadable path gets the same "is not a
    // folder" message.
    if (!fs::is_directory(s.skin, ec)) throw HostError("--skin " + displayName(s.skin.string()) + " is not a folder");
    checkSearchFolders(s.searchDirs);
    if (s.samples > MAX_RENDER_SAMPLES)
        throw HostError("--samples must be 0 to " + std::to_string(MAX_RENDER_SAMPLES) + " samples");
    // A sample count of 0 or more is returned as is, ahead of any --seconds value.
    if (s.samples >= 0) return s.samples;
    if (!s.lengthGiven) return -1;
    const double limit = static_cast<double>(MAX_RENDER_SAMPLES) / s.rate;
    // The negated comparisons also refuse NaN.
    if (!(s.seconds >= 0.0) || !(s.seconds <= limit)) {
        char text[200];
        std::snprintf(text, sizeof text, "--seconds %g: a render is 0 to %lld samples long, at most %.0f s at %s Hz",
                      s.seconds, static_cast<long long>(MAX_RENDER_SAMPLES), std::floor(limit),
                      rateText(s.rate).c_str());
        throw HostError(text);
    }
    // Rounds to the nearest sample; for example, 1.5 s at 44100 Hz gives 66150.
    return static_cast<int64_t>(std::llround(s.seconds * s.rate));
}

namespace {

// The shortest --png-every, in seconds, at which the view's pixels stay within the drawing budget.
double shortestDrawingInterval(const RenderSettings& s) {
    // Width × height divided by the per-second pixel budget gives how many seconds one full view
    // costs.
    const auto [width, height] = parseSize(s.pngSize);
    return static_cast<double>(width) * static_cast<double>(height) / static_cast<double>(MAX_DRAWN_PIXELS_PER_SECOND);
}

}  // namespace

int64_t pngInterval(const RenderSettings& s) {
    if (!(s.pngEvery > 0.0)) return 0;
    const double seconds = std::max(s.pngEvery, shortestDrawingInterval(s));
    // At least one sample apart; an interval beyond any render length draws only at the end.
    const double samples = std::round(seconds * s.rate);
    // A tiny interval at a low rate can round to 0 samples, so the result is held to at least 1.
    return samples >= static_cast<double>(MAX_RENDER_SAMPLES) ? 0 : std::max<int64_t>(1, static_cast<int64_t>(samples));
}

// Uses the same comparison as pngInterval's max, so it returns a note exactly when that raise
// happens, and an empty string otherwise.
std::string drawingIntervalNote(const RenderSettings& s) {
    if (!(s.pngEvery > 0.0)) return {};
    const double shortest = shortestDrawingInterval(s);
    if (!(s.pngEvery < shortest)) return {};
    char text[300];
    std::snprintf(text, sizeof text,
                  "--png-every %g is raised to %g s: a %s view is drawn at most %.4g times per second of audio "
                  "(%lld pixels drawn per second of audio at most)",
                  s.pngEvery, shortest, s.pngSize.c_str(), 1.0 / shortest,
                  static_cast<long long>(MAX_DRAWN_PIXELS_PER_SECOND));
    return text;
}

NamedPin namePin(const ProcessorInstance& instance, const std::vector<EditorPinDescription>& editorPins,
                 const std::string& text) {
    std::string editorNames;
    for (const auto& pin : editorPins) editorNames += (editorNames.empty() ? "" : ", ") + pin.name;
    // With the prefix, only editor pins are searched, by name or by decimal id.
    if (text.starts_with(EDITOR_PIN_PREFIX)) {
        const std::string name = text.substr(EDITOR_PIN_PREFIX.size());
        for (const auto& pin : editorPins)
            if (pin.name == name || std::to_string(pin.id) == name) return {true, pin.id};
        throw HostError(
            "the editor part has no pin \"" + displayName(name) + "\" (" +
            (editorNames.empty() ? std::string("it has no editor pins described") : "editor pins: " + editorNames) +
            ")");
    }
    // Module pins take precedence: editor pins are searched, by name only, just after pinIndex
    // throws.
    try {
        return {false, instance.pinIndex(text)};
    } catch (const HostError& e) {
        for (const auto& pin : editorPins)
            if (pin.name == text) return {true, pin.id};
        // Without editor pins, the module's own error is rethrown unchanged.
        if (editorNames.empty()) throw;
        throw HostError(std::string(e.what()) + "; editor pins, also as gui:NAME: " + editorNames);
    }
}

// Applies each --set in command-line order. Module pins are timed on the instance, while editor
// pin values are collected by id, so a later --set to the same editor pin replaces the earlier
// one.
std::map<int32_t, std::vector<uint8_t>> scheduleSets(ProcessorInstance& instance,
                                                     const std::vector<EditorPinDescription>& editorPins,
                                                     const std::vector<std::string>& sets, int64_t total) {
    std::map<int32_t, std::vector<uint8_t>> editorValues;
    for (const auto& text : sets) {
        auto [pinText, value] = splitAssignment(text, "--set");
        const NamedPin named = namePin(instance, editorPins, pinText);
        if (named.editor) {  // no timeline: the whole text is the value
            editorValues[named.id] =
                pinValueBytes(asInputPin(findEditorPin(editorPins, std::to_string(named.id))), value);
            continue;
        }
        int64_t at = 0;
        // The last '@' splits off the sample, so "a@b@5" sets "a@b" at sample 5. A value whose
        // text after its last '@' is not a whole number is refused.
        const auto atSign = value.rfind('@');
        if (atSign != std::string::npos) {
            if (!parseWhole(std::string_view(value).substr(atSign + 1), at) || at < 0)
                throw HostError("--set \"" + text + "\": the sample after @ must be a whole number, 0 or more");
            value.resize(atSign);
        }
        instance.setValueText(named.id, value, at);
        // The warning needs a known length; with total -1 every sample is accepted silently.
        if (total >= 0 && at >= total)
            std::fprintf(stderr,
                         "kvhost: warning: --set \"%s\" is scheduled at sample %lld, after the render ends at %lld\n",
                         displayName(text).c_str(), static_cast<long long>(at), static_cast<long long>(total));
    }
    return editorValues;
}

// Splits at the first 'x'; for example, "640x480" gives {640, 480} and "0x10" is refused.
std::pair<float, float> parseSize(const std::string& text) {
    const auto bad = [&](const std::string& why) { return HostError("--png-size \"" + text + "\": " + why); };
    const auto x = text.find('x');
    int64_t w = 0, h = 0;
    if (x == std::string::npos || !parseWhole(std::string_view(text).substr(0, x), w) ||
        !parseWhole(std::string_view(text).substr(x + 1), h) || w < 1 || h < 1 || w > 32767 || h > 32767)
        throw bad("expected WIDTHxHEIGHT, each a whole number from 1 to 32767");
    // Each side is at most 32767, so the int64 product cannot overflow.
    if (w * h > MAX_PNG_PIXELS)
        throw bad(std::to_string(w * h) + " pixels is more than the " + std::to_string(MAX_PNG_PIXELS) +
                  " (16 megapixels) a view may have");
    return {static_cast<float>(w), static_cast<float>(h)};
}

}  // namespace kvhost::cli
