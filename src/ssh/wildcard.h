// The wildcard patterns of the server-quirk rules: '*', '?', [sets] with
// ranges and [^negation], and '\' to quote.
#pragma once

#include <string_view>

// 1 for a match, 0 for none, negative for a malformed pattern.
int pattern_matches(std::string_view pattern, std::string_view text);
// The text of a negative result.
const char *pattern_error_text(int code);
