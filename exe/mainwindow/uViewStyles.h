// The file list's view styles and the filter choices of the main window.
#pragma once

#include <cstdint>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uFileInfo.h"

enum TListMode : uint8_t { lmIcon, lmReport, lmList, lmTile };

struct TViewStyleRow {
    int32_t Code;
    TListMode Mode;
    int32_t IconSize;    // pixels of the item pictures
    int32_t ButtonImage; // image of the View tool button
};

// Codes 0 large icons, 1 details, 2 icons, 3 list, 4 tile, 5 thumbnails.
constexpr TViewStyleRow ViewStyles[6] = {
    {0, lmIcon, 48, 4}, {1, lmReport, 20, 1}, {2, lmIcon, 32, 3},
    {3, lmList, 20, 2}, {4, lmTile, 48, 0},   {5, lmIcon, 120, 5},
};
const TViewStyleRow& ViewStyleRow(int32_t code);
// The style the View button moves to (the drive list skips list and thumbnails).
int32_t NextViewStyle(int32_t code, TViewCategory category);
// Styles offered for a category.
bool ViewStyleAllowed(int32_t code, TViewCategory category);

enum TFilterChoice : uint8_t { fcShowAll, fcShowExisting, fcShowDeleted, fcTypeAll, fcTypeArchive, fcTypeAudio,
                               fcTypeDatabase, fcTypeDocument, fcTypeImage, fcTypeVideo };
// The filter after one menu choice: the three show choices exclude each
// other, the type groups combine, and "all types" clears them.
TFileFilter ApplyFilterChoice(TFileFilter filter, TFilterChoice choice);
// The Filter button shows pressed while anything is hidden: existing or
// deleted files left out, or only some types shown.
bool FilterNarrows(const TFileFilter& filter);
