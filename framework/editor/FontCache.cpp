/*
 * Shares text formats among all drawing editors of the module file through one FontCache instance.
 * Skins are parsed once for each resource URI and give font categories by style name. Formats are
 * created through a DrawingFactoryRef, which measures each family once and falls back to Arial,
 * and they are cached under the factory address, the category name and the URI. The cache also
 * holds each keying factory so that its address stays unique, and it releases formats before
 * factories when the last FontCacheClient goes away.
 */
#include "framework/editor/FontCache.h"

#include <climits>
#include <cmath>
#include <exception>

#include "framework/editor/MpGuiGfxBase.h"
#include "framework/processor/MpString.h"
#include "framework/processor/TextConvert.h"

namespace mp_gui {

using mp::Ref;
using mp_gui_api::IDrawingFactory;
using mp_gui_api::ITextFormat;

namespace {

// Families are measured at this size, and a requested size is multiplied by 32 / metric. For
// example, a cap height of 22.4 at size 32 gives a scale of about 1.43, so a request for 14
// becomes a format of size 20 whose cap height is 14.
constexpr float MEASURE_SIZE = 32.0f;
constexpr int32_t STRETCH_NORMAL = 5;
// Bounds the family enumeration of a collection that never reports its end.
constexpr int32_t MAX_FAMILIES = 65536;

// 32 / metric, or 1 for a metric that cannot scale: 0, below 0, not finite,
// or so small the quotient overflows (each gives a quotient that is not a
// finite positive number).
float scaleFrom(float metric) {
    const float scale = MEASURE_SIZE / metric;
    return std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
}

// The URI keys both skins and cached formats; findResource's result is not checked, so a failed
// lookup leaves whatever the default MpString holds.
std::string resourceUri(mp::IEditorHost* editorHost) {
    mp_sdk::MpString uri;
    if (editorHost != nullptr) editorHost->findResource("global", "ImageMeta", &uri);
    return uri.text;
}

// The host's factory; the reference is the caller's.
Ref<IDrawingFactory> factoryOf(mp_gui_api::IGraphicsHost* graphicsHost) {
    Ref<IDrawingFactory> factory;
    if (graphicsHost != nullptr) graphicsHost->getDrawingFactory(factory.put());
    return factory;
}

// Only the address enters the key; holding the factory elsewhere in the cache keeps that address
// from being reused while entries exist.
uintptr_t addressOf(IDrawingFactory* factory) { return reinterpret_cast<uintptr_t>(factory); }

void clearOut(const FontCategory** categoryOut) {
    if (categoryOut != nullptr) *categoryOut = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// SkinRecord

SkinRecord::SkinRecord() {
    defaultCategory.name = "default";
    defaultCategory.families = {"Arial"};
    defaultCategory.fontColour = 0xFF000000;
}

// The name is taken by value so it can be lowercased in place; "Title" is compared as "title"
// against the stored names exactly.
const FontCategory& SkinRecord::categoryFor(std::string name) const {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const FontCategory* sheetDefault = nullptr;
    for (const FontCategory& category : categories) {
        if (category.name == name) return category;
        if (sheetDefault == nullptr && category.name == "default") sheetDefault = &category;
    }
    // Unknown styles share the cache entry keyed "default"; when the sheet
    // defines "default" they take it, so that entry never depends on which
    // style was asked for first.
    return sheetDefault != nullptr ? *sheetDefault : defaultCategory;
}

void SkinRecord::parseFontStyles(mp::IResourceStream* stream) { categories = mp_gui::parseFontStyles(stream); }

// Strict ordering by factory, then name, then URI, as std::map needs for the formats table.
bool operator<(const TextFormatKey& a, const TextFormatKey& b) {
    if (a.factory != b.factory) return a.factory < b.factory;
    if (const int c = a.name.compare(b.name); c != 0) return c < 0;
    return a.uri.compare(b.uri) < 0;
}

// ---------------------------------------------------------------------------
// DrawingFactoryRef

Ref<ITextFormat> DrawingFactoryRef::newTextFormatWithFallback(float size, const std::vector<std::string>& families,
                                                              int32_t weight, int32_t style, int32_t stretch,
                                                              bool useCapScale) {
    if (!factory) return {};
    // The family list is built on the first call only when the factory offers a font collection.
    // Without one, each call enters its own list's first family, so that family is always found.
    if (!fontCollection) {
        factory->QueryInterface(&mp_gui_api::IID_FONT_COLLECTION, fontCollection.putVoid());
        if (fontCollection) {
            knownFamilies.try_emplace("Arial");
            mp_sdk::MpString name;
            // Enumeration stops at the first non-zero answer or after MAX_FAMILIES names; Arial is
            // entered first in any case.
            for (int32_t i = 0; i < MAX_FAMILIES; ++i) {
                name.text.clear();
                if (fontCollection->familyNameAt(i, &name) != 0) break;
                if (name.text != "Arial") knownFamilies.try_emplace(name.text);
            }
        } else if (!families.empty()) {
            knownFamilies.try_emplace(families.front());
        }
    }
    // List order decides: with {"Segoe", "Arial"} and Segoe unknown, Arial is used.
    for (const std::string& family : families) {
        const auto known = knownFamilies.find(family);
        if (known != knownFamilies.end()) return newFormatOf(*known, size, weight, style, stretch, useCapScale);
    }
    // No family of the list is known: Arial (always known to a collection,
    // entered as the list's first family otherwise).
    if (families.size() == 1 && families.front() == "Arial") return {};  // cannot happen; ends the recursion
    // The retry with {"Arial"} finds it, since Arial is entered either as a known family or,
    // without a collection, as the list's first family, so the recursion is one level deep.
    return newTextFormatWithFallback(size, {"Arial"}, weight, style, stretch, useCapScale);
}

Ref<ITextFormat> DrawingFactoryRef::newFormatOf(KnownFamily& known, float size, int32_t weight, int32_t style,
                                                int32_t stretch, bool useCapScale) {
    const std::string& family = known.first;
    FamilyScales& scales = known.second;
    // A height scale of 0 marks an unmeasured family; both scales are set to 1 before measuring,
    // so a failed measurement is not retried on every call.
    if (scales.heightScale == 0.0f) {
        // Measured once per family: a format at size 32, its cap height and
        // full height. Without a format or metrics both scales are 1.
        scales.heightScale = scales.capScale = 1.0f;
        Ref<ITextFormat> measuring;
        factory->newTextFormat(family.c_str(), nullptr, weight, style, stretch, MEASURE_SIZE, nullptr, measuring.put());
        float metrics[16] = {};  // 8 are written; the rest is headroom
        if (measuring && measuring->readFontMetrics(metrics) == 0) {
            scales.capScale = scaleFrom(metrics[3]);
            scales.heightScale = scaleFrom(metrics[0] + metrics[1]);
        }
    }
    Ref<ITextFormat> format;
    // The cap-height scale is used when the category asks for it; otherwise the full-height scale
    // is used, so the size names a visible height rather than the nominal em size.
    factory->newTextFormat(family.c_str(), nullptr, weight, style, stretch,
                           size * (useCapScale ? scales.capScale : scales.heightScale), nullptr, format.put());
    if (format) format->setLineGap(-512.0f, 0.0f);
    return format;
}

// ---------------------------------------------------------------------------
// FontCache

FontCache& FontCache::instance() {
    static FontCache cache;  // constructed once, thread-safe; destroyed at unload
    return cache;
}

FontCache::FontCache() = default;

FontCache::~FontCache() { releaseFormats(); }

void FontCache::releaseFormats() {
    formats.clear();  // formats before the factories that made them
    factories.clear();
}

// The count never goes below zero. The last client frees formats and factories, while parsed skins
// stay for the life of the module file.
void FontCache::releaseClient() {
    if (clientCount <= 0) return;
    if (--clientCount == 0) releaseFormats();
}

// Any std::exception from building the URI or the record falls back to fallbackSkin_, which holds
// only the built-in default category.
const SkinRecord& FontCache::skinFor(mp::IEditorHost* editorHost) {
    try {
        return skinForUri(editorHost, resourceUri(editorHost));
    } catch (const std::exception&) {
        return fallbackSkin_;
    }
}

// Records are held by unique_ptr, so references already returned stay valid as the vector grows;
// each URI is parsed once, even when no stream opens.
const SkinRecord& FontCache::skinForUri(mp::IEditorHost* editorHost, const std::string& uri) {
    try {
        for (const auto& skin : skins)
            if (skin->uri == uri) return *skin;
        auto record = std::make_unique<SkinRecord>();
        record->uri = uri;
        if (editorHost != nullptr) {
            Ref<mp::IResourceStream> stream;
            editorHost->openResource(uri.c_str(), stream.put());
            if (stream) record->parseFontStyles(stream.get());
        }
        skins.push_back(std::move(record));
        return *skins.back();
    } catch (const std::exception&) {
        return fallbackSkin_;
    }
}

// The caller receives its own reference while the cache keeps one. The category pointer refers to
// the entry's copy and stays valid until that key is replaced or the formats are released.
Ref<ITextFormat> FontCache::lookUp(uintptr_t factory, const std::string& name, const std::string& uri,
                                   const FontCategory** categoryOut) const {
    // Only addresses of factories the cache holds are keys, so an equal
    // address is the same living factory.
    const auto it = formats.find(TextFormatKey{factory, name, uri});
    if (it == formats.end()) return {};
    if (categoryOut != nullptr) *categoryOut = it->second.category.get();
    return Ref<ITextFormat>::retain(it->second.format.get());
}

// The style name is resolved to a skin category first, so unknown styles share the "default"
// entry; the format is created and cached only on a miss.
Ref<ITextFormat> FontCache::textFormatForStyle(mp::IEditorHost* editorHost, mp_gui_api::IGraphicsHost* graphicsHost,
                                               std::string_view styleName, const FontCategory** categoryOut) {
    clearOut(categoryOut);
    try {
        const SkinRecord& skin = skinFor(editorHost);
        const FontCategory& category = skin.categoryFor(std::string(styleName));
        Ref<IDrawingFactory> factory = factoryOf(graphicsHost);
        if (!factory) return {};
        if (auto hit = lookUp(addressOf(factory.get()), category.name, skin.uri, categoryOut)) return hit;
        return create(std::move(factory), skin.uri, category, categoryOut);
    } catch (const std::exception&) {
        clearOut(categoryOut);
        return {};
    }
}

// Looks up only, using the name as given, without lowercasing it or resolving it to a category; it
// never creates a format.
Ref<ITextFormat> FontCache::findTextFormat(mp::IEditorHost* editorHost, mp_gui_api::IGraphicsHost* graphicsHost,
                                           std::string_view name, const FontCategory** categoryOut) {
    clearOut(categoryOut);
    try {
        const Ref<IDrawingFactory> factory = factoryOf(graphicsHost);
        if (!factory) return {};
        return lookUp(addressOf(factory.get()), std::string(name), resourceUri(editorHost), categoryOut);
    } catch (const std::exception&) {
        clearOut(categoryOut);
        return {};
    }
}

// Always creates a new format, replacing any cached entry with the same factory, name and URI.
Ref<ITextFormat> FontCache::createTextFormat(mp::IEditorHost* editorHost, mp_gui_api::IGraphicsHost* graphicsHost,
                                             const FontCategory& category, const FontCategory** categoryOut) {
    clearOut(categoryOut);
    try {
        const std::string uri = resourceUri(editorHost);
        return create(factoryOf(graphicsHost), uri, category, categoryOut);
    } catch (const std::exception&) {
        clearOut(categoryOut);
        return {};
    }
}

Ref<ITextFormat> FontCache::create(Ref<IDrawingFactory> factory, const std::string& uri, const FontCategory& category,
                                   const FontCategory** categoryOut) {
    if (!factory) return {};
    DrawingFactoryRef holder(std::move(factory));

    // Bold alone gives 700, light alone gives 300, and neither or both give 400.
    const int32_t weightBits = category.flags & (FONT_FLAG_BOLD | FONT_FLAG_LIGHT);
    const int32_t weight = weightBits == FONT_FLAG_BOLD ? 700 : weightBits == FONT_FLAG_LIGHT ? 300 : 400;
    const int32_t style = (category.flags & FONT_FLAG_ITALIC) != 0 ? 1 : 0;

    Ref<ITextFormat> format;
    // Legacy categories skip family fallback and size scaling; their first family is used even if
    // the system lacks it.
    if (category.legacy) {
        // The first family as it is, at the plain size.
        const std::string family = category.families.empty() ? std::string("Arial") : category.families.front();
        holder.factory->newTextFormat(family.c_str(), nullptr, weight, style, STRETCH_NORMAL,
                                      static_cast<float>(category.fontSize), nullptr, format.put());
    } else {
        // An explicit size override wins, then a pixel height above 1; otherwise the size is 1.
        const float size = category.sizeOverride > 0.0f ? category.sizeOverride
                           : category.pixelHeight > 1   ? static_cast<float>(category.pixelHeight)
                                                        : 1.0f;
        format =
            holder.newTextFormatWithFallback(size, category.families, weight, style, STRETCH_NORMAL, category.capScale);
    }
    if (!format) return {};  // refused: nothing cached

    // Centre is checked before right, so a category with both flags is centred.
    format->setTextAlignment((category.flags & FONT_FLAG_CENTRE) != 0  ? 2
                             : (category.flags & FONT_FLAG_RIGHT) != 0 ? 1
                                                                       : 0);
    format->setTextOptionA(category.textOptionA);
    format->setTextOptionB(category.textOptionB);

    // The entry keeps its own copy of the category, so categoryOut stays valid after the caller's
    // category is gone.
    TextFormatEntry entry{Ref<ITextFormat>::retain(format.get()), std::make_unique<FontCategory>(category)};
    TextFormatKey key{addressOf(holder.factory.get()), category.name, uri};
    // The factory is held before its address keys an entry.
    auto held = factories.try_emplace(key.factory);
    if (held.second) held.first->second = Ref<IDrawingFactory>::retain(holder.factory.get());
    auto& slot = formats[std::move(key)];
    slot = std::move(entry);  // an earlier format of the key is released here
    if (categoryOut != nullptr) *categoryOut = slot.category.get();
    return format;
}

// Answers a null reference when no format is made or the format lacks the extended interface; the
// renamed copy caches the format under the given name.
Ref<mp_gui_api::ITextFormatExtended> FontCache::createTextFormatAs(mp::IEditorHost* editorHost,
                                                                   mp_gui_api::IGraphicsHost* graphicsHost,
                                                                   std::string_view name,
                                                                   const FontCategory& category) {
    try {
        FontCategory renamed = category;
        renamed.name = std::string(name);
        const Ref<ITextFormat> format = createTextFormat(editorHost, graphicsHost, renamed);
        Ref<mp_gui_api::ITextFormatExtended> extended;
        if (format) format->QueryInterface(&mp_gui_api::IID_TEXT_FORMAT_EXTENDED, extended.putVoid());
        return extended;
    } catch (const std::exception&) {
        return {};
    }
}

// A format already cached under the given name is returned as it is, without applying adjust
// again; otherwise a copy of the base style is renamed, adjusted and created.
Ref<ITextFormat> FontCache::textFormatWithAdjustment(mp::IEditorHost* editorHost,
                                                     mp_gui_api::IGraphicsHost* graphicsHost, std::string_view name,
                                                     std::string_view baseStyleName, const Adjustment& adjust,
                                                     const FontCategory** categoryOut) {
    if (auto cached = findTextFormat(editorHost, graphicsHost, name, categoryOut)) return cached;
    try {
        FontCategory adjusted = skinFor(editorHost).categoryFor(std::string(baseStyleName));
        adjusted.name = std::string(name);
        if (adjust) adjust(adjusted);
        return createTextFormat(editorHost, graphicsHost, adjusted, categoryOut);
    } catch (const std::exception&) {
        clearOut(categoryOut);
        return {};
    }
}

// ---------------------------------------------------------------------------
// FontCacheClient

FontCacheClient::FontCacheClient() { FontCache::instance().addClient(); }

FontCacheClient::~FontCacheClient() { FontCache::instance().releaseClient(); }

Ref<ITextFormat> FontCacheClient::textFormatFor(std::string_view styleName) {
    // A client that is not also an MpGuiGfxBase has no hosts, so it gets no format.
    auto* editor = dynamic_cast<MpGuiGfxBase*>(this);
    if (editor == nullptr) return {};
    return FontCache::instance().textFormatForStyle(editor->editorHost, editor->graphicsHost.get(), styleName);
}

// The category comes from the cached format when one can be made; otherwise it is read straight
// from the skin, and if that throws the skin's built-in default is used.
const FontCategory& FontCacheClient::styleFor(std::string_view styleName) {
    FontCache& cache = FontCache::instance();
    auto* editor = dynamic_cast<MpGuiGfxBase*>(this);
    mp::IEditorHost* editorHost = editor != nullptr ? editor->editorHost : nullptr;
    const FontCategory* category = nullptr;
    if (editor != nullptr) cache.textFormatForStyle(editorHost, editor->graphicsHost.get(), styleName, &category);
    if (category != nullptr) return *category;
    const SkinRecord& skin = cache.skinFor(editorHost);
    try {
        return skin.categoryFor(std::string(styleName));
    } catch (const std::exception&) {
        return skin.defaultCategory;
    }
}

// ---------------------------------------------------------------------------

int32_t drawWideText(mp_gui_api::IDrawingContext* context, std::u16string_view text, ITextFormat* format,
                     const mp_gui_api::DrawRect& layout, mp_gui_api::IBrush* brush, int32_t options) {
    // The length check is needed because drawUtf8Text takes an int32 byte count. Retaining the
    // format and brush keeps them alive for the call even if the caller drops its references
    // meanwhile.
    if (context == nullptr || format == nullptr) return -1;
    try {
        const std::string utf8 = utf16ToUtf8(text);
        if (utf8.size() > static_cast<size_t>(INT32_MAX)) return -1;
        const auto heldFormat = Ref<ITextFormat>::retain(format);
        const auto heldBrush = Ref<mp_gui_api::IBrush>::retain(brush);
        return context->drawUtf8Text(utf8.data(), static_cast<int32_t>(utf8.size()), format, &layout, brush, options);
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace mp_gui
