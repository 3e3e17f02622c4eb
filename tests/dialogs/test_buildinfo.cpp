// What the About box says about the build: the version and the commit.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "dialogs/buildinfo.h"

namespace {

TEST(BuildInfo, VersionAndCommit) {
    std::string text = build_version_text();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex("Version [0-9]+\\.[0-9]+\\.[0-9]+, commit (\\S+)"))) << text;
    // Built from this checkout (a .git folder, or a worktree's .git file):
    // the commit is known.
    if (std::ifstream(RAVOK_DIALOG_TESTDATA "/../../.git").good() ||
        std::ifstream(RAVOK_DIALOG_TESTDATA "/../../.git/HEAD").good())
        EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("[0-9a-f]{7,}(-dirty)?|.+-g[0-9a-f]{7,}(-dirty)?")))
            << text;
    EXPECT_TRUE(std::regex_match(build_time_text(), std::regex("Built [A-Z][a-z]{2} [ 0-9]{2} [0-9]{4} [0-9:]{8}")))
        << build_time_text();
}

}  // namespace
