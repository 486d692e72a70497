// Blob, text holder and UTF-16/UTF-8 conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/processor/MpBlob.h"
#include "framework/processor/MpString.h"
#include "framework/processor/TextConvert.h"

namespace {

// The first assign with size 0 and a null source turns the default null data pointer into a
// non-null empty array. After that, data() stays the same for as long as the size does not change,
// so a caller may keep the pointer across assigns of equal size.
TEST(MpBlob, AssignAllocatesOnlyWhenTheSizeChanges) {
    MpBlob blob;
    EXPECT_EQ(0, blob.size());
    EXPECT_EQ(nullptr, blob.data());
    blob.assign(0, nullptr);
    EXPECT_EQ(0, blob.size());
    EXPECT_NE(nullptr, blob.data()) << "an empty array, not null";

    const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t b[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    blob.assign(8, a);
    const uint8_t* first = blob.data();
    blob.assign(8, b);
    EXPECT_EQ(first, blob.data()) << "same size reuses the array";
    EXPECT_EQ(0, std::memcmp(b, blob.data(), 8));
    // The negative size is passed with a non-null source, and the blob still ends up holding 0
    // bytes.
    blob.assign(-5, a);
    EXPECT_EQ(0, blob.size()) << "a negative size counts as 0";
}

// Shrinking from 16 to 4 keeps both the array and the first 4 bytes. For growth to 32, only the
// size and a non-null pointer are checked, not the new bytes. A negative resize, like a zero
// resize on a fresh blob, leaves a non-null empty array.
TEST(MpBlob, ResizeKeepsTheArrayWhenShrinkingAndNeverGoesNegative) {
    MpBlob blob;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    blob.assign(16, bytes);
    const uint8_t* array = blob.data();
    blob.resize(4);
    EXPECT_EQ(4, blob.size());
    EXPECT_EQ(array, blob.data());
    EXPECT_EQ(0, std::memcmp(bytes, blob.data(), 4));
    blob.resize(32);
    EXPECT_EQ(32, blob.size());
    ASSERT_NE(nullptr, blob.data());
    blob.resize(-7);
    EXPECT_EQ(0, blob.size());
    EXPECT_NE(nullptr, blob.data());
    MpBlob empty;
    empty.resize(0);
    EXPECT_NE(nullptr, empty.data());
}

TEST(MpBlob, CopiesAndComparisonsAreByContent) {
    const uint8_t bytes[5] = {9, 8, 7, 6, 5};
    MpBlob a;
    a.assign(5, bytes);
    MpBlob b(a);
    // The copy gets an array of its own, so the later write to b.data()[0] changes b but not a.
    EXPECT_NE(a.data(), b.data());
    EXPECT_TRUE(a == b);
    b.data()[0] = 0;
    EXPECT_TRUE(a != b);
    MpBlob c;
    c = a;
    EXPECT_TRUE(c == a);
    // equals compares the length as well as the bytes: a 4-byte prefix of the same 5 bytes does
    // not count as equal.
    EXPECT_TRUE(a.equals(bytes, 5));
    EXPECT_FALSE(a.equals(bytes, 4));
    EXPECT_TRUE(MpBlob() == MpBlob());
    MpBlob zero;
    zero.assign(0, nullptr);
    // zero holds a non-null empty array and MpBlob() holds a null pointer, yet they compare equal.
    // Equality therefore rests on size and bytes, not on whether an array exists.
    EXPECT_TRUE(zero == MpBlob()) << "two empty blobs are equal";
    EXPECT_TRUE(zero.equals(nullptr, 0));
}

// assignText copies exactly the count it is given, even across an embedded zero, and puts a
// terminating zero after the text (textData()[4] for 4 bytes). A negative count leaves an empty
// text. A return of 0 marks success.
TEST(MpString, HoldsBytesAndAnswersOnlyItsIdentifiers) {
    mp_sdk::MpString s;
    EXPECT_EQ(0, s.assignText("abcdef", 3));
    EXPECT_EQ(3, s.textSize());
    EXPECT_STREQ("abc", s.textData());
    const char withZero[4] = {'x', '\0', 'y', 'z'};
    s.assignText(withZero, 4);
    EXPECT_EQ(4, s.textSize());
    EXPECT_EQ(0, std::memcmp(withZero, s.textData(), 4));
    EXPECT_EQ('\0', s.textData()[4]);
    s.assignText("abc", -1);
    EXPECT_EQ(0, s.textSize());

    // QueryInterface returns 0 and sets out for the string and unknown identifiers. It returns -2
    // and clears out for any other identifier, or when there is none. It returns -1 when out is
    // null.
    void* out = nullptr;
    EXPECT_EQ(0, s.QueryInterface(&mp::IID_MP_STRING, &out));
    EXPECT_EQ(static_cast<mp::IString*>(&s), out);
    EXPECT_EQ(0, s.QueryInterface(&mp::IID_MP_UNKNOWN, &out));
    EXPECT_EQ(-2, s.QueryInterface(&mp::IID_MP_PLUGIN, &out));
    EXPECT_EQ(nullptr, out);
    out = &s;
    EXPECT_EQ(-2, s.QueryInterface(nullptr, &out)) << "no identifier";
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(-1, s.QueryInterface(&mp::IID_MP_STRING, nullptr)) << "nowhere to answer";
    // AddRef and Release both return 1, so the count never moves; s lives on the stack.
    EXPECT_EQ(1, s.AddRef());
    EXPECT_EQ(1, s.Release());
}

// An unpaired surrogate of either kind becomes the 3-byte replacement sequence. In the last case
// the first high surrogate is unpaired because another high surrogate follows it. That second one
// pairs with the low surrogate into a single 4-byte sequence.
TEST(TextConvert, Utf16ToUtf8) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {u"", ""},
        {u"A\u00e4", "\x41\xC3\xA4"},
        {u"\u20ac", "\xE2\x82\xAC"},
        {u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},                        // a surrogate pair
        {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},      // unpaired high surrogate
        {std::u16string{char16_t(0xDC00), u'x'}, "\xEF\xBF\xBDx"},  // unpaired low surrogate
        {std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, utf16ToUtf8(c.in));
}

// Each malformed sequence yields a single U+FFFD. The "\xC3x" case shows that a missing
// continuation consumes only the lead byte, so the 'x' after it survives.
TEST(TextConvert, Utf8ToUtf16) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const std::u16string bad(1, char16_t(0xFFFD));
    const Case cases[] = {
        {"", u""},
        {"\x41\xC3\xA4", u"A\u00e4"},
        {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"\xC3", bad},              // truncated
        {"\xC3x", bad + u"x"},      // missing continuation
        {"\xC0\xAF", bad},          // overlong
        {"\xED\xA0\x80", bad},      // encoded surrogate
        {"\xF4\x90\x80\x80", bad},  // above U+10FFFF
        {"\x80", bad},              // stray continuation
        {"\xFF", bad},
    };
    // The input bytes are printed on failure to tell the cases apart.
    for (const Case& c : cases) EXPECT_EQ(c.out, utf8ToUtf16(c.in)) << c.in;
}

}  // namespace
