// Table-driven interpreter cases: bytes in, then the screen, the cursor,
// the attributes, the scrollback and the replies that must come out.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "termfixture.h"

struct TermCase {
    const char *name;
    std::string in;                      // \e is ESC; \xNN a byte
    std::optional<std::string> screen;   // rows joined by '|', trailing blank rows left out
    std::optional<std::string> cursor;   // "x,y"
    std::optional<std::string> attrs;    // "y:dump" items joined by ';' (termdump.h format)
    std::optional<std::string> reply;    // bytes sent to the backend, escaped like `in`
    std::optional<std::string> sb;       // scrollback rows, oldest first, joined by '|'
    std::function<void(Config &)> tweak = {};
    std::function<void(TermFixture &)> check = {};  // anything else to look at
};

inline std::ostream &operator<<(std::ostream &os, const TermCase &c) { return os << c.name; }

// Screen rows joined by '|' without the trailing blank ones.
std::string screen_rows(TermFixture &f);
std::string scrollback_rows(TermFixture &f);
// Runs one case on a 6 x 20 terminal with 10 lines of scrollback.
void run_case(const TermCase &c);

#define TERM_CASES(suite, table)                                                       \
    class suite : public ::testing::TestWithParam<TermCase> {};                        \
    TEST_P(suite, Case) { run_case(GetParam()); }                                      \
    INSTANTIATE_TEST_SUITE_P(Table, suite, ::testing::ValuesIn(table),                 \
                             [](const ::testing::TestParamInfo<TermCase> &i) {         \
                                 return std::string(i.param.name);                     \
                             })
