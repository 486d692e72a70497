#!/usr/bin/env python3
"""Writes the committed seed corpus of the SampleFile fuzzer: small hand-made
WAV and AIFF files, valid ones and broken headers (each a few hundred bytes at
most). Run it from this directory to regenerate seeds/; the files are committed,
so the fuzz tests do not depend on Python."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")

RATE80 = {  # the AIFF rate table bytes for the rates used here
    8000: bytes.fromhex("400BFA00000000000000"),
    44100: bytes.fromhex("400EAC44000000000000"),
    48000: bytes.fromhex("400EBB80000000000000"),
    44101: bytes.fromhex("400EAC45000000000000"),
}


def wav(code=1, ch=1, rate=44100, bits=16, data=b"", byte_rate=None, align=None,
        data_size=None, smpl=None, before=b"", after=b""):
    align = ch * (bits // 8) if align is None else align
    byte_rate = (ch * rate * bits) >> 3 if byte_rate is None else byte_rate
    body = b"WAVE" + before
    body += b"fmt " + struct.pack("<IHHIIHH", 16, code, ch & 0xFFFF, rate, byte_rate & 0xFFFFFFFF,
                                  align & 0xFFFF, bits & 0xFFFF)
    if smpl is not None:
        loops, start, end = smpl
        body += b"smpl" + struct.pack("<I", 60) + bytes(28) + struct.pack("<IIIIiiII", loops, 0, 0, 0, start, end, 0, 0)
    body += b"data" + struct.pack("<I", len(data) if data_size is None else data_size) + data + after
    return b"RIFF" + struct.pack("<I", len(body)) + body


def aiff(ch=1, frames=None, bits=16, rate=44100, data=b"", ssnd_size=None, offset=0, form=b"AIFF"):
    fb = ch * (bits // 8)
    frames = (len(data) // fb if fb else 0) if frames is None else frames
    comm = b"COMM" + struct.pack(">IhIh", 18, ch, frames, bits) + RATE80[rate]
    ssnd = b"SSND" + struct.pack(">III", len(data) + 8 if ssnd_size is None else ssnd_size, offset, 0)
    ssnd += bytes(offset) + data
    body = form + comm + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


def pcm16(*v):
    return struct.pack("<%dh" % len(v), *v)


def main():
    os.makedirs(OUT, exist_ok=True)
    s16 = pcm16(0, 32767, -32768, 1, -1, 1000, -1000, 12345)
    seeds = {
        # valid files
        "wav_u8_mono.wav": wav(bits=8, rate=8000, data=bytes([0, 128, 255, 1, 127])),
        "wav_s16_stereo_loop.wav": wav(ch=2, data=s16, smpl=(1, 1, 3)),
        "wav_s24_mono.wav": wav(bits=24, rate=48000, data=bytes([0, 0, 0x80, 0xFF, 0xFF, 0x7F, 1, 0, 0])),
        "wav_s32_stereo.wav": wav(ch=2, bits=32, data=struct.pack("<4i", -2**31, 2**31 - 1, 1, -1)),
        "wav_f32_mono_loop.wav": wav(code=3, bits=32, data=struct.pack("<4f", 0.5, -1.0, 2.0, float("nan")),
                                     smpl=(1, 0, 2)),
        "wav_empty_data.wav": wav(ch=2),
        # broken or unusual headers
        "wav_data_claims_all.wav": wav(ch=2, data=s16[:10], data_size=0xFFFFFFFF),
        "wav_data_claims_2g.wav": wav(data=s16, data_size=0x80000000),
        "wav_data_size_cut.wav": wav()[:-2],
        "wav_fmt_cut.wav": b"RIFF\x00\x00\x00\x00WAVEdata\x00\x00\x00\x00fmt \x10\x00\x00\x00\x01\x00\x01\x00D\xac",
        "wav_smpl_no_loops.wav": wav(data=s16, smpl=(0, 5, 6)),
        "wav_smpl_cut.wav": wav(data=s16) + b"smpl" + struct.pack("<I", 60) + bytes(28) + struct.pack("<II", 1, 0),
        "wav_fmt_in_list.wav": wav(ch=2, data=s16, before=b"LIST\x18\x00\x00\x00fmt\x00" + struct.pack(
            "<IHHIIHH", 16, 1, 1, 8000, 8000, 1, 8)),
        "wav_extensible.wav": wav(code=0xFFFE, ch=2, bits=24, data=bytes(12)),
        "wav_three_channels.wav": wav(ch=3, data=bytes(12)),
        "wav_byte_rate_bad.wav": wav(data=s16, byte_rate=1),
        "wav_align_bad.wav": wav(data=s16, align=3),
        "wav_bits12.wav": wav(bits=12, data=bytes(8)),
        "wav_float64.wav": wav(code=3, bits=64, data=bytes(16)),
        "wav_negative_bits.wav": wav(bits=-16 & 0xFFFF, align=0xFFFE, data=bytes(4)),
        "wav_no_wave.wav": b"RIFF\x10\x00\x00\x00WAVXfmt data\x00\x00",
        "riff_short.bin": b"RIF",
        "riff_only.bin": b"RIFF",
        "form_only.bin": b"FORM",
        "unknown.bin": b"OggS\x00\x02",
        # AIFF
        "aiff_s16_stereo.aiff": aiff(ch=2, data=bytes.fromhex("7fff8000000100020003ffff")),
        "aiff_s8_mono.aiff": aiff(bits=8, rate=8000, data=bytes([0x80, 0x00, 0x7F, 0xFF])),
        "aiff_s24_mono_offset.aiff": aiff(bits=24, rate=48000, data=bytes.fromhex("7fffff800000"), offset=3,
                                          ssnd_size=6 + 8),
        "aiff_rate_44101.aiff": aiff(rate=44101, data=bytes(4)),
        "aiff_three_channels.aiff": aiff(ch=3, data=bytes(6)),
        "aiff_bits32.aiff": aiff(bits=32, data=bytes(8)),
        "aiff_ssnd_size_plus1.aiff": aiff(data=bytes(4), ssnd_size=4 + 8 + 1),
        "aiff_frames_wrap.aiff": aiff(ch=2, frames=0x40000002, data=bytes(8), ssnd_size=16),
        "aiff_offset_huge.aiff": aiff(data=bytes(4), offset=0) [:-12] + struct.pack(">II", 0xFFFFFFF0, 0) + bytes(4),
        "aiff_comm_cut.aiff": b"FORM\x00\x00\x00\x20AIFFSSND\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00COMM\x00\x00\x00\x12\x00\x01",
        "aifc.aiff": aiff(data=bytes(4), form=b"AIFC"),
    }
    for name, data in sorted(seeds.items()):
        assert len(data) <= 300, name
        # Committed without an extension: the repository ignores *.wav files.
        name = os.path.splitext(name)[0]
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print("wrote %d seeds to %s" % (len(seeds), OUT))


if __name__ == "__main__":
    main()
