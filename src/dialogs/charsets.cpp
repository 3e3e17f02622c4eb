// PLACEHOLDER until the terminal's code-page module lands: the list of names
// and a simple prefix match. Replace the bodies with codepage_from_name,
// codepage_display_name and codepage_list_entry from terminal/unicode.h.
#include "dialogs/charsets.h"

#include <cctype>

namespace {
const char *const names[] = {
    "ISO-8859-1:1998 (Latin-1, West Europe)",
    "ISO-8859-2:1999 (Latin-2, East Europe)",
    "ISO-8859-3:1999 (Latin-3, South Europe)",
    "ISO-8859-4:1998 (Latin-4, North Europe)",
    "ISO-8859-5:1999 (Latin/Cyrillic)",
    "ISO-8859-6:1999 (Latin/Arabic)",
    "ISO-8859-7:1987 (Latin/Greek)",
    "ISO-8859-8:1999 (Latin/Hebrew)",
    "ISO-8859-9:1999 (Latin-5, Turkish)",
    "ISO-8859-10:1998 (Latin-6, Nordic)",
    "ISO-8859-11:2001 (Latin/Thai)",
    "ISO-8859-13:1998 (Latin-7, Baltic)",
    "ISO-8859-14:1998 (Latin-8, Celtic)",
    "ISO-8859-15:1999 (Latin-9, \"euro\")",
    "ISO-8859-16:2001 (Latin-10, Balkan)",
    "UTF-8",
    "KOI8-U",
    "KOI8-R",
    "HP-ROMAN8",
    "VSCII",
    "DEC-MCS",
    "Win1250 (Central European)",
    "Win1251 (Cyrillic)",
    "Win1252 (Western)",
    "Win1253 (Greek)",
    "Win1254 (Turkish)",
    "Win1255 (Hebrew)",
    "Win1256 (Arabic)",
    "Win1257 (Baltic)",
    "Win1258 (Vietnamese)",
    "CP437",
    "CP620 (Mazovia)",
    "CP819",
    "CP878",
    "Use font encoding",
};
constexpr int count = int(sizeof names / sizeof *names);

bool significant(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == ':'; }

// The typed name matches when it runs out while still agreeing with the entry.
bool matches(const char *typed, const char *entry) {
    for (;;) {
        while (*typed && !significant(*typed))
            typed++;
        while (*entry && !significant(*entry))
            entry++;
        if (!*typed)
            return true;
        if (std::tolower(static_cast<unsigned char>(*typed)) != std::tolower(static_cast<unsigned char>(*entry)))
            return false;
        typed++;
        entry++;
    }
}
}  // namespace

std::string charset_canonical_name(const char *name) {
    if (!name || !*name)
        return name ? name : "";
    for (const char *entry : names)
        if (matches(name, entry))
            return entry;
    return name;
}

const char *charset_list_entry(int index) { return index >= 0 && index < count ? names[index] : nullptr; }
