/*
 * Asks fontconfig for the installed fonts that carry a given family name and collects the family
 * names those fonts list, each once and in the order found; unique_ptr deleters free the
 * fontconfig objects on every return path.
 */
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

#include "toolkit/qt/font_names.h"

namespace marovel {
namespace {

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetFree {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FontSetFree {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

}  // namespace

std::vector<std::string> InstalledFamilyNames(std::string_view family) {
    std::vector<std::string> names;
    const std::string wanted(family);
    const std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
    // The argument list is variadic, so its end must be a null of pointer type.
    const std::unique_ptr<FcObjectSet, ObjectSetFree> objects(
        FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr)));
    if (!pattern || !objects ||
        !FcPatternAddString(pattern.get(), FC_FAMILY,
                            reinterpret_cast<const FcChar8*>(wanted.c_str()))) {
        return names;  // out of memory: as if not installed
    }
    // Lists the fonts one of whose family names is `family`; nothing is
    // substituted, as it would be for a match.
    const std::unique_ptr<FcFontSet, FontSetFree> fonts(
        FcFontList(nullptr, pattern.get(), objects.get()));
    if (!fonts) {
        return names;
    }
    for (int i = 0; i < fonts->nfont; ++i) {
        FcChar8* name = nullptr;
        // A font can hold several family values, so n counts up until fontconfig has no further
        // one. The string belongs to the pattern and must be copied before the font set is freed.
        for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &name) == FcResultMatch;
             ++n) {
            std::string text(reinterpret_cast<const char*>(name));
            // Several listed fonts can share a name, which is kept once.
            if (std::find(names.begin(), names.end(), text) == names.end()) {
                names.push_back(std::move(text));
            }
        }
    }
    return names;
}

}  // namespace marovel
