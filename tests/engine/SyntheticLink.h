// A made-up catalog served through a recovery bridge of its own: folders and
// files with any names, data, times and faults (a read that ends early), for
// the outputs that walk a selection.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/recovery/e_uRecoveryMasterLink.h"

namespace synthetic {

// An entry's place in the catalog's vector is its file number for the bridge. `parent` holds such
// a place and not a key, even where the folder it names has a key of its own.
struct Entry {
    std::string name;
    int64_t parent = -1;  // index of the folder entry; -1 top
    bool folder = false;
    std::string data;
    int64_t size = -1;     // -1: data's length; more than that: reads end early
    bool deleted = false;
    TDateTime modified = 0;
    int64_t key = -1;      // a folder's key (children name it by parent); -1: its index
};

class Catalog {
public:
    std::vector<Entry> entries;

    // The returned index is what later entries pass as `parent`, so a folder is added before its
    // children.
    int64_t Add(Entry e)
    {
        entries.push_back(std::move(e));
        return int64_t(entries.size()) - 1;
    }
    int64_t Folder(const std::string& name, int64_t parent = -1, int64_t key = -1)
    {
        Entry e;
        e.name = name;
        e.parent = parent;
        e.folder = true;
        e.key = key;
        return Add(e);
    }
    // size above data's length: reads end after data.
    int64_t File(const std::string& name, const std::string& data, int64_t parent = -1, int64_t size = -1)
    {
        Entry e;
        e.name = name;
        e.parent = parent;
        e.data = data;
        e.size = size;
        return Add(e);
    }

    TSelectedFiles Top() const
    {
        TSelectedFiles s;
        // Only entries with a negative parent are selected, each with its own deleted flag. A
        // walker gets to the rest by asking OnGetParentClusters for a folder's key.
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].parent < 0) s.push_back({int32_t(i), entries[i].deleted});
        return s;
    }

    // A bridge answering from this catalog.
    TRecoveryMasterLink Link() const
    {
        TRecoveryMasterLink link;
        // The callbacks hold a pointer to this catalog, not a copy of it: the catalog must outlive
        // the link and stay where it is. Entries added after Link() are seen too.
        const auto* self = this;
        const auto wrong = [self](int64_t n) { return n < 0 || n >= int64_t(self->entries.size()); };
        link.OnGetIsFileWrongNumber = wrong;
        link.OnGetFileIsFolder = [self, wrong](int64_t n) { return !wrong(n) && self->entries[size_t(n)].folder; };
        link.OnGetFileName = [self, wrong](int64_t n) { return wrong(n) ? std::string() : self->entries[size_t(n)].name; };
        // With 3 bytes of data and size 10 this answers 10 while OnGetFileData still gives 3,
        // which is how a read that ends early is made.
        link.OnGetFileSize = [self, wrong](int64_t n) {
            if (wrong(n)) return int64_t(0);
            const Entry& e = self->entries[size_t(n)];
            return e.size >= 0 ? e.size : int64_t(e.data.size());
        };
        link.OnGetFileDeleted = [self, wrong](int64_t n) { return !wrong(n) && self->entries[size_t(n)].deleted; };
        link.OnGetFileDriveNumber = [](int64_t) { return 0; };
        // The key a walker hands on to OnGetParentClusters: a folder at index 4 answers 4, or 900
        // if it was added with key 900.
        link.OnGetFileFirstCluster = [self, wrong](int64_t n) {
            if (wrong(n)) return int64_t(0);
            const Entry& e = self->entries[size_t(n)];
            return e.key >= 0 ? e.key : n;
        };
        // A deleted parent makes the entry count as deleted, so `Existing` alone drops an intact
        // file in a deleted folder. n must be a valid index here.
        link.OnGetIsFiltered = [self](int64_t n, bool parentDeleted, const TFileFilter& f) {
            const bool deleted = self->entries[size_t(n)].deleted || parentDeleted;
            return deleted ? f.Deleted : f.Existing;
        };
        link.OnGetIsFiltered2 = [](bool fileDeleted, bool parentDeleted, bool existing, bool deleted) {
            return (fileDeleted || parentDeleted) ? deleted : existing;
        };
        // Compares effective keys, by the same rule as OnGetFileFirstCluster, so two folders given
        // the same key each show the children of both. Top entries are skipped first because their
        // parent of -1 is no index. The drive number plays no part.
        link.OnGetParentClusters = [self](int32_t, int64_t key) {
            TInt64DynArray children;
            for (size_t i = 0; i < self->entries.size(); ++i) {
                const int64_t p = self->entries[i].parent;
                if (p < 0) continue;
                const Entry& folder = self->entries[size_t(p)];
                if ((folder.key >= 0 ? folder.key : p) == key) children.push_back(int64_t(i));
            }
            return children;
        };
        link.OnGetFileData = [self, wrong](int64_t n, int64_t start, int64_t size) {
            TByteDynArray out;
            if (wrong(n)) return out;
            const std::string& d = self->entries[size_t(n)].data;
            if (start >= int64_t(d.size())) return out;
            // Cuts the read at the end of the data: 10 bytes held, start 8 and size 4 give 2
            // bytes. A start at or past the end has already returned empty.
            const int64_t take = std::min<int64_t>(size, int64_t(d.size()) - start);
            out.assign(d.begin() + start, d.begin() + start + take);
            return out;
        };
        link.OnGetFileTimes = [self, wrong](int64_t n) {
            TTimeStamp t;
            if (!wrong(n)) t.dtModified = t.dtAccessed = self->entries[size_t(n)].modified;
            return t;
        };
        return link;
    }
};

inline TFileFilter AllFiles()
{
    TFileFilter f;
    f.Existing = f.Deleted = f.AllFiles = true;
    return f;
}

}  // namespace synthetic
