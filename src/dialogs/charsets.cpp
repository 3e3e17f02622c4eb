// The character-set list and name normalisation come from the terminal's
// code-page module.
#include "dialogs/charsets.h"

#include "terminal/unicode.h"

std::string charset_canonical_name(const char *name) {
    int cp = codepage_from_name(name ? name : "");
    // -2 and -3 (unknown, multi-byte) designate nothing: keep the text.
    if (cp < CP_FONT_ENCODING)
        return name ? name : "";
    const char *canonical = codepage_display_name(cp);
    return canonical ? canonical : (name ? name : "");
}

const char *charset_list_entry(int index) { return codepage_list_entry(index); }
