/*
 * Reads a whole WAV file into memory, walks its RIFF chunks for "fmt " and "data", and converts
 * 16- or 24-bit PCM or 32-bit float samples into one float vector per channel. Writing goes the
 * other way: a 32-bit float header, a fact chunk and the interleaved samples are built in one byte
 * vector, which is then written with a single stream write. Both directions use the little-endian
 * helpers below.
 */
#include "host/WavFile.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "host/HostError.h"

namespace kvhost {

namespace {

// The top byte is widened to uint32_t before its shift, so a byte of 0x80 or more cannot overflow
// int: bytes 10 00 00 80 give 0x80000010.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

WavData readWav(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw HostError("cannot open " + file.string());
    // The whole file is read at once, and every chunk offset below indexes into this vector.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto fail = [&](const std::string& why) { return HostError(file.string() + ": " + why); };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw fail("not a WAV file");

    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    const uint8_t* data = nullptr;
    uint64_t dataSize = 0;
    uint64_t pos = 12;
    // Only a chunk whose 8-byte header fits is looked at; chunks other than fmt and data are
    // skipped.
    while (pos + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + pos;
        // Sizes are kept in 64 bits, so pos + 8 + size cannot wrap even for a claimed size near
        // 2^32.
        const uint64_t size = le32(chunk + 4);
        const uint64_t available = bytes.size() - (pos + 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // 16 bytes of body reach the bits-per-sample field, which starts 22 bytes into the
            // chunk, header included.
            if (size < 16 || size > available) throw fail("broken fmt chunk");
            format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            if (format == kFormatExtensible) {
                if (size < 40) throw fail("broken extensible fmt chunk");
                // The extensible subformat identifier starts 32 bytes into the chunk, and its
                // first two bytes carry the plain format code (1 or 3).
                format = le16(chunk + 32);  // first two bytes of the subformat identifier
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            dataSize = std::min(size, available);  // a claim past the end: the frames present
            // Chunks after data are never read, so a fmt chunk placed after it ends in "no fmt
            // chunk".
            break;
        }
        // RIFF pads odd bodies to an even length: a body of 7 bytes moves pos by 16.
        pos += 8 + size + (size & 1);
    }
    // channels stays 0 until a fmt chunk is read, so a fmt chunk declaring 0 channels is reported
    // the same way.
    if (channels == 0) throw fail("no fmt chunk");
    if (!data) throw fail("no data chunk");
    const bool supported = (format == kFormatPcm && (bits == 16 || bits == 24)) || (format == kFormatFloat && bits == 32);
    if (!supported)
        throw fail("unsupported sample format (code " + std::to_string(format) + ", " + std::to_string(bits) +
                   " bits); 16/24-bit PCM and 32-bit float are read");
    // The rate must fit the int32_t of WavData.
    if (rate == 0 || rate > 0x7FFFFFFF) throw fail("bad sample rate");

    // Every accepted format has at least 2 bytes per sample and at least one channel, so the
    // division below never divides by zero; for stereo 24-bit, frameBytes is 6.
    const uint64_t frameBytes = static_cast<uint64_t>(channels) * (bits / 8);
    // A trailing partial frame is dropped: 13 data bytes at 6 per frame give 2 frames.
    const uint64_t frames = dataSize / frameBytes;
    WavData out;
    out.sampleRate = static_cast<int32_t>(rate);
    out.channels.assign(channels, std::vector<float>(frames));
    for (uint64_t f = 0; f < frames; ++f) {
        for (uint16_t c = 0; c < channels; ++c) {
            const uint8_t* p = data + f * frameBytes + c * (bits / 8);
            float v;
            if (format == kFormatFloat) {
                std::memcpy(&v, p, 4);
            } else if (bits == 16) {
                // Dividing by 32768 maps -32768..32767 onto -1.0 up to just below 1.0.
                v = static_cast<float>(static_cast<int16_t>(le16(p))) / 32768.0f;
            } else {
                // The three bytes fill the top of a 32-bit word, and the shift right by 8 brings
                // the sign down with them: bytes FF FF FF give 0xFFFFFF00, then -1.
                const int32_t s = static_cast<int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<uint32_t>(p[2]) << 24)) >> 8;
                // Dividing by 2^23 scales to -1.0 up to just below 1.0.
                v = static_cast<float>(s) / 8388608.0f;
            }
            out.channels[c][f] = v;
        }
    }
    return out;
}

void writeWav(const std::filesystem::path& file, int32_t sampleRate, const std::vector<std::vector<float>>& channels) {
    if (channels.empty()) throw HostError("no channels to write to " + file.string());
    const size_t frames = channels[0].size();
    for (const auto& c : channels)
        if (c.size() != frames) throw HostError("channels of unequal length for " + file.string());
    const auto count = static_cast<uint16_t>(channels.size());
    // Each sample takes 4 bytes.
    const uint64_t dataSize = static_cast<uint64_t>(frames) * count * 4;
    // Keeps the RIFF size field, dataSize plus 50, within 32 bits.
    if (dataSize > 0xFFFFFFFFull - 64) throw HostError("too many samples for one WAV file: " + file.string());

    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(dataSize) + 64);
    putTag(out, "RIFF");
    // "WAVE" (4), the fmt chunk (8 + 18), the fact chunk (12) and the data header (8), plus the
    // samples.
    put32(out, static_cast<uint32_t>(4 + 26 + 12 + 8 + dataSize));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    // 16 standard bytes plus the 2-byte extension size, which is written as 0 below.
    put32(out, 18);
    put16(out, kFormatFloat);
    put16(out, count);
    put32(out, static_cast<uint32_t>(sampleRate));
    // Byte rate: 48000 Hz stereo gives 48000 × 2 × 4 = 384000.
    put32(out, static_cast<uint32_t>(sampleRate) * count * 4);
    put16(out, static_cast<uint16_t>(count * 4));
    put16(out, 32);
    put16(out, 0);  // no extension
    // The fact chunk gives the frame count.
    putTag(out, "fact");
    put32(out, 4);
    put32(out, static_cast<uint32_t>(frames));
    putTag(out, "data");
    put32(out, static_cast<uint32_t>(dataSize));
    // Interleaved: frame f holds sample f of every channel in turn.
    for (size_t f = 0; f < frames; ++f)
        for (const auto& c : channels) {
            uint32_t bits;
            // The float's bits go through put32, so the bytes come out least significant first
            // whatever the host order.
            std::memcpy(&bits, &c[f], 4);
            put32(out, bits);
        }

    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    if (!stream) throw HostError("cannot create " + file.string());
    stream.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!stream) throw HostError("cannot write " + file.string());
}

}  // namespace kvhost
