/*
 * Implements the host an editor part talks to. Pin values and processor messages are copied,
 * recorded through keep() up to the record limit, and then handed to the listener. Resources come
 * from an in-memory table filled by addResource or, for ImageMeta names, from <name>.txt files in
 * the skin folder. findResource remembers each skin-file URI it gives out, so openResource opens
 * only those files. Each opened stream lowers the host's open-stream count at its last Release,
 * and setSkinFolder accepts a folder only after skinStyleSheetProblem passes its global.txt.
 */
#include "host/editor/EditorHost.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

#include "framework/editor/SkinParsers.h"
#include "host/AudioStream.h"
#include "host/HostError.h"
#include "host/LocateFile.h"
#include "host/Utf.h"

namespace kvhost {

namespace {

std::vector<uint8_t> copyBytes(int32_t size, const void* data) {
    // A size of zero or less, or null data, gives an empty vector, so such a value is recorded and
    // forwarded as zero bytes.
    if (size <= 0 || data == nullptr) return {};
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

// A skin resource stream the host counts while it is open.
class CountedStream : public mp::IResourceStream {
public:
    explicit CountedStream(EditorHost* host) : host_(host) {}
    virtual ~CountedStream() = default;
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        // Only the root identifier is answered; the stream's own interface is reached through the
        // pointer openResource returns.
        if (iid == nullptr || !(*iid == mp::IID_MP_UNKNOWN)) return -2;
        *out = this;
        AddRef();
        return 0;
    }
    int32_t AddRef() override { return ++refCount_; }
    int32_t Release() override {
        const int32_t count = --refCount_;
        // The host is told before the delete, so openStreams drops once per stream; the EditorHost
        // must therefore outlive every stream it opened.
        if (count == 0) {
            host_->streamClosed();
            delete this;
        }
        return count;
    }

private:
    EditorHost* host_;
    int32_t refCount_ = 1;
};

// A skin resource read from memory.
class MemoryStream final : public CountedStream {
public:
    MemoryStream(EditorHost* host, std::string content) : CountedStream(host), content_(std::move(content)) {}
    int32_t read(void* buffer, int64_t byteCount, int32_t) override {
        if (buffer == nullptr || byteCount < 0) return -1;
        // The read takes at most what remains. For example, 10 bytes of content at position 8 with
        // 5 asked copies 2 bytes, moves to 10 and returns -1 because the read was short.
        const size_t n = std::min<size_t>(static_cast<size_t>(byteCount), content_.size() - position_);
        if (n != 0) std::memcpy(buffer, content_.data() + position_, n);
        position_ += n;
        return n == static_cast<size_t>(byteCount) ? 0 : -1;
    }
    int32_t byteSize(int64_t* out) override {
        if (out == nullptr) return -1;
        *out = static_cast<int64_t>(content_.size());
        return 0;
    }

private:
    std::string content_;
    size_t position_ = 0;
};

// A skin file, read as the editor asks; its size is taken when it opens.
class FileStream final : public CountedStream {
public:
    FileStream(EditorHost* host, std::ifstream file, int64_t size)
        : CountedStream(host), file_(std::move(file)), size_(size) {}
    int32_t read(void* buffer, int64_t byteCount, int32_t) override {
        if (buffer == nullptr || byteCount < 0) return -1;
        // size_ was taken at open, so at most that many bytes are ever read. A short read from the
        // stream still advances position_ by what arrived and returns -1.
        const int64_t n = std::min(byteCount, size_ - position_);
        if (n > 0) {
            file_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(n));
            const auto got = static_cast<int64_t>(file_.gcount());
            position_ += got;
            if (got != n) return -1;
        }
        return n == byteCount ? 0 : -1;
    }
    int32_t byteSize(int64_t* out) override {
        if (out == nullptr) return -1;
        *out = size_;
        return 0;
    }

private:
    std::ifstream file_;
    int64_t size_;
    int64_t position_ = 0;
};

// A resource name that names a file inside the skin folder and nothing else.
bool plainFileName(std::string_view name) {
    // Rejects both kinds of separator and an embedded NUL (hence the explicit length of 3), as
    // well as "." and "..", so skinFolder_ / name is one entry of the folder.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// A file name in double quotes, control characters written as \xNN.
std::string quoted(const std::filesystem::path& path) {
    std::string out = "\"";
    for (const char c : path.string()) {
        const auto byte = static_cast<unsigned char>(c);
        // Quotes and backslashes are escaped as well, so the quoted text cannot end early. For
        // example, a tab becomes \x09.
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Why text is not text: the first byte that is neither UTF-8 nor an allowed
// character; empty when it all is.
std::string notTextReason(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Tab through carriage return (0x09 to 0x0D) pass as text. Any other byte below 0x20 is
        // reported before UTF-8 decoding is tried.
        const bool control = c < 0x20 && !(c >= '\t' && c <= '\r');
        // A length of zero from utf8At marks a byte that does not start a valid sequence;
        // otherwise i skips the whole sequence.
        const size_t length = control ? 0 : utf8At(text, i).second;
        if (length == 0) {
            char reason[96];
            std::snprintf(reason, sizeof reason, "is not text: byte %zu is 0x%02X, %s", i, c,
                          control ? "a control character" : "not UTF-8");
            return reason;
        }
        i += length;
    }
    return {};
}

// The size texts of each style, as written: for every FONT_CATEGORY line
// with a name, in order, the last value of font-size and the last value that
// set its pixel height (font-size or GDI_pixelHeight). Lines are split as the
// style-sheet parser splits them.
struct SizeTexts {
    std::optional<std::string> fontSize, pixelHeight;
};
std::vector<SizeTexts> fontSizeTexts(const std::string& text) {
    std::vector<SizeTexts> styles;
    std::vector<std::string> tokens;
    // The <= lets a last line without a newline, or an empty last line, still be read. For "a\n"
    // the lines are "a" and "", and start then becomes 3, which ends the loop.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        // A CRLF ending loses its \r, so a token compares equal to the bare key.
        if (stop > start && text[stop - 1] == '\r') --stop;
        const std::string line = text.substr(start, stop - start);
        tokens.clear();
        mp_gui::splitStyleTokens(line.c_str(), tokens, SIZE_MAX);
        // Key lines that come before the first named FONT_CATEGORY have no entry to land in and
        // are ignored.
        if (tokens.size() >= 2 && tokens[0] == "FONT_CATEGORY") styles.emplace_back();
        if (tokens.size() >= 2 && !styles.empty() && tokens[0] == "font-size")
            styles.back().fontSize = styles.back().pixelHeight = tokens[1];
        if (tokens.size() >= 2 && !styles.empty() && tokens[0] == "GDI_pixelHeight")
            styles.back().pixelHeight = tokens[1];
        start = end + 1;
    }
    return styles;
}

// A font size written as a whole number of pixels from 1 to MAX_SKIN_FONT_SIZE, all of it.
bool fontSizeInRange(std::string_view text) {
    // The + is stripped because from_chars does not accept it. "-5" fails the range, and "12.5" or
    // "12px" fail because the whole text must be read.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t size = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    return ec == std::errc() && end == text.data() + text.size() && size >= 1 && size <= MAX_SKIN_FONT_SIZE;
}

}  // namespace

std::string skinStyleSheetProblem(const std::string& text) {
    if (std::string reason = notTextReason(text); !reason.empty()) return reason;
    std::string problem;
    const auto categories = mp_gui::parseFontStyles(text, &problem);
    if (!problem.empty()) return problem;
    // A sheet with no named category passes only when it is entirely whitespace, which counts as
    // an empty style sheet.
    if (categories.empty()) {
        const bool blank = text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
        return blank ? std::string() : "opens no style: it has no FONT_CATEGORY line with a name";
    }
    const std::vector<SizeTexts> written = fontSizeTexts(text);
    // Parsed categories and written texts are paired by index. When no written text exists for an
    // index, the parser's number is range-checked instead.
    for (size_t i = 0; i < categories.size(); ++i) {
        const auto& category = categories[i];
        // The size a text format is made at: the plain size, or the pixel
        // height when the style sizes its fallback families. The whole text
        // written is checked: the parser reads a number's first digits only.
        const int32_t size = category.legacy ? category.fontSize : category.pixelHeight;
        const std::optional<std::string> asWritten =
            i < written.size() ? (category.legacy ? written[i].fontSize : written[i].pixelHeight) : std::nullopt;
        // For example, "font-size 12abc" parses as 12, but the written text "12abc" fails, and the
        // error quotes it as written.
        const bool fits = asWritten ? fontSizeInRange(*asWritten) : size >= 1 && size <= MAX_SKIN_FONT_SIZE;
        if (!fits)
            return "gives style \"" + category.name + "\" the font size " +
                   (asWritten ? displayName(*asWritten) : std::to_string(size)) +
                   "; a font size is a whole number of pixels from 1 to " + std::to_string(MAX_SKIN_FONT_SIZE);
    }
    return {};
}

void EditorHost::setSkinFolder(std::filesystem::path folder) {
    if (!folder.empty()) {
        const std::filesystem::path sheet = folder / "global.txt";
        const std::string name = "the skin's style sheet " + quoted(sheet);
        std::error_code ec;
        // The error_code form does not throw. A missing or unreadable path has no existing status
        // and is taken as a folder without a style sheet.
        const auto status = std::filesystem::status(sheet, ec);
        if (std::filesystem::exists(status)) {
            // Only a regular file is opened: a pipe or device would block.
            if (!std::filesystem::is_regular_file(status)) throw HostError(name + " is not a regular file");
            const auto size = std::filesystem::file_size(sheet, ec);
            if (ec) throw HostError(name + " cannot be read: " + ec.message());
            // The size is checked before the buffer is allocated, so an oversized file is never
            // loaded.
            if (size > static_cast<uintmax_t>(mp_gui::MAX_SKIN_TEXT_BYTES))
                throw HostError(name + " is larger than " + std::to_string(mp_gui::MAX_SKIN_TEXT_BYTES >> 20) +
                                " MiB, the most a skin text may be");
            std::ifstream in(sheet, std::ios::binary);
            std::string text(static_cast<size_t>(size), '\0');
            // The read must fill all of the size taken above; a file that shrank in between fails
            // here.
            if (!in || !in.read(text.data(), static_cast<std::streamsize>(size)))
                throw HostError(name + " cannot be read");
            if (const std::string problem = skinStyleSheetProblem(text); !problem.empty())
                throw HostError(name + " " + problem);
        }
    }
    skinFolder_ = std::move(folder);
}

int32_t EditorHost::QueryInterface(const mp::InterfaceId* iid, void** out) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (iid == nullptr) return -2;
    // Each identifier returns its own base subobject. The static_casts give different addresses,
    // and the root identifier returns the same pointer as asUnknown.
    if (*iid == mp::IID_EDITOR_HOST || *iid == mp::IID_MP_UNKNOWN)
        *out = static_cast<mp::IEditorHost*>(this);
    else if (*iid == mp::IID_LEGACY_EDITOR_HOST)
        *out = static_cast<mp::ILegacyEditorHost*>(this);
    else if (*iid == mp_gui_api::IID_GRAPHICS_HOST)
        *out = static_cast<mp_gui_api::IGraphicsHost*>(this);
    else
        return -2;
    AddRef();
    return 0;
}

int32_t EditorHost::acceptPinValue(int32_t pinIndex, int32_t byteSize, const void* data, int32_t voice) {
    // The count rises on every call, including calls whose entry keep() drops at the limit.
    ++pinValuesSent_;
    // The listener gets a copy of its own: what it sets off may add to the record.
    const std::vector<uint8_t> bytes = copyBytes(byteSize, data);
    keep(pinValues_, SentPinValue{pinIndex, voice, bytes});
    if (listener_ != nullptr) listener_->editorPinChanged(pinIndex, voice, bytes);
    return 0;
}

int32_t EditorHost::sendToProcessor(int32_t id, int32_t byteSize, const void* data) {
    const std::vector<uint8_t> bytes = copyBytes(byteSize, data);
    keep(messages_, SentMessage{id, bytes});
    if (listener_ != nullptr) listener_->editorMessage(id, bytes);
    return 0;
}

void EditorHost::addResource(const std::string& name, const std::string& type, const std::string& uri,
                             std::string content) {
    // There are two tables: (name, type) to URI, and URI to content. Several names may share a
    // URI, and adding a URI again replaces the content for all of them.
    resourceUris_[{name, type}] = uri;
    resources_[uri] = std::move(content);
}

int32_t EditorHost::findResource(const char* name, const char* type, mp::IString* uri) {
    if (uri == nullptr) return -1;
    // A null name or type is matched as an empty string.
    const std::string n = name ? name : "", t = type ? type : "";
    const auto found = [uri](const std::string& text) {
        uri->assignText(text.data(), static_cast<int32_t>(text.size()));
        return 0;
    };
    // A registered resource is found ahead of any skin file with the same name.
    if (const auto it = resourceUris_.find({n, t}); it != resourceUris_.end()) return found(it->second);
    if (!skinFolder_.empty() && t == "ImageMeta" && plainFileName(n)) {
        std::error_code ec;
        // For example, ("knob", "ImageMeta") looks for <skin folder>/knob.txt.
        const std::filesystem::path file = skinFolder_ / (n + ".txt");
        if (std::filesystem::is_regular_file(file, ec)) {
            const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
            // The URI is the absolute path, or the path as joined when absolute() fails. It is
            // remembered so that openResource accepts it later.
            const std::string text = (ec ? file : absolute).string();
            skinFiles_[text] = ec ? file : absolute;
            return found(text);
        }
    }
    // On a miss the caller's string is emptied as well as -1 returned.
    uri->assignText("", 0);
    return -1;
}

int32_t EditorHost::openResource(const char* uri, mp::IResourceStream** out) {
    if (out == nullptr) return -1;
    *out = nullptr;
    const std::string text = uri ? uri : "";
    // MemoryStream receives a copy of the content, so a later addResource does not change a stream
    // that is already open.
    if (const auto it = resources_.find(text); it != resources_.end()) {
        ++openStreams_;
        ++resourcesOpened_;
        *out = new MemoryStream(this, it->second);
        return 0;
    }
    const auto file = skinFiles_.find(text);
    // Only a URI that findResource gave out opens a file; any other path returns -1.
    if (file == skinFiles_.end()) return -1;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file->second, ec);
    std::ifstream in(file->second, std::ios::binary);
    // The file is checked again at open, because it may have changed since findResource. The
    // counters rise only on success, matching the decrement in Release.
    if (ec || !in || !std::filesystem::is_regular_file(file->second, ec)) return -1;
    ++openStreams_;
    ++resourcesOpened_;
    *out = new FileStream(this, std::move(in), static_cast<int64_t>(size));
    return 0;
}

int32_t EditorHost::locateFile(const char16_t* name, int32_t maxChars, char16_t* out) {
    // The name is recorded, within the limit, before the search. Files found are added to located_
    // whatever the limit is.
    keep(locateCalls_, name ? std::u16string(name) : std::u16string());
    return locateFileIn(searchFolders_, name, maxChars, out, &located_);
}

int32_t EditorHost::getDrawingFactory(mp_gui_api::IDrawingFactory** out) {
    if (out == nullptr) return -1;
    *out = drawing_ != nullptr ? drawing_->newFactoryReference() : nullptr;
    // -1 with a null result when no backend is set or when the backend gives no factory.
    return *out != nullptr ? 0 : -1;
}

int32_t EditorHost::invalidateView(const mp_gui_api::DrawRect* rect) {
    keep(invalidations_, rect ? std::optional(*rect) : std::nullopt);
    return 0;
}

int32_t EditorHost::captureMouse() {
    keep(captureCalls_, CaptureCall::Capture);
    // captured_ changes whatever the record limit, so queryMouseCapture reports the true state.
    captured_ = true;
    return 0;
}

int32_t EditorHost::queryMouseCapture(int32_t* captured) {
    // The query is recorded even when the out pointer is null and -1 is returned.
    keep(captureCalls_, CaptureCall::Query);
    if (captured == nullptr) return -1;
    *captured = captured_ ? 1 : 0;
    return 0;
}

int32_t EditorHost::releaseMouse() {
    keep(captureCalls_, CaptureCall::Release);
    captured_ = false;
    return 0;
}

void EditorHost::clearRecord() {
    // Only the recorded lists and the pin-value count are cleared. located_, captured_, the stream
    // counters and the resources stay.
    pinValues_.clear();
    pinValuesSent_ = 0;
    messages_.clear();
    invalidations_.clear();
    captureCalls_.clear();
    locateCalls_.clear();
}

}  // namespace kvhost
