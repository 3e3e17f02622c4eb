/*
 * Matches a whole text against a wildcard pattern by cutting the pattern at each '*' into
 * fragments of fixed length. The pattern is first checked for form, then a fragment at the front
 * is tied to the start of the text, later ones are searched for from left to right, and the last
 * must end where the text ends. Taking the earliest place for each middle fragment is enough,
 * because the next '*' can absorb whatever is left. Matching works on bytes and is case-sensitive.
 */
#include "ssh/wildcard.h"

#include <cstddef>

namespace {

// Negative, so that they can't be confused with the 0 and 1 of an ordinary result.
constexpr int WC_TRAILINGBACKSLASH = -1, WC_UNCLOSEDCLASS = -2, WC_INVALIDRANGE = -3;

// Matches one rigid fragment (no '*') against the front of text. Returns 1
// and sets *consumed, 0, or an error. The fragment ends at '*' or the end.
int match_fragment(std::string_view pat, size_t &pi, std::string_view text, size_t ti, size_t *consumed) {
    // On success pi stands at the '*' or the end of the pattern, but on failure it may be left
    // anywhere inside the fragment. A caller that wants to try again must pass a copy.
    size_t start = ti;
    while (pi < pat.size() && pat[pi] != '*') {
        if (ti >= text.size()) {
            // Still need to check the rest of the fragment for errors? A
            // short text simply fails.
            return 0;
        }
        unsigned char c = static_cast<unsigned char>(text[ti]);
        char p = pat[pi];
        if (p == '?') {
            pi++;
        } else if (p == '\\') {
            if (pi + 1 >= pat.size())
                return WC_TRAILINGBACKSLASH;
            if (static_cast<unsigned char>(pat[pi + 1]) != c)
                return 0;
            pi += 2;
        } else if (p == '[') {
            pi++;
            bool invert = pi < pat.size() && pat[pi] == '^';
            if (invert)
                pi++;
            // The whole class is read even after a hit, since pi has to reach the ']'. An empty
            // "[]" matches no byte, and "[^]" matches any one byte.
            bool found = false;
            for (;;) {
                if (pi >= pat.size())
                    return WC_UNCLOSEDCLASS;
                if (pat[pi] == ']')
                    break;
                unsigned char lo;
                if (pat[pi] == '\\') {
                    if (pi + 1 >= pat.size())
                        return WC_TRAILINGBACKSLASH;
                    lo = static_cast<unsigned char>(pat[pi + 1]);
                    pi += 2;
                } else {
                    lo = static_cast<unsigned char>(pat[pi++]);
                }
                unsigned char hi = lo;
                // A '-' makes a range only when it follows a character, so in "[-a]" it stands for
                // itself.
                if (pi + 1 < pat.size() && pat[pi] == '-' && pat[pi + 1] != ']') {
                    pi++;
                    if (pat[pi] == '\\') {
                        if (pi + 1 >= pat.size())
                            return WC_TRAILINGBACKSLASH;
                        hi = static_cast<unsigned char>(pat[pi + 1]);
                        pi += 2;
                    } else {
                        hi = static_cast<unsigned char>(pat[pi++]);
                    }
                } else if (pi + 1 < pat.size() && pat[pi] == '-' && pat[pi + 1] == ']') {
                    return WC_INVALIDRANGE;
                }
                // Reversed bounds are swapped, so "[9-5]" means the same as "[5-9]".
                if (lo > hi) {
                    unsigned char t = lo;
                    lo = hi;
                    hi = t;
                }
                if (c >= lo && c <= hi)
                    found = true;
            }
            pi++;  // the ']'
            if (found == invert)
                return 0;
        } else {
            if (static_cast<unsigned char>(p) != c)
                return 0;
            pi++;
        }
        ti++;
    }
    *consumed = ti - start;
    return 1;
}

// A malformed pattern is reported whatever the text.
int validate(std::string_view pat) {
    // Matching stops at the first difference and would miss a mistake further on. For "x[" against
    // "y" it would just give 0, while this scan gives WC_UNCLOSEDCLASS.
    for (size_t i = 0; i < pat.size(); i++) {
        if (pat[i] == '\\') {
            if (++i >= pat.size())
                return WC_TRAILINGBACKSLASH;
        } else if (pat[i] == '[') {
            i++;
            if (i < pat.size() && pat[i] == '^')
                i++;
            for (;; i++) {
                if (i >= pat.size())
                    return WC_UNCLOSEDCLASS;
                if (pat[i] == ']')
                    break;
                // Steps over the quoted character, so that "\]" doesn't close the class.
                if (pat[i] == '\\' && ++i >= pat.size())
                    return WC_TRAILINGBACKSLASH;
                if (i + 1 < pat.size() && pat[i + 1] == '-' && i + 2 < pat.size() && pat[i + 2] == ']')
                    return WC_INVALIDRANGE;
            }
        }
    }
    return 0;
}

}  // namespace

int pattern_matches(std::string_view pat, std::string_view text) {
    if (int err = validate(pat))
        return err;
    size_t pi = 0, ti = 0;
    // No '*' in front means no freedom about where to start, so a single failure here decides the
    // result.
    if (pi < pat.size() && pat[pi] != '*') {
        size_t used;
        int r = match_fragment(pat, pi, text, ti, &used);
        if (r <= 0)
            return r;
        ti += used;
    }
    while (pi < pat.size()) {
        while (pi < pat.size() && pat[pi] == '*')
            pi++;
        if (pi == pat.size())
            return 1;
        size_t frag = pi;
        for (;;) {
            // Each attempt starts again from frag with its own copy, and pi moves on only once the
            // fragment has matched.
            size_t p = frag, used;
            int r = match_fragment(pat, p, text, ti, &used);
            if (r < 0)
                return r;
            if (r == 1) {
                // For "*ab" on "abcab" the first hit is at 0 and ends at 2, not 5, so the fragment
                // is tried once more at 5 - 2 = 3 and matches. That place is always beyond ti, so
                // it can't overlap text already taken by earlier fragments.
                if (p == pat.size() && ti + used != text.size()) {
                    // The last fragment must end where the text ends: its
                    // length is fixed, so only one place is left to try.
                    if (text.size() < used)
                        return 0;
                    size_t q = frag;
                    size_t used2;
                    int r2 = match_fragment(pat, q, text, text.size() - used, &used2);
                    return r2 < 0 ? r2 : r2 == 1;
                }
                pi = p;
                ti += used;
                break;
            }
            if (ti >= text.size())
                return 0;
            ti++;
        }
    }
    // With no '*' in the pattern the text must be used up exactly; an empty pattern matches only
    // an empty text.
    return ti == text.size() ? 1 : 0;
}

const char *pattern_error_text(int code) {
    switch (code) {
    case WC_TRAILINGBACKSLASH:
        return "'\\' occurred at end of string (expected another character)";
    case WC_UNCLOSEDCLASS:
        return "expected ']' to close character class";
    case WC_INVALIDRANGE:
        return "character range was not terminated (']' just after '-')";
    default:
        return "INTERNAL ERROR: unrecognised wildcard error number";
    }
}
