// Checks and parses what kvhost is told on its command line.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "host/HostError.h"
#include "tools/Commands.h"

namespace kvhost::cli {

namespace {

bool parseWhole(std::string_view text, int64_t& out) {
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

bool parseFinite(std::string_view text, double& out) {
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && std::isfinite(out);
}

int64_t wholeNumber(const std::string& text, const char* option, const char* what, int64_t min, int64_t max) {
    int64_t value = 0;
    if (!parseWhole(text, value) || value < min || value > max)
        throw HostError(std::string(option) + " \"" + text + "\": expected a whole number of " + what + " from " +
                        std::to_string(min) + " to " + std::to_string(max));
    return value;
}

}  // namespace

const char* const VALUE_RULES =
    "Values:\n"
    "  float, audio  a number a 32-bit float holds: -3.4028235e38 to 3.4028235e38 (larger ones are\n"
    "                refused, smaller than 1.4e-45 in size round to 0), or inf, -inf, nan\n"
    "  int, enum     a whole number from -2147483648 to 2147483647\n"
    "  bool          true, false, on, off, 1 or 0\n"
    "  text          UTF-8 text\n"
    "  blob          hexadecimal digits, two per byte\n";

void readRenderNumbers(const RenderNumberTexts& texts, RenderSettings& s) {
    if (!texts.block.empty()) s.block = static_cast<int32_t>(wholeNumber(texts.block, "--block", "samples", 1, 65536));
    if (!texts.samples.empty()) s.samples = wholeNumber(texts.samples, "--samples", "samples", 0, MAX_RENDER_SAMPLES);
    if (!texts.repeat.empty())
        s.repeat = static_cast<int32_t>(wholeNumber(texts.repeat, "--repeat", "copies", 0, MAX_PIN_REPEAT));
    if (!texts.seconds.empty()) {
        if (!parseFinite(texts.seconds, s.seconds) || s.seconds < 0.0)
            throw HostError("--seconds \"" + texts.seconds + "\": expected a number of seconds, 0 or more");
    }
    if (!texts.pngEvery.empty()) {
        if (!parseFinite(texts.pngEvery, s.pngEvery) || !(s.pngEvery > 0.0))
            throw HostError("--png-every \"" + texts.pngEvery + "\": expected a number of seconds above 0");
    }
}

std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw HostError(std::string(option) + " \"" + text + "\": expected PIN=VALUE");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

int64_t checkRenderSettings(const RenderSettings& s) {
    checkRate(s);
    if (s.block < 1 || s.block > 65536) throw HostError("--block must be 1 to 65536 samples");
    if (s.repeat > MAX_PIN_REPEAT)
        throw HostError("--repeat must be 0 to " + std::to_string(MAX_PIN_REPEAT) + " copies");
    parseSize(s.pngSize);  // before anything is rendered
    if (s.pngEvery > 0.0 && s.png.empty()) throw HostError("--png-every draws the view for --png: give --png FILE");
    if (s.overlay.empty() && !(s.overlaySets.empty() && s.links.empty()))
        throw HostError("--overlay-set and --link set the pins of an --overlay module: give --overlay ID");
    if (!s.overlay.empty() && s.png.empty())
        throw HostError("--overlay draws over the view for --png: give --png FILE");
    std::error_code ec;
    if (!fs::is_directory(s.skin, ec)) throw HostError("--skin " + s.skin.string() + " is not a folder");
    int64_t total = s.samples;
    if (total > MAX_RENDER_SAMPLES)
        throw HostError("--samples must be 0 to " + std::to_string(MAX_RENDER_SAMPLES) + " samples");
    if (total < 0) {
        const double limit = static_cast<double>(MAX_RENDER_SAMPLES) / s.rate;
        if (!(s.seconds >= 0.0) || !(s.seconds <= limit)) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "--seconds %g: a render is 0 to %lld samples long, at most %.0f s at %g Hz", s.seconds,
                          static_cast<long long>(MAX_RENDER_SAMPLES), std::floor(limit), static_cast<double>(s.rate));
            throw HostError(text);
        }
        total = static_cast<int64_t>(std::llround(s.seconds * s.rate));
    }
    return total;
}

int64_t pngInterval(const RenderSettings& s) {
    if (!(s.pngEvery > 0.0)) return 0;
    // At least one sample apart; an interval beyond any render length draws only at the end.
    const double samples = std::round(s.pngEvery * static_cast<double>(s.rate));
    return samples >= static_cast<double>(MAX_RENDER_SAMPLES) ? 0 : std::max<int64_t>(1, static_cast<int64_t>(samples));
}

void scheduleSets(ProcessorInstance& instance, const std::vector<std::string>& sets, int64_t total) {
    for (const auto& text : sets) {
        auto [pinText, value] = splitAssignment(text, "--set");
        int64_t at = 0;
        const auto atSign = value.rfind('@');
        if (atSign != std::string::npos) {
            if (!parseWhole(std::string_view(value).substr(atSign + 1), at) || at < 0)
                throw HostError("--set \"" + text + "\": the sample after @ must be a whole number, 0 or more");
            value.resize(atSign);
        }
        instance.setValueText(instance.pinIndex(pinText), value, at);
        if (total >= 0 && at >= total)
            std::fprintf(stderr,
                         "kvhost: warning: --set \"%s\" is scheduled at sample %lld, after the render ends at %lld\n",
                         text.c_str(), static_cast<long long>(at), static_cast<long long>(total));
    }
}

std::pair<float, float> parseSize(const std::string& text) {
    const auto bad = [&](const std::string& why) { return HostError("--png-size \"" + text + "\": " + why); };
    const auto x = text.find('x');
    int64_t w = 0, h = 0;
    if (x == std::string::npos || !parseWhole(std::string_view(text).substr(0, x), w) ||
        !parseWhole(std::string_view(text).substr(x + 1), h) || w < 1 || h < 1 || w > 32767 || h > 32767)
        throw bad("expected WIDTHxHEIGHT, each a whole number from 1 to 32767");
    if (w * h > MAX_PNG_PIXELS)
        throw bad(std::to_string(w * h) + " pixels is more than the " + std::to_string(MAX_PNG_PIXELS) +
                  " (16 megapixels) a view may have");
    return {static_cast<float>(w), static_cast<float>(h)};
}

}  // namespace kvhost::cli
