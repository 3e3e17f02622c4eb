/*
 * Joins the generated version macros and the compiler's date and time into display text.
 */
#include "dialogs/buildinfo.h"

#include "ravok_build.h"  // generated: RAVOK_VERSION, RAVOK_COMMIT

std::string build_version_text() { return std::string("Version ") + RAVOK_VERSION + ", commit " + RAVOK_COMMIT; }

// Both macros are fixed when this source is compiled, so an incremental build that skips it keeps
// the earlier time.
std::string build_time_text() { return std::string("Built ") + __DATE__ + " " + __TIME__; }
