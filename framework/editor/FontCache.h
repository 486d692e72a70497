// The font cache of a module file: drawing editors ask for a text format by
// style name; the cache finds the skin's style sheet through the editor host,
// parses it once per URI, turns the style's category into a host text format
// (falling back to an installed family, with a per-family size correction) and
// keeps that format while any editor that uses the cache lives. Also here:
// drawing UTF-16 text through a drawing context.
//
// Everything runs on the user-interface side without locking; only the cache's
// one-time construction is protected. Every public operation catches the
// allocation failures of its own work and answers null (or -1), so none
// escapes an editor's renderView.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/editor/GuiHostInterfaces.h"
#include "framework/editor/SkinParsers.h"
#include "framework/processor/Ref.h"

namespace mp_gui {

// The styles of one style sheet (one per URI, kept until unload).
struct SkinRecord {
    SkinRecord();

    // The category named name after lower-casing A to Z; else the sheet's own
    // "default" category when it has one, else defaultCategory.
    const FontCategory& categoryFor(std::string name) const;
    // Replaces categories with those of the stream's style sheet.
    void parseFontStyles(mp::IResourceStream* stream);

    std::vector<FontCategory> categories;  // style-sheet order
    FontCategory defaultCategory;          // "default": Arial 12, legacy sizing, opaque black
    std::string uri;                       // what findResource gave
};

// Key of a cached format: the factory's address, the category name and the
// style sheet's URI, ordered in that order (strings byte-wise).
struct TextFormatKey {
    uintptr_t factory = 0;
    std::string name;
    std::string uri;
    friend bool operator<(const TextFormatKey& a, const TextFormatKey& b);
};

struct TextFormatEntry {
    mp::Ref<mp_gui_api::ITextFormat> format;  // the cache's reference
    std::unique_ptr<FontCategory> category;   // the category it was made from
};

// Used while one text format is created: the factory, the families known to
// it with their measured scales, and its font collection.
class DrawingFactoryRef {
public:
    struct FamilyScales {
        float heightScale = 0.0f;  // 0 until measured
        float capScale = 0.0f;
    };

    DrawingFactoryRef() = default;
    explicit DrawingFactoryRef(mp::Ref<mp_gui_api::IDrawingFactory> f) : factory(std::move(f)) {}

    // A format of the first known family of families (Arial when none is
    // known) at size times the family's cap-height or full-height scale, with
    // line gap -512, 0; null when the factory gives none. A family measures
    // at size 32; a metric of 0, below 0 or not finite gives a scale of 1.
    mp::Ref<mp_gui_api::ITextFormat> newTextFormatWithFallback(float size, const std::vector<std::string>& families,
                                                               int32_t weight, int32_t style, int32_t stretch,
                                                               bool useCapScale);

    // Destroyed in reverse order: collection, map, factory.
    mp::Ref<mp_gui_api::IDrawingFactory> factory;
    std::unordered_map<std::string, FamilyScales> knownFamilies;
    mp::Ref<mp_gui_api::IFontCollection> fontCollection;

private:
    using KnownFamily = std::pair<const std::string, FamilyScales>;
    // The format of a known family, measured first when it was not yet.
    mp::Ref<mp_gui_api::ITextFormat> newFormatOf(KnownFamily& known, float size, int32_t weight, int32_t style,
                                                 int32_t stretch, bool useCapScale);
};

class FontCache {
public:
    using Adjustment = std::function<void(FontCategory&)>;

    // The cache of this module file, created on the first call.
    static FontCache& instance();

    FontCache();
    ~FontCache();  // releases every cached format and factory
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    void addClient() { ++clientCount; }
    // One client fewer; the last one releases every cached format (the parsed
    // style sheets stay).
    void releaseClient();

    // The format of the style (a reference for the caller) or null; the
    // category the format was made from into *categoryOut when given.
    mp::Ref<mp_gui_api::ITextFormat> textFormatForStyle(mp::IEditorHost* editorHost,
                                                        mp_gui_api::IGraphicsHost* graphicsHost,
                                                        std::string_view styleName,
                                                        const FontCategory** categoryOut = nullptr);
    // The record of the editor host's style sheet, read on first sight of
    // its URI.
    const SkinRecord& skinFor(mp::IEditorHost* editorHost);
    const SkinRecord& skinForUri(mp::IEditorHost* editorHost, const std::string& uri);
    // The format cached under name (as given) for the host's factory and
    // style sheet, or null; nothing is created.
    mp::Ref<mp_gui_api::ITextFormat> findTextFormat(mp::IEditorHost* editorHost,
                                                    mp_gui_api::IGraphicsHost* graphicsHost, std::string_view name,
                                                    const FontCategory** categoryOut = nullptr);
    // Makes a format of category, caches it under the category's name
    // (replacing an earlier one) and returns it; null, with nothing cached,
    // when the host gives no factory or no format.
    mp::Ref<mp_gui_api::ITextFormat> createTextFormat(mp::IEditorHost* editorHost,
                                                      mp_gui_api::IGraphicsHost* graphicsHost,
                                                      const FontCategory& category,
                                                      const FontCategory** categoryOut = nullptr);
    // As createTextFormat for a copy of category named name; the format's
    // ITextFormatExtended side, or null.
    mp::Ref<mp_gui_api::ITextFormatExtended> createTextFormatAs(mp::IEditorHost* editorHost,
                                                                mp_gui_api::IGraphicsHost* graphicsHost,
                                                                std::string_view name, const FontCategory& category);
    // The format cached under name, else one made from the category of
    // baseStyleName renamed to name and changed by adjust (an empty adjust
    // changes nothing).
    mp::Ref<mp_gui_api::ITextFormat> textFormatWithAdjustment(mp::IEditorHost* editorHost,
                                                              mp_gui_api::IGraphicsHost* graphicsHost,
                                                              std::string_view name, std::string_view baseStyleName,
                                                              const Adjustment& adjust,
                                                              const FontCategory** categoryOut = nullptr);

    // Counts for tests.
    int32_t clients() const { return clientCount; }
    size_t cachedFormats() const { return formats.size(); }
    size_t heldFactories() const { return factories.size(); }

    std::map<TextFormatKey, TextFormatEntry> formats;
    std::vector<std::unique_ptr<SkinRecord>> skins;  // creation order; records never move
    int32_t clientCount = 0;

private:
    mp::Ref<mp_gui_api::ITextFormat> lookUp(uintptr_t factory, const std::string& name, const std::string& uri,
                                            const FontCategory** categoryOut) const;
    mp::Ref<mp_gui_api::ITextFormat> create(mp::Ref<mp_gui_api::IDrawingFactory> factory, const std::string& uri,
                                            const FontCategory& category, const FontCategory** categoryOut);
    void releaseFormats();

    // One reference per factory whose address keys a cached format, so that
    // address cannot belong to another object while the entry lives.
    std::map<uintptr_t, mp::Ref<mp_gui_api::IDrawingFactory>> factories;
    // Answered when a record cannot be made (allocation failure).
    SkinRecord fallbackSkin_;
};

// A second base of drawing editors (mp_gui::MpGuiGfxBase) that use the font
// cache; it counts as a client from construction to destruction.
class FontCacheClient {
public:
    FontCacheClient();
    virtual ~FontCacheClient();
    FontCacheClient(const FontCacheClient&) = delete;
    FontCacheClient& operator=(const FontCacheClient&) = delete;

    // The style's format for this editor's hosts (a reference for the
    // caller), or null.
    mp::Ref<mp_gui_api::ITextFormat> textFormatFor(std::string_view styleName);
    // The category of the style's format, valid while the cache keeps it (the
    // style sheet's own category when the host gave no format).
    const FontCategory& styleFor(std::string_view styleName);
};

// Draws UTF-16 text (an unpaired surrogate becomes U+FFFD) with the context's
// drawUtf8Text, holding the format and brush during the call. The context's
// answer, or -1 without drawing for a null context or format.
int32_t drawWideText(mp_gui_api::IDrawingContext* context, std::u16string_view text, mp_gui_api::ITextFormat* format,
                     const mp_gui_api::DrawRect& layout, mp_gui_api::IBrush* brush, int32_t options);

}  // namespace mp_gui
