// The host side of one editor part: IEditorHost, ILegacyEditorHost and
// IGraphicsHost in one object. It records what the editor sends (pin values,
// messages for the processor part, repaint requests, mouse capture) and hands
// pin values and messages to a listener that routes them on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/editor/GuiHostInterfaces.h"
#include "host/LocateFile.h"
#include "host/editor/DrawingObjects.h"

namespace kvhost {

// Receives what the editor sends, after it is recorded.
class EditorHostListener {
public:
    virtual ~EditorHostListener() = default;
    virtual void editorPinChanged(int32_t pinIndex, int32_t voice, const std::vector<uint8_t>& bytes) = 0;
    virtual void editorMessage(int32_t id, const std::vector<uint8_t>& bytes) = 0;
};

struct SentPinValue {
    int32_t pin;
    int32_t voice;
    std::vector<uint8_t> bytes;
};

struct SentMessage {
    int32_t id;
    std::vector<uint8_t> bytes;
};

enum class CaptureCall : uint8_t { Capture, Release, Query };

// The largest font size a style sheet may give a style, in pixels.
constexpr int32_t MAX_SKIN_FONT_SIZE = 1000;

// Why a style sheet's text is refused, or an empty text when it is not: it
// is not text (a byte that is not UTF-8, or a control character other than
// tab, line and page ends), it makes more tokens than the parser takes, it
// holds something but opens no style, or a style's font size (the one its
// text is drawn at) is not a whole number from 1 to MAX_SKIN_FONT_SIZE.
// What the parser tolerates beyond that (unknown keys, odd values) passes.
std::string skinStyleSheetProblem(const std::string& text);

class EditorHost final : public mp::IEditorHost, public mp::ILegacyEditorHost, public mp_gui_api::IGraphicsHost {
public:
    EditorHost() = default;
    EditorHost(const EditorHost&) = delete;
    EditorHost& operator=(const EditorHost&) = delete;

    // The pointer to hand to attachHost.
    mp::IMpUnknown* asUnknown() { return static_cast<mp::IEditorHost*>(this); }

    // Shared by all sides; counted, but the owner deletes the object.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override;
    int32_t AddRef() override { return ++refCount_; }
    int32_t Release() override { return --refCount_; }

    // IEditorHost
    int32_t acceptPinValue(int32_t pinIndex, int32_t byteSize, const void* data, int32_t voice) override;
    int32_t sendToProcessor(int32_t id, int32_t byteSize, const void* data) override;
    // The URI registered for (name, type); else, with a skin folder, the
    // file of the resource there; else -1 with an empty text.
    int32_t findResource(const char* name, const char* type, mp::IString* uri) override;
    // Opens a registered resource or a skin file that findResource named.
    int32_t openResource(const char* uri, mp::IResourceStream** out) override;
    // ILegacyEditorHost (its acceptPinValue is the one above)
    int32_t locateFile(const char16_t* name, int32_t maxChars, char16_t* out) override;
    // IGraphicsHost
    int32_t getDrawingFactory(mp_gui_api::IDrawingFactory** out) override;
    int32_t invalidateView(const mp_gui_api::DrawRect* rect) override;
    int32_t captureMouse() override;
    int32_t queryMouseCapture(int32_t* captured) override;
    int32_t releaseMouse() override;

    // Configuration.
    void setListener(EditorHostListener* listener) { listener_ = listener; }
    void setDrawing(DrawingBackend* drawing) { drawing_ = drawing; }
    DrawingBackend* drawing() const { return drawing_; }
    void addResource(const std::string& name, const std::string& type, const std::string& uri, std::string content);
    // A skin folder: resource (name, "ImageMeta") is the file <name>.txt in it
    // (the style sheet is "global"). Names that are not plain file names find
    // nothing. An empty path: no skin folder. The folder's style sheet is
    // checked first (skinStyleSheetProblem); a refused one throws HostError
    // naming the file and the reason, and leaves the folder unchanged. A
    // folder without global.txt has no style sheet: every style is the
    // editors' own default.
    void setSkinFolder(std::filesystem::path folder);
    const std::filesystem::path& skinFolder() const { return skinFolder_; }
    void addSearchFolder(std::filesystem::path folder) { searchFolders_.push_back(std::move(folder)); }
    void setSearchFolders(std::vector<std::filesystem::path> folders) { searchFolders_ = std::move(folders); }

    // The record. Each kind keeps its first perKind entries (0: all, the
    // default); a long run limits it so that memory does not grow with the
    // run. What the editor sends is handed on whether it is recorded or not.
    void setRecordLimit(size_t perKind) { recordLimit_ = perKind; }
    size_t recordLimit() const { return recordLimit_; }
    // Pin values the editor sent, recorded or not.
    size_t pinValuesSent() const { return pinValuesSent_; }
    const std::vector<SentPinValue>& pinValues() const { return pinValues_; }
    const std::vector<SentMessage>& messages() const { return messages_; }
    // One entry per repaint request; nullopt = the whole view.
    const std::vector<std::optional<mp_gui_api::DrawRect>>& invalidations() const { return invalidations_; }
    const std::vector<CaptureCall>& captureCalls() const { return captureCalls_; }
    // The names locateFile was asked for, in order.
    const std::vector<std::u16string>& locateCalls() const { return locateCalls_; }
    // The files locateFile named (kept whatever the record's limit).
    const LocatedFiles& locatedFiles() const { return located_; }
    bool mouseCaptured() const { return captured_; }
    int32_t refCount() const { return refCount_; }
    int32_t openStreams() const { return openStreams_; }
    // openResource calls that gave a stream.
    int32_t resourcesOpened() const { return resourcesOpened_; }
    void clearRecord();

    void streamClosed() { --openStreams_; }

private:
    int32_t refCount_ = 0;
    EditorHostListener* listener_ = nullptr;
    DrawingBackend* drawing_ = nullptr;
    std::map<std::pair<std::string, std::string>, std::string> resourceUris_;
    std::map<std::string, std::string> resources_;
    std::vector<std::filesystem::path> searchFolders_;
    LocatedFiles located_;
    std::filesystem::path skinFolder_;
    std::map<std::string, std::filesystem::path> skinFiles_;  // URIs findResource gave out
    int32_t openStreams_ = 0;
    int32_t resourcesOpened_ = 0;

    // Appends entry to record unless the record holds recordLimit_ entries.
    template <typename T>
    bool keep(std::vector<T>& record, T entry) {
        if (recordLimit_ != 0 && record.size() >= recordLimit_) return false;
        record.push_back(std::move(entry));
        return true;
    }

    size_t recordLimit_ = 0;
    size_t pinValuesSent_ = 0;
    std::vector<SentPinValue> pinValues_;
    std::vector<SentMessage> messages_;
    std::vector<std::optional<mp_gui_api::DrawRect>> invalidations_;
    std::vector<CaptureCall> captureCalls_;
    std::vector<std::u16string> locateCalls_;
    bool captured_ = false;
};

}  // namespace kvhost
