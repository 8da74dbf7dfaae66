// A fake file-system reader and a clean catalog for the catalog tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/ext/e_uExtX.h"
#include "foundation/uCommonLanguage.h"

// What the fake volume holds: one row per object it reports.
struct FakeEntry {
    FakeEntry(int64_t key, int64_t parent, std::string name, bool folder = false, bool deleted = false,
              std::string data = {})
        : Key(key), Parent(parent), Name(std::move(name)), Folder(folder), Deleted(deleted), Data(std::move(data))
    {
    }
    // Data finds contents by this key alone, so two files of one volume that share a key both read
    // the bytes of the row listed first.
    int64_t Key;     // FirstCluster
    int64_t Parent;  // ParentCluster
    std::string Name;
    bool Folder = false;
    bool Deleted = false;
    // Its length is also the size the catalog records for the entry; there is no separate size to
    // keep in step.
    std::string Data;  // file contents
};

// Serves the entries of the drive it is asked for; registered under the ext
// reader's slot for the duration of a test.
class FakeReader {
public:
    // Rows by drive number. A drive without rows gets an empty list on first use, so it analyses
    // and lists as an empty volume.
    std::map<int32_t, std::vector<FakeEntry>> Volumes;
    int BeforeCalls = 0;
    int AfterCalls = 0;

    // The callbacks capture this, so the object has to stay at its address while it is registered.
    // With two fakes alive at once, the later one must go first, or the wrong reader is put back.
    FakeReader()
    {
        TFileSystemReader r;
        r.AnalyseSystem = [this](TDriveContext d) { Analyse(d.Number); };
        r.DoBeforeAnalyse = [this](TDriveContext) { ++BeforeCalls; };
        r.DoAfterAnalyse = [this](TDriveContext) { ++AfterCalls; };
        r.GetFileData = [this](TDriveContext drive, TByteDynArray& result, const TFile& file, int64_t start,
                               int64_t size, int32_t, int32_t, TReadReport*) {
            Data(drive.Number, result, file, start, size);
        };
        // Rounds up to whole 4096-byte units: 0 stays 0, 1 and 4096 give 4096, 4097 gives 8192.
        r.GetSizeOnDisk = [](TDriveContext, const TFile& f) { return (f.FileInfo.aSize + 4095) / 4096 * 4096; };
        r.GetFiles = [this](TDriveContext drive, TFileArray& result, bool rootOnly, const TOnFilesGotten& onGotten) {
            List(drive, result, rootOnly, onGotten);
        };
        previous_ = ReplaceFileSystemReader(fsExt4, std::move(r));
    }
    ~FakeReader() { ReplaceFileSystemReader(fsExt4, std::move(previous_)); }

    // The driver's order for one volume.
    void AnalyseThroughDispatch(int32_t d)
    {
        // The catalog's own hooks enclose the reader's run, and Analyse calls the reader's hooks
        // inside it. A failed ASSERT returns from this function at once, so Files.DoAfterAnalyse
        // is then not reached.
        Files.DoBeforeAnalyse(d);
        const TFileSystemReader* reader = GetFileSystemReader(Drives.List[d].FileSystem);
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(reader->AnalyseSystem);
        reader->AnalyseSystem({Drives.List[d], d});
        Files.DoAfterAnalyse(d);
    }

private:
    static TFileInfo InfoOf(const FakeEntry& e, int32_t d)
    {
        TFileInfo info;
        // Gives the fields that no row states a defined value; it must come before the
        // assignments, which it could otherwise undo.
        TFiles::ClearInfo(info, d);
        info.blnFolder = e.Folder;
        info.blnDeleted = e.Deleted;
        info.FirstCluster = e.Key;
        info.strName = e.Name;
        info.aSize = static_cast<int64_t>(e.Data.size());
        return info;
    }

    void Analyse(int32_t d)
    {
        TDriveInfo& drive = Drives.List[d];
        drive.Analysed = aiPartial;
        // The hooks are called through the registered reader, so BeforeCalls and AfterCalls count
        // what went through the registry.
        const TFileSystemReader* self = GetFileSystemReader(drive.FileSystem);
        self->DoBeforeAnalyse({drive, d});
        for (const FakeEntry& e : Volumes[d]) Files.Add(InfoOf(e, d), e.Parent, true);
        self->DoAfterAnalyse({drive, d});
        Drives.List[d].Analysed = aiFull;
    }

    void Data(int32_t d, TByteDynArray& result, const TFile& file, int64_t start, int64_t size)
    {
        for (const FakeEntry& e : Volumes[d]) {
            // A folder may share its key with a file without hiding the file's contents.
            if (e.Key != file.FileInfo.FirstCluster || e.Folder) continue;
            const auto length = static_cast<int64_t>(e.Data.size());
            // A start at or past the end, like an unknown key, leaves result as the caller passed
            // it.
            if (start >= length) return;
            // Cuts the read at the end of the data: 10 bytes read from 8 with size 5 give n = 2,
            // bytes 8 and 9.
            const int64_t n = std::min(size, length - start);
            result.assign(e.Data.begin() + start, e.Data.begin() + start + n);
            return;
        }
    }

    void List(TDriveContext drive, TFileArray& result, bool rootOnly, const TOnFilesGotten& onGotten)
    {
        const int32_t d = drive.Number;
        for (const FakeEntry& e : Volumes[d]) {
            if (rootOnly && e.Parent != CLUSTER_ROOT_DIR) continue;
            TFileArray batch{TFile{e.Parent, InfoOf(e, d)}};
            // Stored before the callback runs, so an entry at which the caller breaks off is still
            // in result.
            result.push_back(batch.front());
            bool canBreak = false;
            if (onGotten) onGotten(&drive.Drive, batch, canBreak);
            if (canBreak) return;
        }
    }

    TFileSystemReader previous_;
};

// An empty catalog over a drive list of its own; the global state comes back
// afterwards.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // savedDrives_ starts empty, so the swap both sets the real list aside and leaves the test
        // an empty one.
        savedDrives_.swap(Drives.List);
        savedCurrent_ = Drives.Current;
        Drives.Current = -1;
        Files.ClearAll();
        savedLang_ = Lang_e_General;
        Lang_e_General[5] = "File";
        Lang_e_General[7] = "%s File";
        Lang_e_General[8] = "Folder %d";
        Lang_e_General[17] = "Lost and found";
        Lang_e_General[18] = "Deep analysis";
    }
    void TearDown() override
    {
        // The catalog is emptied while the test's drives are still listed, since its entries refer
        // to them by number.
        Files.ClearAll();
        Files.FileTypes.clear();
        // Hooks set by a test may capture its locals, which are gone by the next test.
        Files.OnFilesRenumbered = nullptr;
        Files.OnGetIcon = nullptr;
        Files.OnCanBeAdded = nullptr;
        Drives.List.swap(savedDrives_);
        Drives.Current = savedCurrent_;
        Lang_e_General = savedLang_;
    }

    // A volume with its top-level root entry, as the folder tree makes it.
    int32_t AddDrive(TFileSystem fs = fsExt4)
    {
        TDriveInfo drive;
        drive.FileSystem = fs;
        Drives.List.push_back(drive);
        // The drive number is the index in Drives.List, so the first drive added is 0 and its root
        // is named "volume 0". FakeReader serves it only if fs is fsExt4, the slot it takes.
        const auto d = static_cast<int32_t>(Drives.List.size() - 1);
        TFileInfo root;
        TFiles::ClearInfo(root, d);
        root.FirstCluster = CLUSTER_ROOT_DIR;
        root.strName = "volume " + std::to_string(d);
        Files.AddTopLevel(root);
        return d;
    }

    // The names of a key's children, in index order.
    static std::vector<std::string> ChildNames(int32_t d, int64_t key)
    {
        std::vector<std::string> names;
        for (int64_t n : GetParentClusters(d, key)) names.emplace_back(Files.Name(n));
        return names;
    }

    TDriveList savedDrives_;
    int32_t savedCurrent_ = -1;
    decltype(Lang_e_General) savedLang_;
};
