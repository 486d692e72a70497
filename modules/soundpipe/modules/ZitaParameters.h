// The eleven reverb parameters shared by the two zita reverb modules: their
// places after the first parameter pin, and the library fields they set.
#pragma once

#include <array>

#include "modules/soundpipe/modules/SpModule.h"

namespace sp_module {

enum ZitaParameter : int32_t {
    ZITA_IN_DELAY_MS,
    ZITA_CROSSOVER_HZ,  // low/mid crossover
    ZITA_RT60_LOW_SECONDS,
    ZITA_RT60_MID_SECONDS,
    ZITA_HF_DAMPING_HZ,
    ZITA_EQ1_FREQ_HZ,
    ZITA_EQ1_LEVEL_DB,
    ZITA_EQ2_FREQ_HZ,
    ZITA_EQ2_LEVEL_DB,
    ZITA_MIX,  // 0 dry .. 1 wet
    ZITA_LEVEL_DB,
    ZITA_PARAMETER_COUNT
};

// The parameter table of the eleven pins from `first` on, with their names.
constexpr std::array<Parameter<sp_zitarev>, ZITA_PARAMETER_COUNT> zitaParameters(int32_t first) {
    return {{
        {first + ZITA_IN_DELAY_MS, "InDelayMs", field<&sp_zitarev::in_delay>},
        {first + ZITA_CROSSOVER_HZ, "CrossoverHz", field<&sp_zitarev::lf_x>},
        {first + ZITA_RT60_LOW_SECONDS, "Rt60LowSeconds", field<&sp_zitarev::rt60_low>},
        {first + ZITA_RT60_MID_SECONDS, "Rt60MidSeconds", field<&sp_zitarev::rt60_mid>},
        {first + ZITA_HF_DAMPING_HZ, "HfDampingHz", field<&sp_zitarev::hf_damping>},
        {first + ZITA_EQ1_FREQ_HZ, "Eq1FreqHz", field<&sp_zitarev::eq1_freq>},
        {first + ZITA_EQ1_LEVEL_DB, "Eq1LevelDb", field<&sp_zitarev::eq1_level>},
        {first + ZITA_EQ2_FREQ_HZ, "Eq2FreqHz", field<&sp_zitarev::eq2_freq>},
        {first + ZITA_EQ2_LEVEL_DB, "Eq2LevelDb", field<&sp_zitarev::eq2_level>},
        {first + ZITA_MIX, "Mix", field<&sp_zitarev::mix>},
        {first + ZITA_LEVEL_DB, "LevelDb", field<&sp_zitarev::level>},
    }};
}

}  // namespace sp_module
