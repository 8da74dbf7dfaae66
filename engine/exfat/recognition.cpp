// The exFAT boot sector: the recognition test.
#include "engine/exfat/e_uexFAT.h"

bool TexFAT::IsPartition(std::span<const uint8_t> buf, int64_t p) { return ExFATBootSignatureHolds(buf, p); }
