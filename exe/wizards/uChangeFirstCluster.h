// The beginning-of-file dialog: a deleted FAT32 file whose first cluster is
// known only in part; the user looks at the first bytes at each candidate and
// picks where the file begins, or saves one file per candidate.
#pragma once

#include "engine/base/e_uFileInfo.h"

// "Don't show in this session"; every recovery run clears it.
extern bool ChangeFirstClusterDontShow;
// The answer of the last time the dialog was shown.
extern int ChangeFirstClusterLastResult;

// Modal. OK (1): the chosen candidate becomes file's FirstCluster; Save All
// (14); Cancel (2) and the close box leave file as it was. The dialog opens on
// the file's current candidate. With dontShowSensitive and the box ticked
// earlier, the last answer comes back without a dialog.
int ShowChangeFirstCluster(TFile& file, bool dontShowSensitive, bool canChangePreview);
