// The main window's recover command: the selected files of the file list, or
// else the folder selected in the folder tree, handed to the recovery wizard.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "exe/wizards/uRecoveryMaster.h"

class TfMain;

void RunRecoveryFromMain(TfMain& main);

// Runs the recovery wizard over the entries numbers gives when the wizard asks
// for them (each marked deleted when it or a folder above it is), with the
// window's recovering status on meanwhile.
void RunRecoveryOf(TfMain& main, TRecoverySender sender, std::function<std::vector<int64_t>()> numbers);
