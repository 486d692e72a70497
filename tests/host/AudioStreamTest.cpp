// AudioReader and FloatWavWriter against SampleFile: the reader accepts and
// refuses what SampleFile<float>::readFile does and gives the same samples;
// the writer's file is byte for byte what SampleFile<float>::saveWav(path, 32)
// writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "host/AudioStream.h"
#include "host/HostError.h"
#include "modules/sampling/samplefile/SampleFile.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Scratch {
    fs::path path = fs::temp_directory_path() / ("audio-stream-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(path); }
    ~Scratch() { fs::remove_all(path); }
};

// Reads the file both ways (the reader in odd-sized pieces through small
// chunks) and expects the same verdict and, when read, the same samples.
void expectSameAsSampleFile(const fs::path& file) {
    SCOPED_TRACE(file.string());
    SampleFile<float> reference;
    testing::internal::CaptureStdout();  // SampleFile's own messages
    const bool accepted = reference.readFile(file.string());
    testing::internal::GetCapturedStdout();
    std::unique_ptr<kvhost::AudioReader> reader;
    std::string refusal;
    try {
        reader = std::make_unique<kvhost::AudioReader>(file, 5);
    } catch (const kvhost::HostError& e) {
        refusal = e.what();
    }
    ASSERT_EQ(accepted, reader != nullptr) << refusal;
    if (!accepted) {
        EXPECT_EQ(refusal.find("cannot read audio file " + file.string() + ": "), 0u) << refusal;
        return;
    }
    EXPECT_EQ(reader->sampleRate(), reference.sampleRate());
    EXPECT_EQ(reader->bits(), reference.bitsPerSample());
    ASSERT_EQ(reader->channels(), reference.channelCount());
    ASSERT_EQ(reader->frames(), reference.frameCount());
    const auto channels = static_cast<size_t>(reader->channels());
    std::vector<std::vector<float>> got(channels, std::vector<float>(static_cast<size_t>(reader->frames())));
    size_t at = 0;
    for (size_t piece = 1; at < got[0].size(); piece = piece % 13 + 1) {
        std::vector<float*> out;
        for (auto& channel : got) out.push_back(channel.data() + at);
        const size_t n = reader->read(out.data(), std::min(piece, got[0].size() - at));
        ASSERT_GT(n, 0u);
        at += n;
    }
    float* none[2] = {nullptr, nullptr};
    EXPECT_EQ(reader->read(none, 1), 0u);  // the end
    for (size_t c = 0; c < channels; ++c) {
        ASSERT_EQ(got[c].size(), reference.samples[c].size());
        if (got[c].empty()) continue;  // memcmp takes no null pointer, even for 0 bytes
        EXPECT_EQ(std::memcmp(got[c].data(), reference.samples[c].data(), got[c].size() * sizeof(float)), 0)
            << "channel " << c;
    }
}

TEST(AudioReader, AcceptsAndDecodesWhatSampleFileDoes) {
    // The SampleFile fuzz seeds: hand-made good and broken files of every kind.
    size_t seeds = 0;
    for (const auto& entry : fs::directory_iterator(AUDIO_SEED_DIR)) {
        expectSameAsSampleFile(entry.path());
        ++seeds;
    }
    EXPECT_GT(seeds, 20u);

    // Files of every format SampleFile writes, whole and cut at many points.
    Scratch scratch;
    std::mt19937 random(13);
    std::uniform_real_distribution<float> noise(-1.2f, 1.2f);
    const struct {
        SampleFileFormat format;
        int bits;
    } formats[] = {{FORMAT_WAV, 8},  {FORMAT_WAV, 16},  {FORMAT_WAV, 24}, {FORMAT_WAV, 32},
                   {FORMAT_AIFF, 8}, {FORMAT_AIFF, 16}, {FORMAT_AIFF, 24}};
    for (const auto& f : formats) {
        for (int channels : {1, 2}) {
            SampleFile<float> writer;
            writer.reshape(channels, 1000);
            for (auto& channel : writer.samples)
                for (float& s : channel) s = noise(random);
            writer.setRate(f.format == FORMAT_AIFF ? 44100 : 22050);
            writer.setBitsPerSample(f.bits);
            if (f.format == FORMAT_WAV) writer.setLoopStart(10), writer.setLoopEnd(900);
            const fs::path file = scratch.path / ("f" + std::to_string(f.bits) + "-" + std::to_string(channels) +
                                                  (f.format == FORMAT_WAV ? ".wav" : ".aiff"));
            ASSERT_TRUE(writer.writeFile(file.string(), f.format));
            expectSameAsSampleFile(file);
            const std::string bytes = slurp(file);
            const fs::path cut = scratch.path / "cut";
            for (size_t size : {size_t(0), size_t(3), size_t(4), size_t(11), size_t(12), size_t(20), size_t(36),
                                size_t(44), size_t(53), size_t(54), size_t(57), bytes.size() / 2, bytes.size() - 1}) {
                std::ofstream(cut, std::ios::binary | std::ios::trunc)
                    .write(bytes.data(), static_cast<std::streamsize>(size));
                expectSameAsSampleFile(cut);
            }
        }
    }
}

TEST(AudioReader, NamesWhyItRefusesAFile) {
    Scratch scratch;
    std::ofstream(scratch.path / "words.wav") << "no audio here";
    const struct {
        fs::path file;
        const char* reason;
    } cases[] = {
        {scratch.path / "missing.wav", "no such file"},
        {scratch.path, "is a folder, not a file"},
        {"/dev/zero", "is not a regular file"},
        {scratch.path / "words.wav", "is not a WAV or AIFF file"},
    };
    for (const auto& c : cases) {
        try {
            kvhost::AudioReader reader(c.file);
            ADD_FAILURE() << c.file << " was read";
        } catch (const kvhost::HostError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot read audio file " + c.file.string() + ": " + c.reason);
        }
    }
}

TEST(FloatWavWriter, WritesTheBytesSampleFileWrites) {
    Scratch scratch;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-2.0f, 2.0f);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::denorm_min(), -0.0f, std::bit_cast<float>(0x7FC5EB1Eu)};
    for (int channels : {1, 2}) {
        for (size_t frames : {size_t(0), size_t(1), size_t(70000)}) {  // 70000: more than one write buffer
            std::vector<std::vector<float>> samples(static_cast<size_t>(channels), std::vector<float>(frames));
            for (auto& channel : samples)
                for (size_t i = 0; i < frames; ++i) channel[i] = i < 5 ? specials[i] : noise(random);
            SampleFile<float> reference;
            reference.setRate(96000);
            if (frames > 0)
                reference.setSamples(samples);
            else
                reference.reshape(channels, 0);
            ASSERT_TRUE(reference.saveWav((scratch.path / "reference.wav").string(), 32));

            const fs::path file = scratch.path / "streamed.wav";
            fs::remove(file);
            kvhost::FloatWavWriter writer(file, 96000, channels);
            for (size_t at = 0, piece = 1; at < frames; at += piece, piece = piece * 3 % 1000 + 1) {
                piece = std::min(piece, frames - at);
                const float* blocks[2] = {samples[0].data() + at, channels == 2 ? samples[1].data() + at : nullptr};
                writer.write(blocks, piece);
            }
            EXPECT_FALSE(fs::exists(file));  // not before commit
            writer.commit();
            EXPECT_EQ(slurp(file), slurp(scratch.path / "reference.wav")) << channels << " x " << frames;
        }
    }
}

TEST(FloatWavWriter, LeavesTheTargetUntouchedUnlessCommitted) {
    Scratch scratch;
    const fs::path file = scratch.path / "kept.wav";
    std::ofstream(file) << "old bytes";
    {
        kvhost::FloatWavWriter writer(file, 48000);
        const float block[3] = {1, 2, 3};
        writer.write(block, 3);
        writer.finish();
    }  // destroyed uncommitted
    EXPECT_EQ(slurp(file), "old bytes");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch.path)) ++files;
    EXPECT_EQ(files, 1u);  // the temporary file is gone

    const struct {
        fs::path target;
        uint32_t rate;
        const char* message;
    } refused[] = {
        {scratch.path / "none" / "x.wav", 48000, "does not exist"},
        {scratch.path, 48000, "is a folder"},
        {scratch.path / "x.wav", 1073741824u, "does not fit a WAV header"},
        {scratch.path / "x.wav", 0, "does not fit a WAV header"},
    };
    for (const auto& r : refused) {
        try {
            kvhost::FloatWavWriter writer(r.target, r.rate);
            ADD_FAILURE() << r.target << " accepted";
        } catch (const kvhost::HostError& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
    // The largest rate whose byte rate fits: its header holds rate and byte rate unwrapped.
    kvhost::FloatWavWriter writer(scratch.path / "fast.wav", 1073741823u);
    writer.commit();
    const std::string header = slurp(scratch.path / "fast.wav");
    ASSERT_EQ(header.size(), 44u);
    uint32_t rate, byteRate;
    std::memcpy(&rate, header.data() + 24, 4);
    std::memcpy(&byteRate, header.data() + 28, 4);
    EXPECT_EQ(rate, 1073741823u);
    EXPECT_EQ(byteRate, 4294967292u);
}

// A WAV cut short reads the frames there are and tells how many its header claims.
TEST(AudioReader, TellsTheFramesItsHeaderClaims) {
    Scratch scratch;
    kvhost::FloatWavWriter writer(scratch.path / "whole.wav", 48000);
    const std::vector<float> ramp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    writer.write(ramp.data(), ramp.size());
    writer.commit();
    std::string bytes = slurp(scratch.path / "whole.wav");
    bytes.resize(bytes.size() - 4 * 4 - 2);  // 4 frames and half of one more gone
    std::ofstream(scratch.path / "cut.wav", std::ios::binary) << bytes;
    const struct {
        const char* file;
        int64_t frames, claimed;
    } cases[] = {{"whole.wav", 10, 10}, {"cut.wav", 5, 10}};
    for (const auto& c : cases) {
        kvhost::AudioReader reader(scratch.path / c.file);
        EXPECT_EQ(reader.frames(), c.frames) << c.file;
        EXPECT_EQ(reader.claimedFrames(), c.claimed) << c.file;
        std::vector<float> out(16);
        ASSERT_EQ(reader.read(out.data(), out.size()), static_cast<size_t>(c.frames));
        EXPECT_EQ(out[static_cast<size_t>(c.frames) - 1], static_cast<float>(c.frames));
    }
}

// A file truncated in place while it is read: the reader ends where the
// file ended, and tells it apart from the length it had when opened.
TEST(AudioReader, TellsWhereAFileThatShrankWhileReadEnded) {
    Scratch scratch;
    const fs::path file = scratch.path / "shrinks.wav";
    kvhost::FloatWavWriter writer(file, 48000);
    const std::vector<float> ramp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    writer.write(ramp.data(), ramp.size());
    writer.commit();
    kvhost::AudioReader reader(file, 3);  // reads ahead 3 frames at a time
    std::vector<float> out(10, -1.0f);
    ASSERT_EQ(reader.read(out.data(), 4), 4u);  // frames 1 to 6 read from the file
    EXPECT_EQ(reader.frames(), reader.openedFrames());
    ASSERT_EQ(::truncate(file.c_str(), 44 + 7 * 4 + 2), 0);  // 7 frames and half of one left
    EXPECT_EQ(reader.read(out.data() + 4, 6), 3u);
    EXPECT_EQ(reader.read(out.data() + 7, 3), 0u);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, -1, -1, -1}));
    EXPECT_EQ(reader.frames(), 7);
    EXPECT_EQ(reader.openedFrames(), 10);
    EXPECT_EQ(reader.claimedFrames(), 10);
}

// Names print as they are unless a control character or a leading quote
// would make a message ambiguous or break its line.
TEST(DisplayName, QuotesNamesWithControlCharacters) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"plain.wav", "plain.wav"},
        {"with space/and \"quote\".wav", "with space/and \"quote\".wav"},
        {"", ""},
        {"new\nline.wav", "\"new\\nline.wav\""},
        {"tab\tand\rreturn", "\"tab\\tand\\rreturn\""},
        {"\x1b[2Jclear", "\"\\x1b[2Jclear\""},
        {"bell\x07\x7f", "\"bell\\x07\\x7f\""},
        {"\"quoted\"", "\"\\\"quoted\\\"\""},
        {"back\\slash\n", "\"back\\\\slash\\n\""},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        // C1 controls (U+0085 next line, U+009B the one-byte escape sequence start).
        {"next\xc2\x85line", "\"next\\u0085line\""},
        {"\xc2\x9b"
         "2Jclear",
         "\"\\u009b2Jclear\""},
        {"caf\xc3\xa9\xc2\x80", "\"caf\xc3\xa9\\u0080\""},
        // Bytes that are not UTF-8: a lone continuation, a Latin-1 byte, an
        // overlong slash, a cut sequence and an encoded surrogate.
        {"a\x80"
         "b",
         "\"a\\x80b\""},
        {"caf\xe9.wav", "\"caf\\xe9.wav\""},
        {"\xc0\xaf", "\"\\xc0\\xaf\""},
        {"cut\xe2\x80", "\"cut\\xe2\\x80\""},
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
        // Bidirectional overrides and isolates reorder what follows them.
        {"evil\xe2\x80\xaevaw.exe", "\"evil\\u202evaw.exe\""},
        {"\xe2\x80\xaaltr", "\"\\u202altr\""},
        {"\xe2\x81\xa6iso\xe2\x81\xa9", "\"\\u2066iso\\u2069\""},
        // Characters near those ranges print as they are.
        {"\xc2\xa0nbsp \xe2\x80\xa9 \xe2\x81\xaa \xf0\x9f\x8e\xb5",
         "\xc2\xa0nbsp \xe2\x80\xa9 \xe2\x81\xaa \xf0\x9f\x8e\xb5"},
    };
    for (const auto& c : cases) EXPECT_EQ(kvhost::displayName(c.name), c.shown) << c.name;
}

}  // namespace
