// libarchive's writing functions, loaded when the first ZIP archive is
// started: work that writes no archive does not load the library and the
// compressors it pulls in.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

struct TArchiveLibrary {
    decltype(&::archive_write_new) write_new;
    decltype(&::archive_write_set_format_zip) write_set_format_zip;
    decltype(&::archive_write_set_bytes_per_block) write_set_bytes_per_block;
    decltype(&::archive_write_set_options) write_set_options;
    decltype(&::archive_write_set_passphrase) write_set_passphrase;
    decltype(&::archive_write_open2) write_open2;
    decltype(&::archive_write_header) write_header;
    decltype(&::archive_write_data) write_data;
    decltype(&::archive_write_finish_entry) write_finish_entry;
    decltype(&::archive_write_close) write_close;
    decltype(&::archive_write_free) write_free;
    decltype(&::archive_error_string) error_string;
    decltype(&::archive_entry_new) entry_new;
    decltype(&::archive_entry_free) entry_free;
    decltype(&::archive_entry_clear) entry_clear;
    decltype(&::archive_entry_set_pathname_utf8) entry_set_pathname_utf8;
    decltype(&::archive_entry_set_filetype) entry_set_filetype;
    decltype(&::archive_entry_set_perm) entry_set_perm;
    decltype(&::archive_entry_set_size) entry_set_size;
    decltype(&::archive_entry_set_mtime) entry_set_mtime;
    decltype(&::archive_entry_set_atime) entry_set_atime;
};

// The table, loaded once; null when libarchive cannot be loaded, with the
// reason in `error`.
const TArchiveLibrary* ArchiveLibrary(std::string& error);
