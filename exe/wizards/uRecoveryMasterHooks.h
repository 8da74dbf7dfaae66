// The recovery wizard driven by the end-to-end tests through the
// single-instance channel (TARNWICK_TEST_HOOKS=1 only).
#pragma once

#include <string>
#include <vector>

// "next", "back", "close", "folder PATH", "pace MS" (each piece written waits
// that long; 0 ends it); false when no wizard is open or the
// command is unknown.
bool RecoveryMasterTestCommand(const std::string& command);
// The open wizard's state as key=value lines; empty when none is open.
std::vector<std::string> RecoveryMasterTestDump();
