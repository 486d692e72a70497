// Test-only modules that report what the framework does to them. Each report is
// an editor message (id = ProbeReport kind) carrying a ProbeRecord, so a test
// reads the framework's calls from the host layer's record of messages.
#pragma once

#include <cstdint>

enum ProbeReport : int32_t {
    REPORT_ROUTINE = 1,  // a = position, b = count, c = atBlockEnd
    REPORT_PINS_UPDATED =
        2,                 // a = blockPosition, b = bit mask of updated pins, c = streamingUpdated of the audio input
    REPORT_STREAMING = 3,  // a = streaming, b = streamingPinCount after the change
    REPORT_MIDI = 4,       // a = pin index, b = size, c = first byte
    REPORT_EDITOR_MESSAGE = 5,  // a = id, b = size, c = which operation received it (1 current, 2 legacy)
    REPORT_HANDLER = 6,         // a = pin index of the event
    REPORT_STATE = 7,           // a = sleepCountdown, b = sleepMode, c = routine (0 sleep countdown, 1 A, 2 B, 3 empty)
    REPORT_DESTROYED = 8,
    REPORT_VALUES = 9,     // a = Switch, b = bit pattern of Level, c = Command
    REPORT_FP_MODES = 10,  // a = flush-to-zero and denormals-are-zero bits of the control register
};

struct ProbeRecord {
    int32_t a;
    int32_t b;
    int32_t c;
};

// Commands given on the probes' int pin "Command"; run in pinsUpdated.
enum ProbeCommand : int32_t {
    COMMAND_NONE = 0,
    COMMAND_STREAM_ON = 1,        // markStreaming(true) on the audio output
    COMMAND_STREAM_OFF = 2,       // markStreaming(false) on the audio output
    COMMAND_FORCE_SLEEP = 3,      // forceSleepMode(true)
    COMMAND_NEVER_SLEEP = 4,      // forceSleepMode(false)
    COMMAND_ROUTINE_A = 5,        // selectBlockRoutine(A): output = input
    COMMAND_ROUTINE_B = 6,        // selectBlockRoutine(B): output = Level value
    COMMAND_RESET_COUNTDOWN = 7,  // resetSleepCountdown()
    COMMAND_SET_COUNTDOWN = 8,    // sleepCountdown = Level
    COMMAND_SEND_LEVEL = 9,       // assignAndSend(Level) on the float output
    COMMAND_REPORT_STATE = 10,    // report REPORT_STATE
    COMMAND_REPORT_FP = 11,       // report REPORT_FP_MODES
    // "ProbeThrows" and "ProbeThrowsLegacy" only:
    COMMAND_THROW = 12,               // pinsUpdated throws std::bad_alloc
    COMMAND_THROWING_ROUTINE = 13,    // selectBlockRoutine(a routine that throws std::runtime_error)
    COMMAND_WRITE_THROUGH_NULL = 14,  // pinsUpdated writes through a null pointer (SIGSEGV)
    COMMAND_RECURSE = 15,             // pinsUpdated recurses until the stack overflows (SIGSEGV)
};

// "ProbeThrows" (current base) and "ProbeThrowsLegacy" (older base): Probe2's
// pins, and besides the commands above, code that throws on other paths: an
// editor message with this id (a const char*), any MIDI byte (an int), and
// binding a null buffer to this extra audio input. "ProbeThrowsInPrepare":
// prepare throws std::bad_alloc.
constexpr int32_t MESSAGE_THROW = 99;
constexpr int32_t PIN_FRAGILE = 30;

// Pin indices of the probes "Probe2" (current base) and "ProbeLegacy" (older base).
enum ProbePin : int32_t {
    PIN_LEVEL = 0,      // float in
    PIN_SWITCH = 1,     // bool in
    PIN_COMMAND = 2,    // int in
    PIN_TEXT = 3,       // text in
    PIN_BLOB = 4,       // blob in
    PIN_AUDIO_IN = 5,   // audio in
    PIN_AUDIO_OUT = 6,  // audio out
    PIN_FLOAT_OUT = 7,  // float out, starts at 1
    PIN_BLOB_OUT = 8,   // blob out: echoes the blob input
    PIN_MIDI_IN = 9,    // MIDI in
    PIN_TEXT_OUT = 10,  // int out: the text input's UTF-8 byte count
};

// "ProbeHandler" adds a float input with a handler at 20 and an audio input
// numbered after it (21). "ProbeDuplicateInPrepare" registers the float input
// at 20 in prepare, and a second pin at 20 (not entered: the index is taken).
constexpr int32_t PIN_HANDLED = 20;
constexpr int32_t PIN_AFTER_EXPLICIT = 21;
// It also has float inputs at indices on both sides of the range the framework
// looks up directly, whose handler reports a = pin index, b = bit pattern of
// the pin's value, c = its updated flag; and an audio input far out.
constexpr int32_t FAR_PINS[] = {-7, 1023, 1024, 5000};
constexpr int32_t PIN_FAR_AUDIO = 4096;
