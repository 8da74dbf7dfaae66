// The file-exists dialog of a recovery: a file of that name is in the output
// folder already; replace it, save under another name, or skip, once or for
// every later case of the run.
#pragma once

#include <string>

#include "engine/e_uRecoveryWalk.h"

// Modal. newName receives the typed name (trimmed) for rrRename; Close
// answers rrSkip.
TRenameResult ShowFileExists(const std::string& name, const std::string& folder, const std::string& proposal,
                             std::string& newName);
