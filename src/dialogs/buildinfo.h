// What the About box says about this build.
#pragma once

#include <string>

// "Version 0.1.0, commit 1bb0b11ab2cd" (the commit git describes the
// checkout as, or "unknown" outside one).
std::string build_version_text();
// "Built Dec 20 2025 17:01:02".
std::string build_time_text();
