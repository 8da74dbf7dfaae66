/*
 * Loads libarchive at run time and gives callers a table of its writing functions. The first call
 * to ArchiveLibrary builds one static TLoaded, whose constructor opens the library and looks up
 * each function by name. The outcome, good or bad, is kept for the rest of the process, so a
 * failed load is not tried again.
 */
#include "engine/recovery/e_uArchiveLibrary.h"

#include "platform/SharedLibrary.h"

namespace {

struct TLoaded {
    TArchiveLibrary table {};
    bool ok = false;
    std::string error;

    TLoaded()
    {
        // Static, because the table's pointers lead into the library and must stay usable after
        // this constructor returns.
        static TSharedLibrary library({"libarchive.so.13"});
        TArchiveLibrary& t = table;
        TSharedLibrary& l = library;
        // The chain stops at the first name that fails, and one failure rejects the whole table. A
        // function added to TArchiveLibrary needs its own Bind here, or its pointer stays null
        // while ok is true.
        ok = l.Loaded() && l.Bind(t.write_new, "archive_write_new") &&
             l.Bind(t.write_set_format_zip, "archive_write_set_format_zip") &&
             l.Bind(t.write_set_bytes_per_block, "archive_write_set_bytes_per_block") &&
             l.Bind(t.write_set_options, "archive_write_set_options") &&
             l.Bind(t.write_set_passphrase, "archive_write_set_passphrase") &&
             l.Bind(t.write_open2, "archive_write_open2") && l.Bind(t.write_header, "archive_write_header") &&
             l.Bind(t.write_data, "archive_write_data") &&
             l.Bind(t.write_finish_entry, "archive_write_finish_entry") &&
             l.Bind(t.write_close, "archive_write_close") && l.Bind(t.write_free, "archive_write_free") &&
             l.Bind(t.error_string, "archive_error_string") && l.Bind(t.entry_new, "archive_entry_new") &&
             l.Bind(t.entry_free, "archive_entry_free") && l.Bind(t.entry_clear, "archive_entry_clear") &&
             l.Bind(t.entry_set_pathname_utf8, "archive_entry_set_pathname_utf8") &&
             l.Bind(t.entry_set_filetype, "archive_entry_set_filetype") &&
             l.Bind(t.entry_set_perm, "archive_entry_set_perm") && l.Bind(t.entry_set_size, "archive_entry_set_size") &&
             l.Bind(t.entry_set_mtime, "archive_entry_set_mtime") &&
             l.Bind(t.entry_set_atime, "archive_entry_set_atime");
        if (!ok) error = "libarchive cannot be used: " + l.Error();
    }
};

}  // namespace

const TArchiveLibrary* ArchiveLibrary(std::string& error)
{
    // The language runs this initialisation once, even when several threads make the first call
    // together.
    static const TLoaded loaded;
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.table;
}
