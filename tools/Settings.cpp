// Checks and parses what kvhost is told on its command line.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "host/HostError.h"
#include "tools/Commands.h"

namespace kvhost::cli {

std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw HostError(std::string(option) + " \"" + text + "\": expected PIN=VALUE");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

int64_t checkRenderSettings(const RenderSettings& s) {
    checkRate(s);
    if (s.block < 1 || s.block > 65536) throw HostError("--block must be 1 to 65536 samples");
    int64_t total = s.samples;
    if (total < 0) {
        if (!(s.seconds >= 0.0) || s.seconds * s.rate > 1e10) throw HostError("--seconds is out of range");
        total = static_cast<int64_t>(std::llround(s.seconds * s.rate));
    }
    return total;
}

void scheduleSets(ProcessorInstance& instance, const std::vector<std::string>& sets) {
    for (const auto& text : sets) {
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
}

std::pair<float, float> parseSize(const std::string& text) {
    float w = 0.0f, h = 0.0f;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%fx%f%c", &w, &h, &extra) != 2 || !(w > 0.0f) || !(h > 0.0f) || w > 32767.0f ||
        h > 32767.0f)
        throw HostError("--png-size \"" + text + "\": expected WIDTHxHEIGHT, each 1 to 32767");
    return {w, h};
}

}  // namespace kvhost::cli
