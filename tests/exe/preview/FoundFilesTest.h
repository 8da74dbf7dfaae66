// A catalog of named found files whose bytes the test serves through the
// preview link, for the viewers' tests.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "exe/preview/uPreviewLink.h"
#include "exe/preview/uPreview_main.h"
#include "foundation/uMessageLoop.h"
#include "tests/support/Fixtures.h"

// Works on the program's global catalog, drive list and preview link, so a test must not rely on
// anything in them from before. Tests call Add first, then Preview or Thumbnail with the index it
// returns.
class FoundFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OnProcessMessages = [] { QCoreApplication::processEvents(); };
        // The list is swapped out, not copied, and TearDown swaps it back. The catalog is only
        // cleared, both before and after.
        savedDrives_.swap(Drives.List);
        Files.ClearAll();
        TDriveInfo drive;
        drive.Caption = "test";
        drive.DriveTypes = {dtVolume};
        Drives.List.push_back(drive);
        PreviewLink.ResetToDefaults();
        PreviewLink.OnGetFileData = [this](TByteDynArray& result, int64_t n, int64_t start, int64_t size) {
            result.clear();
            auto it = data.find(n);
            // An unknown file or a start at or past the end answers with no bytes. A read across
            // the end is cut: start 8 and size 5 of a 10-byte file give 2 bytes.
            if (it == data.end() || start < 0 || size <= 0 || start >= int64_t(it->second.size())) return;
            const int64_t end = std::min<int64_t>(int64_t(it->second.size()), start + size);
            result.assign(it->second.begin() + start, it->second.begin() + end);
        };
    }
    void TearDown() override
    {
        // The read handler holds this fixture's address, so the link is reset before the fixture
        // goes.
        PreviewLink.ResetToDefaults();
        Files.ClearAll();
        Drives.List.swap(savedDrives_);
        OnProcessMessages = nullptr;
    }

    int64_t Add(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        TFileInfo info;
        TFiles::ClearInfo(info, 0);
        info.strName = name;
        info.blnFolder = false;
        // Gives the first file cluster 100, the next 101, and so on.
        info.FirstCluster = 100 + static_cast<int64_t>(data.size());
        info.aSize = static_cast<int64_t>(bytes.size());
        const int64_t n = Files.Add(info, -8, false);
        // The index is known only after Files.Add, so the bytes are stored last; a read of n
        // before this line would find nothing.
        data[n] = bytes;
        return n;
    }
    int64_t Add(const std::string& name, const std::string& bytes)
    {
        return Add(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    // A fixture of tests/fixtures/documents under another name.
    int64_t AddFixture(const std::string& name, const std::string& fixture)
    {
        const std::string path = FixturePath("documents/" + fixture);
        EXPECT_FALSE(path.empty()) << fixture;
        return Add(name, ReadWholeFile(path));
    }

    // Starts the preview and keeps the event loop running until neither flag is set. The first
    // wait gives the work time to begin, the last one lets late events arrive. After about 10
    // seconds it returns without a failure of its own, and the caller's checks have to show it.
    static void Preview(TfrPreview_main& host, int64_t n)
    {
        host.PreviewFile(n, false);
        QElapsedTimer t;
        t.start();
        QTest::qWait(30);
        while ((host.PreviewedFile.IsPrepearing || host.PreviewedFile.CanAbort) && t.elapsed() < 10000) QTest::qWait(10);
        QTest::qWait(20);
    }

    // The "=" belongs to the match, so key "size" finds "size=3" but not "sizes=3". The first
    // match wins, and "?" tells a missing key from an empty value.
    static std::string Line(const std::vector<std::string>& lines, const std::string& key)
    {
        for (const std::string& l : lines)
            if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
        return "?";
    }

    // A thumbnail or details request of the viewer for file n.
    static bool Thumbnail(TfrPreview_main& host, TPreviewType type, int64_t n, TThumbnailRequest& request)
    {
        // The viewer is asked directly, so the host's thumbnail state is set by hand here and its
        // data is emptied afterwards. FileName and List of the request are overwritten; the caller
        // sets the rest.
        host.ThumbnailFile.FileIndex = n;
        host.ThumbnailFile.CanAbort = false;
        request.FileName = PreviewLink.GetFileName(n);
        request.List = ExtensionListOf(request.FileName);
        const bool result = host.Viewer(type)->GetThumbnail(request);
        host.ThumbnailFile.Data.clear();
        return result;
    }

    std::map<int64_t, std::vector<uint8_t>> data;
    TDriveList savedDrives_;
};
