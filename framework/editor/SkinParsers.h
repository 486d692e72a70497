// Readers of two text formats of the host's skin, opened through the editor
// host: the style sheet, whose FONT_CATEGORY sections describe fonts by style
// name (read by the font cache), and the bitmap description, whose keys
// describe a skin bitmap used as a control. Both read the stream whole, cut
// it into lines and split each line into tokens the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/editor/GuiHostInterfaces.h"

namespace mp_gui {

// Style flags of a FontCategory; they only ever accumulate.
constexpr int32_t FONT_FLAG_CENTRE = 0x08;
constexpr int32_t FONT_FLAG_RIGHT = 0x10;
constexpr int32_t FONT_FLAG_UNDERLINE = 0x40;
constexpr int32_t FONT_FLAG_BOLD = 0x80;
constexpr int32_t FONT_FLAG_LIGHT = 0x100;
constexpr int32_t FONT_FLAG_ITALIC = 0x200;

// The largest skin text read, in bytes; a stream reporting a negative size
// or more than this is not read.
constexpr int64_t MAX_SKIN_TEXT_BYTES = 16 * 1024 * 1024;

// One style of a style sheet. The initial values are those of a category
// that a FONT_CATEGORY line opens.
struct FontCategory {
    std::string name;                   // lower-cased
    std::vector<std::string> families;  // in order of preference
    int32_t flags = 0;                  // FONT_FLAG_*
    int32_t fontSize = 12;              // size for legacy sizing
    float sizeOverride = -1.0f;         // size used when above 0
    bool capScale = false;              // scale by cap height instead of full height
    int32_t pixelWidth = 8;
    int32_t pixelHeight = 12;          // the size when legacy is off and sizeOverride is not above 0
    uint32_t fontColour = 0xFFFFFFFF;  // 0xAABBGGRR
    uint32_t backgroundColour = 0;     // 0xAABBGGRR
    int32_t verticalOffset = 0;
    bool legacy = true;  // plain sizing
    int32_t textOptionB = 1;
    int32_t textOptionA = 0;
};

// One bitmap description, with its values before parsing.
struct ImageMeta {
    int32_t type = 1;  // slider 0, knob or animated 1, button 2, bargraph 3
    int32_t frameWidth = 10;
    int32_t frameHeight = 10;
    float padding[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t rangeSecond = 50;
    int32_t rangeFirst = 0;
    int32_t orientation = -1;
    float lineEndLength = 5.0f;
    int32_t transparentPixelX = -1;
    int32_t transparentPixelY = -1;
    float handleRect[4] = {0.0f, 0.0f, 10.0f, 10.0f};
    int32_t reserved[2] = {0, 0};
};

// The whole text of a stream: byteSize, then one read of that many bytes.
// Empty for a null stream, a failed read of the size, a size below 0 or above
// MAX_SKIN_TEXT_BYTES, or a failed read of the bytes.
std::string readSkinText(mp::IResourceStream* stream);

// The most tokens one skin text may make over all its lines. A text that
// would make more is refused whole: it costs memory in proportion to its
// tokens (a line of commas makes one token per two bytes), and no real style
// sheet or bitmap description comes near this many.
constexpr size_t MAX_SKIN_TOKENS = 65536;

// Appends the tokens of one line (quoted tokens, blanks and one comma
// between tokens) to tokens. Bytes are classified as unsigned characters in
// the "C" locale; a null line appends nothing. Stops and answers false when
// tokens would hold more than maxTokens; true otherwise.
bool splitStyleTokens(const char* line, std::vector<std::string>& tokens, size_t maxTokens = MAX_SKIN_TOKENS);

// The categories of a style sheet's text, in order; every category without
// a family gets "Verdana". A text of more than MAX_SKIN_TOKENS tokens gives
// no categories, and problem (when given) receives the reason; otherwise
// problem is cleared.
std::vector<FontCategory> parseFontStyles(const std::string& text, std::string* problem = nullptr);
std::vector<FontCategory> parseFontStyles(mp::IResourceStream* stream);

// Sets meta to its initial values and applies the keys of the text; a text
// of more than MAX_SKIN_TOKENS tokens leaves the initial values.
void parseImageMeta(ImageMeta& meta, const std::string& text);
void parseImageMeta(ImageMeta& meta, mp::IResourceStream* stream);

}  // namespace mp_gui
