// Where every file-system reader joins the dispatch table: one line per reader,
// calling the registration routine its module offers (for example
// RegisterNTFSReader() from engine/ntfs/e_uNTFS.h).
#include "engine/e_uFileSystems.h"
#include "engine/ntfs/e_uNTFS.h"

void RegisterAllReaders()
{
    RegisterNTFSReader();
}
