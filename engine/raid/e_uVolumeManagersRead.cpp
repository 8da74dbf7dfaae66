// Read entry point of Storage Spaces. Its engine comes later; until
// then no drive of this kind exists, so these answer "no data".
#include "engine/raid/e_uWSS.h"

TWSS WSS;

int64_t TWSS::ReadSectors(PDriveInfo, int64_t, int64_t, void*) { return 0; }
