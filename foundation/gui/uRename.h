// The rename dialog of recovery: shows a name that cannot be written and
// lets the user edit it.
#pragma once

#include <string>

// Modal; `name` always receives the edited text, whatever the button.
// Returns 1 (OK) or 2 (Cancel).
int QtShowRename(bool isFolder, std::string& name);
