// libFuzzer target over the bitmap description reader. The input is the
// stream's text. Checks: parsing through a stream and from the text agree,
// whatever the record held before; a stream that claims one byte more than it
// holds gives the initial values; the type and orientation stay within their
// codes, the two spare fields stay 0, and every float field is a whole number
// within the int32 range as a float (they are read as integers).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/editor/SkinParsers.h"
#include "tests/framework/editor/fuzz/TextStream.h"

using namespace mp_gui;

namespace {

void check(bool ok, const char* what) { skinfuzz::check(ok, "bitmap description", what); }

using skinfuzz::TextStream;

void checkWhole(float v) {
    check(std::isfinite(v) && v == std::trunc(v), "float field not a whole number");
    check(v >= -2147483648.0f && v <= 2147483648.0f, "float field beyond the int32 range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    ImageMeta meta;
    std::memset(&meta, 0x5A, sizeof meta);  // whatever the record held
    TextStream stream(text, static_cast<int64_t>(size));
    parseImageMeta(meta, &stream);
    ImageMeta fromText;
    parseImageMeta(fromText, text);
    check(std::memcmp(&meta, &fromText, sizeof meta) == 0, "stream and text give different records");

    ImageMeta lied;
    lied.type = 3;
    TextStream lying(text, static_cast<int64_t>(size) + 1);
    parseImageMeta(lied, &lying);
    const ImageMeta initial;
    check(std::memcmp(&lied, &initial, sizeof lied) == 0, "a short read changed the initial values");

    check(meta.type >= 0 && meta.type <= 3, "type code out of range");
    check(meta.orientation >= -1 && meta.orientation <= 5, "orientation code out of range");
    check(meta.reserved[0] == 0 && meta.reserved[1] == 0, "a spare field changed");
    for (float v : meta.padding) checkWhole(v);
    for (float v : meta.handleRect) checkWhole(v);
    checkWhole(meta.lineEndLength);
    return 0;
}
