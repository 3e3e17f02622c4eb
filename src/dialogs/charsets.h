// The character-set list of the Translation panel and the normalisation of a
// typed character-set name.
#pragma once

#include <string>

// The canonical name of the character set a name designates; a name that
// designates none is kept as typed.
std::string charset_canonical_name(const char *name);
// The name of list entry index, or null past the end.
const char *charset_list_entry(int index);
