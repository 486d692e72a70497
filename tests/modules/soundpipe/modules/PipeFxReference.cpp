/*
 * Drives each Soundpipe effect directly, as the reference the PipeFxModules tests compare modules
 * against. makeOwned builds a library context and one effect at an integer sample rate.
 * makeReference wraps that pair in `set` and `compute` closures that share ownership of it.
 * renderBoth renders a module instance and its reference from the same audio inputs and parameter
 * timeline. The reference first applies every float input's description default at sample 0, then
 * the changes in sample order, one frame at a time.
 */
#include "tests/modules/soundpipe/modules/PipeFxReference.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "framework/processor/DenormalGuard.h"
#include "framework/processor/MpInterfaces.h"
#include "host/HostError.h"

namespace pfxtest {

// A function-local static, so the module file is loaded on the first call only and every caller
// shares the same set.
const kvtest::ModuleSet& pipeFx() {
    static const kvtest::ModuleSet set("PipeFxModules");
    return set;
}

namespace {

// Owns a context and one effect made the way the modules make them.
template <typename Effect>
struct Owned {
    // Both pointers start null, so the destructor frees only what was actually created.
    sp_data* sp = nullptr;
    Effect* fx = nullptr;
    int (*destroy)(Effect**) = nullptr;
    // The effect is destroyed before the context it was created and initialised with.
    ~Owned() {
        if (fx) destroy(&fx);
        if (sp) sp_destroy(&sp);
    }
};

// The rate is written into the context after sp_create and before `init`, so initialisation sizes
// anything rate-dependent from it. For example, the delay's line holds 2.0 s × 1000 Hz = 2000
// samples.
template <typename Effect, typename Create, typename Init>
std::shared_ptr<Owned<Effect>> makeOwned(int rate, Create create, Init init, int (*destroy)(Effect**)) {
    auto o = std::make_shared<Owned<Effect>>();
    sp_create(&o->sp);
    o->sp->sr = rate;
    o->destroy = destroy;
    create(&o->fx);
    init(o->sp, o->fx);
    return o;
}

// The pin -> parameter maps below are written from the module pin tables,
// independently of the module sources.

// The parameter that the pin named `pin` feeds: params[k] for names[k]; null for another pin.
template <size_t N>
float* parameterOf(std::string_view pin, const std::array<std::string_view, N>& names,
                   const std::array<float*, N>& params) {
    // Linear scan over parallel arrays, where names[k] pairs with params[k]. The first matching
    // name wins. Any other pin yields null, which the callers use to ignore pins that feed no
    // parameter.
    for (size_t k = 0; k < N; ++k)
        if (names[k] == pin) return params[k];
    return nullptr;
}

// The eleven names line up by index with the eleven effect fields below; for example,
// "CrossoverHz" feeds lf_x. Both reverb IDs use this one table.
float* zitaParameter(sp_zitarev* fx, std::string_view pin) {
    static constexpr std::array<std::string_view, 11> names = {
        "InDelayMs",   "CrossoverHz", "Rt60LowSeconds", "Rt60MidSeconds",
        "HfDampingHz", "Eq1FreqHz",   "Eq1LevelDb",     "Eq2FreqHz",
        "Eq2LevelDb",  "Mix",         "LevelDb"};
    // The pointer array is rebuilt on each call from the effect's current fields.
    return parameterOf(
        pin, names,
        std::array<float*, 11>{fx->in_delay, fx->lf_x, fx->rt60_low, fx->rt60_mid, fx->hf_damping, fx->eq1_freq,
                               fx->eq1_level, fx->eq2_freq, fx->eq2_level, fx->mix, fx->level});
}

}  // namespace

// Built once, on first use, from the descriptions in file order.
const std::vector<std::string>& moduleIds() {
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> out;
        for (const auto& d : pipeFx().descriptions()) out.push_back(d.idUtf8);
        return out;
    }();
    return ids;
}

// Each branch captures the owning pointer in both closures and also stores it in `owner`, so the
// context and effect live as long as any copy of the Reference. Paired IDs share one reference
// each: "Soundpipe Pshift" with "sPshift", and the two Zitarev IDs. An unknown ID throws instead
// of returning an empty Reference.
Reference makeReference(std::string_view id, int rate) {
    Reference r;
    if (id == "Soundpipe Autowah") {
        auto o = makeOwned<sp_autowah>(rate, sp_autowah_create, sp_autowah_init, sp_autowah_destroy);
        r.set = [o](std::string_view pin, float v) {
            // These autowah parameters are pointers, so the value is written through them.
            // Bitcrush, crossfade, delay and smoother fields are assigned directly.
            if (pin == "Level") *o->fx->level = v;
            if (pin == "Wah") *o->fx->wah = v;  // an audio input, sampled by the module
            if (pin == "MixPercent") *o->fx->mix = v;
        };
        r.compute = [o](const float* in, float* out) { sp_autowah_compute(o->sp, o->fx, const_cast<float*>(in), out); };
        r.owner = o;
    } else if (id == "Soundpipe Bitcrush") {
        auto o = makeOwned<sp_bitcrush>(rate, sp_bitcrush_create, sp_bitcrush_init, sp_bitcrush_destroy);
        r.set = [o](std::string_view pin, float v) {
            if (pin == "BitDepth") o->fx->bitdepth = v;
            if (pin == "RateHz") o->fx->srate = v;
        };
        r.compute = [o](const float* in, float* out) {
            sp_bitcrush_compute(o->sp, o->fx, const_cast<float*>(in), out);
        };
        r.owner = o;
    } else if (id == "Soundpipe Compressor") {
        auto o = makeOwned<sp_compressor>(rate, sp_compressor_create, sp_compressor_init, sp_compressor_destroy);
        r.set = [o](std::string_view pin, float v) {
            static constexpr std::array<std::string_view, 4> names = {"Ratio", "ThresholdDb", "AttackSeconds",
                                                                      "ReleaseSeconds"};
            const std::array<float*, 4> p = {o->fx->ratio, o->fx->thresh, o->fx->atk, o->fx->rel};
            if (float* parameter = parameterOf(pin, names, p)) *parameter = v;
        };
        r.compute = [o](const float* in, float* out) {
            sp_compressor_compute(o->sp, o->fx, const_cast<float*>(in), out);
        };
        r.owner = o;
    } else if (id == "Soundpipe Crossfade") {
        auto o = makeOwned<sp_crossfade>(rate, sp_crossfade_create, sp_crossfade_init, sp_crossfade_destroy);
        r.set = [o](std::string_view pin, float v) {
            if (pin == "Position") o->fx->pos = v;
        };
        r.compute = [o](const float* in, float* out) {
            // Two inputs, a and b, are read from consecutive slots, so the frame must hold both
            // audio inputs in pin order.
            sp_crossfade_compute(o->sp, o->fx, const_cast<float*>(in), const_cast<float*>(in + 1), out);
        };
        r.owner = o;
    } else if (id == "Soundpipe Pshift" || id == "sPshift") {
        auto o = makeOwned<sp_pshift>(rate, sp_pshift_create, sp_pshift_init, sp_pshift_destroy);
        r.set = [o](std::string_view pin, float v) {
            static constexpr std::array<std::string_view, 3> names = {"ShiftSemitones", "WindowSamples",
                                                                      "CrossfadeSamples"};
            const std::array<float*, 3> p = {o->fx->shift, o->fx->window, o->fx->xfade};
            if (float* parameter = parameterOf(pin, names, p)) *parameter = v;
        };
        r.compute = [o](const float* in, float* out) { sp_pshift_compute(o->sp, o->fx, const_cast<float*>(in), out); };
        r.owner = o;
    } else if (id == "Soundpipe Delay") {
        // The library's init takes the delay's maximum length here. This reference always passes
        // 2.0 s, whatever the rate.
        auto o = makeOwned<sp_delay>(
            rate, sp_delay_create, [](sp_data* sp, sp_delay* fx) { return sp_delay_init(sp, fx, 2.0f); },
            sp_delay_destroy);
        r.set = [o](std::string_view pin, float v) {
            if (pin == "TimeSeconds") o->fx->time = v;
            if (pin == "Feedback") o->fx->feedback = v;
        };
        r.compute = [o](const float* in, float* out) { sp_delay_compute(o->sp, o->fx, const_cast<float*>(in), out); };
        r.owner = o;
    } else if (id == "Soundpipe Smoother") {
        auto o = makeOwned<sp_smoother>(rate, sp_smoother_create, sp_smoother_init, sp_smoother_destroy);
        r.set = [o](std::string_view pin, float v) {
            if (pin == "HalfTimeSeconds") o->fx->smooth = v;
        };
        r.compute = [o](const float* in, float* out) {
            sp_smoother_compute(o->sp, o->fx, const_cast<float*>(in), out);
        };
        r.owner = o;
    } else if (id == "Soundpipe Phaser") {
        auto o = makeOwned<sp_phaser>(rate, sp_phaser_create, sp_phaser_init, sp_phaser_destroy);
        r.set = [o](std::string_view pin, float v) {
            static constexpr std::array<std::string_view, 10> names = {
                "MaxNotch1FreqHz", "MinNotch1FreqHz", "NotchWidthHz", "NotchFreqRatio", "VibratoMode",
                "Depth",           "FeedbackGain",    "Invert",       "LevelDb",        "LfoBpm"};
            sp_phaser* f = o->fx;
            const std::array<float*, 10> p = {f->MaxNotch1Freq, f->MinNotch1Freq, f->Notch_width,   f->NotchFreq,
                                              f->VibratoMode,   f->depth,         f->feedback_gain, f->invert,
                                              f->level,         f->lfobpm};
            if (float* parameter = parameterOf(pin, names, p)) *parameter = v;
        };
        r.compute = [o](const float* in, float* out) {
            // Two inputs and two outputs, read from and written to consecutive frame slots in pin
            // order. The reverb below follows the same layout.
            sp_phaser_compute(o->sp, o->fx, const_cast<float*>(in), const_cast<float*>(in + 1), out, out + 1);
        };
        r.owner = o;
    } else if (id == "Soundpipe Zitarev" || id == "REVERBZITA") {
        auto o = makeOwned<sp_zitarev>(rate, sp_zitarev_create, sp_zitarev_init, sp_zitarev_destroy);
        r.set = [o](std::string_view pin, float v) {
            if (float* p = zitaParameter(o->fx, pin)) *p = v;
        };
        r.compute = [o](const float* in, float* out) {
            sp_zitarev_compute(o->sp, o->fx, const_cast<float*>(in), const_cast<float*>(in + 1), out, out + 1);
        };
        r.owner = o;
    } else {
        throw std::runtime_error("no reference for " + std::string(id));
    }
    return r;
}

// Keeps description order and returns pin IDs, which is the frame order `compute` expects.
std::vector<int32_t> audioPins(const kvhost::ModuleDescription& d, int32_t direction) {
    std::vector<int32_t> pins;
    for (const auto& p : d.pins)
        if (p.datatype == mp::DATATYPE_AUDIO && p.direction == direction) pins.push_back(p.id);
    return pins;
}

// The module side is fed every input and every scheduled change before a single render call. The
// reference is then stepped sample by sample over the same n samples.
Outputs renderBoth(std::string_view moduleId, const std::vector<std::pair<int32_t, std::vector<float>>>& inputs,
                   const std::vector<PinChange>& changes, int64_t n, kvhost::InstanceOptions options) {
    const auto& d = pipeFx().description(moduleId);
    const auto inPins = audioPins(d, mp::DIRECTION_IN);
    const auto outPins = audioPins(d, mp::DIRECTION_OUT);

    auto module = pipeFx().create(moduleId, options);
    for (const auto& [pin, samples] : inputs) module->setAudioSignal(pin, samples);
    // Changes name pins by their described name, so each is mapped to its index before scheduling.
    for (const auto& c : changes) module->setFloat(module->pinIndex(c.pin), c.value, c.at);
    module->render(n);

    Outputs result;
    for (int32_t pin : outPins) result.module.push_back(module->output(pin));

    // The reference: description defaults, then the changes at their samples.
    Reference ref = makeReference(moduleId, static_cast<int>(options.sampleRate));
    std::vector<PinChange> timeline;
    for (const auto& p : d.pins)
        if (p.datatype == mp::DATATYPE_FLOAT && p.direction == mp::DIRECTION_IN)
            timeline.push_back({p.name, p.defaultValue ? std::stof(*p.defaultValue) : 0.0f, 0});
    // The changes are appended after the defaults.
    timeline.insert(timeline.end(), changes.begin(), changes.end());
    // The sort is stable, so at an equal `at` a default is applied before a change, and changes
    // keep their listed order. The last write at a sample therefore wins: in reverbChanges,
    // Rt60MidSeconds goes from its default to 2.5 at sample 0, then to 5.0 at sample 1000.
    std::stable_sort(timeline.begin(), timeline.end(),
                     [](const PinChange& a, const PinChange& b) { return a.at < b.at; });

    std::vector<std::vector<float>> out(outPins.size(), std::vector<float>(static_cast<size_t>(n)));
    std::vector<float> frameIn(inPins.size()), frameOut(outPins.size());
    size_t next = 0;
    // Scoped over the whole loop, so every compute call runs under the guard.
    const DenormalGuard guard;  // the modules compute under the same mode
    for (int64_t i = 0; i < n; ++i) {
        // Every entry with at ≤ i is applied before sample i is computed, so a change at 2049
        // first affects output sample 2049, even mid-block.
        for (; next < timeline.size() && timeline[next].at <= i; ++next)
            ref.set(timeline[next].pin, timeline[next].value);
        // A pin with no supplied input, or a sample past the end of its vector, reads 0.0. If a
        // pin appears twice in `inputs`, the later entry wins.
        for (size_t k = 0; k < inPins.size(); ++k) {
            frameIn[k] = 0.0f;
            for (const auto& [pin, samples] : inputs)
                if (pin == inPins[k] && static_cast<size_t>(i) < samples.size())
                    frameIn[k] = samples[static_cast<size_t>(i)];
        }
        ref.compute(frameIn.data(), frameOut.data());
        for (size_t k = 0; k < outPins.size(); ++k) out[k][static_cast<size_t>(i)] = frameOut[k];
    }
    // Both sides hold one vector of n samples per audio output, in the same pin order.
    result.reference = std::move(out);
    return result;
}

}  // namespace pfxtest
