// Fonts that draw what the terminal font lacks. GDI (and Wine's GDI above
// all) draws a box for a character its font has no glyph for, so the window
// looks for an installed font that has one: first a short list of fonts
// known to cover CJK, symbols and emoji, then every other TrueType family.
// Each font's character map is read once (GetFontData 'cmap'), and the
// face found for a character is remembered.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "frontend/fontcmap.h"
#include "frontend/winwindow.h"

namespace {

// Tried first, in this order, when present.
const wchar_t *const preferred_faces[] = {
    L"WenQuanYi Micro Hei Mono", L"WenQuanYi Micro Hei", L"WenQuanYi Zen Hei Mono",
    L"Noto Sans Mono CJK SC", L"Noto Sans CJK SC", L"MS Gothic", L"NSimSun", L"SimSun",
    L"Gulim", L"Symbola", L"Segoe UI Emoji", L"Segoe UI Symbol", L"DejaVu Sans Mono",
    L"DejaVu Sans", L"Noto Sans Symbols2", L"Noto Sans Symbols", L"Arial Unicode MS",
};

}  // namespace

// Face variants: bold, italic, double height.
constexpr int FACE_BOLD = 1, FACE_ITALIC = 2, FACE_HIGH = 4, FACE_VARIANTS = 8;

// One installed font in the fallback list, opened only when a search reaches it. `loaded` records
// that opening was tried, `usable` that the font could be made and its character map parsed, so a
// font that failed is skipped later instead of being tried again.
struct FallbackFace {
    std::wstring name;
    bool loaded = false, usable = false;
    FontCmap cmap;
    HFONT fonts[FACE_VARIANTS] = {};
    // Zero means not measured yet; face_ascent stores at least 1.
    int ascent[FACE_VARIANTS] = {};
};

// Position in `faces` is the face number that font_face_for hands out and `found` remembers, so
// the list must not be reordered while `found` has entries. fallback_reset empties both together.
struct FallbackFonts {
    HDC dc = nullptr;  // a memory context for reading fonts
    bool listed = false;
    std::vector<std::unique_ptr<FallbackFace>> faces;  // faces[0] is the terminal font
    std::vector<uint64_t> base_bmp;            // the terminal font's basic plane, a bit each
    bool base_cmap = false;                    // the terminal font has a readable map
    std::unordered_map<uint32_t, int> found;   // character -> face, -1 none
    // A width of -1 records that GDI could not measure the glyph, which keeps the failed call from
    // being repeated.
    std::unordered_map<uint64_t, std::pair<int, int>> ink;  // glyph -> (ink width, ink left)
    ~FallbackFonts();
};

namespace {

using Fallback = FallbackFonts;

// The state is made on first use, so callers need no null check.
Fallback &fb() {
    WindowState &w = wstate();
    if (!w.fallback)
        w.fallback.reset(new FallbackFonts);
    return *w.fallback;
}

// Keeps the three traits that need a separate fallback font and drops the rest: FV_BOLD with
// FV_UNDERLINE gives 1, FV_BOLD with FV_HIGH gives 5.
int face_variant(int variant) {
    return ((variant & FV_BOLD) ? FACE_BOLD : 0) | ((variant & FV_ITALIC) ? FACE_ITALIC : 0) |
           ((variant & FV_HIGH) ? FACE_HIGH : 0);
}

// One context serves all measuring here. Users select the previous object back when done, because
// GDI does not delete a font properly while it is selected.
HDC font_dc() {
    Fallback &f = fb();
    if (!f.dc)
        f.dc = CreateCompatibleDC(nullptr);
    return f.dc;
}

bool read_cmap(HFONT font, FontCmap *out) {
    HDC dc = font_dc();
    HGDIOBJ old = SelectObject(dc, font);
    // GetFontData wants the tag with its first letter in the lowest byte, so 'cmap' becomes
    // 0x70616D63.
    const DWORD tag = 'c' | 'm' << 8 | 'a' << 16 | DWORD('p') << 24;
    // Without a buffer the call only reports the table's size. It gives GDI_ERROR for a font that
    // has no such table, and sizes of 16 MB and up are refused before memory is taken.
    DWORD n = GetFontData(dc, tag, 0, nullptr, 0);
    bool ok = false;
    if (n != GDI_ERROR && n > 0 && n < (16u << 20)) {
        std::vector<uint8_t> data(n);
        if (GetFontData(dc, tag, 0, data.data(), n) == n)
            ok = out->parse(data);
    }
    SelectObject(dc, old);
    return ok;
}

int CALLBACK collect_family(const LOGFONTW *lf, const TEXTMETRICW *, DWORD type, LPARAM ctx) {
    auto *names = reinterpret_cast<std::vector<std::wstring> *>(ctx);
    // A leading @ marks the rotated twin of a font, meant for vertical writing. Returning 1 keeps
    // the enumeration going.
    if (!(type & TRUETYPE_FONTTYPE) || lf->lfFaceName[0] == L'@')
        return 1;
    std::wstring name = lf->lfFaceName;
    // With DEFAULT_CHARSET a family is reported once per character set it supports, so repeats are
    // dropped here.
    if (std::find(names->begin(), names->end(), name) == names->end())
        names->push_back(name);
    return 1;
}

// Appends to `faces`, so the terminal font must already be the only entry for the numbering to
// hold. No font is opened here; load_face does that on demand.
void list_faces() {
    Fallback &f = fb();
    f.listed = true;
    std::vector<std::wstring> names;
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(font_dc(), &lf, collect_family, reinterpret_cast<LPARAM>(&names), 0);
    std::vector<std::wstring> order;
    for (const wchar_t *p : preferred_faces)
        if (std::find(names.begin(), names.end(), p) != names.end())
            order.push_back(p);
    for (const std::wstring &n : names)
        if (std::find(order.begin(), order.end(), n) == order.end())
            order.push_back(n);
    for (std::wstring &n : order) {
        auto face = std::make_unique<FallbackFace>();
        face->name = std::move(n);
        f.faces.push_back(std::move(face));
    }
}

HFONT make_face_font(const FallbackFace &face, int fv) {
    const WindowState &w = wstate();
    // A positive height asks GDI for that cell height, so a fallback glyph fits the terminal's
    // row: 16 stays 16, or becomes 32 for double height. The width of 0 lets the font keep its own
    // proportions.
    int height = w.font_height * ((fv & FACE_HIGH) ? 2 : 1);
    int weight = (fv & FACE_BOLD) ? w.bold_weight : w.normal_weight;
    return CreateFontW(height, 0, 0, 0, weight, (fv & FACE_ITALIC) ? TRUE : FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, face.name.c_str());
}

bool load_face(FallbackFace &face) {
    // Set before anything can fail, so the search in font_face_for does not come back to a broken
    // font.
    face.loaded = true;
    HFONT font = make_face_font(face, 0);
    if (!font)
        return false;
    face.fonts[0] = font;
    face.usable = read_cmap(font, &face.cmap);
    return face.usable;
}

bool base_has(uint32_t ch) {
    Fallback &f = fb();
    if (f.base_cmap)
        return f.faces[0]->cmap.has(ch);
    // GetGlyphIndicesW works on single UTF-16 units, so a character beyond 0xFFFF cannot be asked
    // about this way and counts as absent.
    if (ch > 0xFFFF)
        return false;
    // A font without a readable map (a bitmap font) says it per character.
    HDC dc = font_dc();
    HGDIOBJ old = SelectObject(dc, wstate().fonts[0]);
    WCHAR c = WCHAR(ch);
    WORD g = 0xFFFF;
    bool ok = GetGlyphIndicesW(dc, &c, 1, &g, GGI_MARK_NONEXISTING_GLYPHS) == 1 && g != 0xFFFF;
    SelectObject(dc, old);
    return ok;
}

}  // namespace

void FallbackFontsDeleter::operator()(FallbackFonts *f) const { delete f; }

FallbackFonts::~FallbackFonts() {
    // Entry 0 is left out because the terminal font's handles live in the window state, where
    // fonts_delete frees them.
    for (auto &face : faces)
        for (int i = 0; i < FACE_VARIANTS; i++)
            if (face->fonts[i] && face.get() != faces[0].get())
                DeleteObject(face->fonts[i]);
    if (dc)
        DeleteDC(dc);
}

// Face numbers given out earlier mean nothing after this. The memory context is kept, and the next
// font_face_for finds the list empty and builds it anew.
void fallback_reset() {
    Fallback &f = fb();
    for (auto &face : f.faces)
        for (int i = 0; i < FACE_VARIANTS; i++)
            if (face->fonts[i] && face.get() != f.faces[0].get())
                DeleteObject(face->fonts[i]);
    f.faces.clear();
    f.found.clear();
    f.ink.clear();
    f.listed = false;
    f.base_cmap = false;
    f.base_bmp.clear();
}

// Reads the window's plain font, so fonts_create calls this only after making it.
void fallback_init() {
    Fallback &f = fb();
    fallback_reset();
    auto base = std::make_unique<FallbackFace>();
    base->loaded = base->usable = true;
    f.base_cmap = read_cmap(wstate().fonts[0], &base->cmap);
    f.faces.push_back(std::move(base));
    // The basic plane of the terminal font as bits, for the common case.
    f.base_bmp.assign(0x10000 / 64, 0);
    // Character 0x41 is 65, which lands in word 1, bit 1. Without a readable map only 0x20 to 0x7E
    // are marked, and other characters go through base_has.
    for (uint32_t c = 0x20; c < 0x10000; c++)
        if (f.base_cmap ? f.faces[0]->cmap.has(c) : c < 0x7F)
            f.base_bmp[c / 64] |= uint64_t(1) << (c % 64);
}

// Returns 0 for the terminal font, a positive number for a fallback and -1 when no font has the
// character. The bit test comes first because it answers ordinary text without hashing.
int font_face_for(uint32_t ch) {
    Fallback &f = fb();
    if (f.faces.empty())
        fallback_init();
    if (ch < 0x10000 && (f.base_bmp[ch / 64] >> (ch % 64)) & 1)
        return 0;
    auto it = f.found.find(ch);
    if (it != f.found.end())
        return it->second;
    int face = -1;
    if (base_has(ch)) {
        face = 0;
    } else {
        // Enumerating fonts waits until a character is really missing. The terminal font is kept
        // as entry 0 and the families follow from 1.
        if (!f.listed) {
            auto base = std::move(f.faces[0]);
            f.faces.clear();
            f.faces.push_back(std::move(base));
            list_faces();
        }
        // Stops at the first font with the character, so list order is preference order and later
        // fonts stay unopened.
        for (size_t i = 1; i < f.faces.size(); i++) {
            FallbackFace &fc = *f.faces[i];
            if (!fc.loaded)
                load_face(fc);
            if (fc.usable && fc.cmap.has(ch)) {
                face = int(i);
                break;
            }
        }
    }
    // Misses are stored too; otherwise each redraw of an unknown character would walk the whole
    // list again.
    f.found.emplace(ch, face);
    return face;
}

// Both 0 and -1 lead to the terminal's own font, so a character nobody has is still drawn with it.
HFONT face_font(int face, int variant) {
    Fallback &f = fb();
    if (face <= 0)
        return font_variant(variant);
    FallbackFace &fc = *f.faces[size_t(face)];
    int fv = face_variant(variant);
    if (!fc.fonts[fv]) {
        fc.fonts[fv] = make_face_font(fc, fv);
        if (!fc.fonts[fv])
            fc.fonts[fv] = fc.fonts[0];
    }
    return fc.fonts[fv];
}

int face_ascent(int face, int variant) {
    Fallback &f = fb();
    // A number outside the list, -1 included, is measured as the terminal font.
    if (face < 0 || size_t(face) >= f.faces.size())
        face = 0;
    FallbackFace &fc = *f.faces[size_t(face)];
    int fv = face_variant(variant);
    if (!fc.ascent[fv]) {
        HDC dc = font_dc();
        HGDIOBJ old = SelectObject(dc, face_font(face, variant));
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        fc.ascent[fv] = tm.tmAscent > 0 ? tm.tmAscent : 1;
    }
    return fc.ascent[fv];
}

// Glyph 0 is the font's missing-character glyph, also returned for a face number outside the list.
uint32_t face_glyph(int face, uint32_t ch) {
    Fallback &f = fb();
    if (face < 0 || size_t(face) >= f.faces.size())
        return 0;
    if (face == 0 && !f.base_cmap) {
        HDC dc = font_dc();
        HGDIOBJ old = SelectObject(dc, wstate().fonts[0]);
        WCHAR c = WCHAR(ch);
        WORD g = 0;
        GetGlyphIndicesW(dc, &c, 1, &g, 0);
        SelectObject(dc, old);
        return g;
    }
    return f.faces[size_t(face)]->cmap.glyph(ch);
}

bool face_ink(int face, int variant, uint32_t glyph, int *width, int *left) {
    Fallback &f = fb();
    // The glyph fills the low 32 bits, the variant starts at bit 32 and the face at bit 40. Adding
    // 1 turns face -1 into 0. Face 2, variant 1, glyph 5 gives 0x30100000005.
    uint64_t key = uint64_t(uint32_t(face + 1)) << 40 | uint64_t(variant) << 32 | glyph;
    auto it = f.ink.find(key);
    if (it == f.ink.end()) {
        HDC dc = font_dc();
        HGDIOBJ old = SelectObject(dc, face_font(face, variant));
        GLYPHMETRICS gm{};
        // Each entry is a fraction followed by a whole part, so {0, 1} is 1.0 and the glyph is
        // measured unscaled.
        const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        DWORD r = GetGlyphOutlineW(dc, glyph, GGO_METRICS | GGO_GLYPH_INDEX, &gm, 0, nullptr, &identity);
        SelectObject(dc, old);
        std::pair<int, int> v{-1, 0};
        if (r != GDI_ERROR)
            v = {int(gm.gmBlackBoxX), gm.gmptGlyphOrigin.x};
        it = f.ink.emplace(key, v).first;
    }
    // On failure the outputs are left untouched, so callers must look at the result first.
    if (it->second.first < 0)
        return false;
    *width = it->second.first;
    *left = it->second.second;
    return true;
}
