// The representative control settings of a module: which control input gets
// which value, by pin name. module_bench runs its "representative" cases (and
// the cases built on them) at these settings, and a signal-tool scenario that
// runs a module the same way starts from them. A module that runs at its
// description's defaults has no entry. Settings tied to other data of one
// benchmark case (a loop inside a blob, a take length that sets the warm-up)
// stay with that case.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kvtest {

// bool for bool pins, int32_t for int and enum pins, float for float pins.
using ControlValue = std::variant<bool, int32_t, float>;

struct ControlSetting {
    std::string pin;  // the pin's name in the module's description
    ControlValue value;
};

using SettingsTable = std::map<std::string, std::vector<ControlSetting>, std::less<>>;

// Every module ID with settings, each list in the order it is sent.
inline const SettingsTable& representativeSettingsTable() {
    static const SettingsTable table = {
        {"QX_Crusher", {{"Bits", int32_t{8}}, {"RateHz", 8000.0f}}},
        {"Latency", {{"DelaySamples", int32_t{256}}}},
        {"QX_RepLat", {{"LatencySamples", int32_t{256}}}},
        {"FracDelay", {{"DelaySamples", 100.5f}}},
        // Every option on: crossfades, feedback scaling, pitch correction,
        // the second line and the DC blocker.
        {"DWG",
         {{"Crossfade", true},
          {"FeedbackScaling", true},
          {"PitchCorrection", true},
          {"SecondLine", true},
          {"DcBlockAmount", 5.0f}}},
        {"Soundpipe Compressor", {{"Ratio", 4.0f}, {"ThresholdDb", -20.0f}}},
        {"Soundpipe Pshift", {{"ShiftSemitones", 7.0f}}},
        {"sPshift", {{"ShiftSemitones", 7.0f}}},
        {"Soundpipe Delay", {{"TimeSeconds", 0.3f}, {"Feedback", 0.5f}}},
    };
    return table;
}

// The settings of a module ID; empty when it has none.
inline const std::vector<ControlSetting>& representativeSettings(std::string_view moduleId) {
    static const std::vector<ControlSetting> none;
    const auto& table = representativeSettingsTable();
    const auto it = table.find(moduleId);
    return it == table.end() ? none : it->second;
}

}  // namespace kvtest
