// A text dump of a control box, one line per set and per control, in the
// form of the transcribed panel tables.
#pragma once

#include <string>

#include "dialogs/dialog.h"

std::string dump_box(const ControlBox &box);
// The name of the Config field at a position, or "?".
const char *config_field_name(intptr_t pos);
