/*
 * Holds the rules for choosing a view style and a file filter, as functions without state of their
 * own. Styles are codes 0 to 5 that index a shared table and are stepped through in a fixed cycle,
 * shorter for drives. A filter choice takes a filter by value and returns the changed copy.
 */
#include "exe/mainwindow/uViewStyles.h"

const TViewStyleRow& ViewStyleRow(int32_t code)
{
    // An unknown code falls back to row 1, so the table is never read outside its first six rows.
    return ViewStyles[(code >= 0 && code < 6) ? code : 1];
}

int32_t NextViewStyle(int32_t code, TViewCategory category)
{
    // The full cycle is 0, 2, 3, 1, 4, 5 and back to 0. Drives skip 3 and 5, the codes
    // ViewStyleAllowed refuses for them, so both must change together.
    const bool drives = category == vcDrives;
    switch (code) {
    case 0: return 2;
    case 2: return drives ? 1 : 3;
    case 3: return 1;
    case 1: return 4;
    case 4: return drives ? 0 : 5;
    default: return 0;
    }
}

bool ViewStyleAllowed(int32_t code, TViewCategory category)
{
    if (code < 0 || code > 5) return false;
    if (category == vcDrives) return code != 3 && code != 5;
    return true;
}

TFileFilter ApplyFilterChoice(TFileFilter filter, TFilterChoice choice)
{
    auto types = [&](bool archive, bool audio, bool database, bool document, bool image, bool video) {
        filter.Archive = archive;
        filter.Audio = audio;
        filter.Database = database;
        filter.Document = document;
        filter.Image = image;
        filter.Video = video;
    };
    switch (choice) {
    case fcShowAll: filter.Existing = filter.Deleted = true; break;
    case fcShowExisting: filter.Existing = true; filter.Deleted = false; break;
    case fcShowDeleted: filter.Existing = false; filter.Deleted = true; break;
    case fcTypeAll: types(false, false, false, false, false, false); break;
    case fcTypeArchive: filter.Archive = !filter.Archive; break;
    case fcTypeAudio: filter.Audio = !filter.Audio; break;
    case fcTypeDatabase: filter.Database = !filter.Database; break;
    case fcTypeDocument: filter.Document = !filter.Document; break;
    case fcTypeImage: filter.Image = !filter.Image; break;
    case fcTypeVideo: filter.Video = !filter.Video; break;
    }
    // Derived after each choice: switching off the last chosen type turns AllFiles back on, just
    // as fcTypeAll does.
    filter.AllFiles = !(filter.Archive || filter.Audio || filter.Database || filter.Document || filter.Image ||
                        filter.Video);
    return filter;
}

bool FilterNarrows(const TFileFilter& filter) { return !filter.Existing || !filter.Deleted || !filter.AllFiles; }
