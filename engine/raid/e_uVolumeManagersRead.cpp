// Read entry points of the volume managers. Their engines come later; until
// then no drive of these kinds exists, so these answer "no data".
#include "engine/raid/e_uLVM.h"
#include "engine/raid/e_uWSS.h"

TWSS WSS;
TLVM LVM;

int64_t TWSS::ReadSectors(PDriveInfo, int64_t, int64_t, void*) { return 0; }
int64_t TLVM::ReadSectors(PDriveInfo, int64_t, int64_t, void*) { return 0; }
