// A catalog of named files whose bytes a viewer test serves through the
// preview link, with a helper to wait for the host's preview to finish.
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

// Puts one made-up volume and an empty catalog in place of the program's global state for each
// test. A derived fixture that overrides SetUp or TearDown has to call the ones here, or no file
// would have any bytes to read.
class PreviewCatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Code that pumps messages while it works then runs Qt's event loop; TearDown takes the
        // hook away again.
        OnProcessMessages = [] { QCoreApplication::processEvents(); };
        savedDrives_.swap(Drives.List);
        Files.ClearAll();
        TDriveInfo drive;
        drive.Caption = "test";
        drive.DriveTypes = {dtVolume};
        Drives.List.push_back(drive);
        PreviewLink.ResetToDefaults();
        PreviewLink.OnGetFileData = [this](TByteDynArray& result, int64_t n, int64_t start, int64_t size) {
            // Counts every request, also those answered with no bytes.
            ++Reads;
            result.clear();
            auto it = Data.find(n);
            if (it == Data.end() || start < 0 || size <= 0) return;
            // The end is cut to the file's size before start is compared with it. For a 10-byte
            // file, start 4 and size 20 give 6 bytes, while start 12 gives none.
            const int64_t end = std::min<int64_t>(static_cast<int64_t>(it->second.size()), start + size);
            if (start >= end) return;
            result.assign(it->second.begin() + start, it->second.begin() + end);
        };
    }
    void TearDown() override
    {
        PreviewLink.ResetToDefaults();
        Files.ClearAll();
        // Hands the saved drives back and leaves the test's own volume in savedDrives_, which goes
        // with the fixture.
        Drives.List.swap(savedDrives_);
        OnProcessMessages = nullptr;
    }

    int64_t Add(const std::string& name, std::vector<uint8_t> bytes)
    {
        TFileInfo info;
        TFiles::ClearInfo(info, 0);
        info.strName = name;
        info.FirstCluster = 100 + static_cast<int64_t>(Data.size());
        // The size has to be read before the bytes are moved into Data below.
        info.aSize = static_cast<int64_t>(bytes.size());
        const int64_t n = Files.Add(info, -8, false);
        Data[n] = std::move(bytes);
        return n;
    }
    // A fixture under tests/fixtures, in the catalog under name.
    int64_t AddFixture(const std::string& fixture, const std::string& name)
    {
        // The fixture path comes first here and the catalog name second. The name can differ from
        // the fixture's, so a test can show the same bytes under another extension.
        const std::string path = FixturePath(fixture);
        EXPECT_FALSE(path.empty()) << fixture;
        return Add(name, ReadWholeFile(path));
    }

    // Call it right after starting a preview. The flags may not be set yet at that moment, hence
    // the fixed wait before the first look at them. ms limits the polling only, and running out of
    // time raises no failure.
    static void WaitIdle(TfrPreview_main& host, int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        QTest::qWait(30);
        while ((host.PreviewedFile.IsPrepearing || host.PreviewedFile.CanAbort) && t.elapsed() < ms) QTest::qWait(10);
        QTest::qWait(20);
    }
    // Previews the file and answers the [preview] lines.
    static std::vector<std::string> Show(TfrPreview_main& host, int64_t n)
    {
        // The dump is taken only after the wait, so it describes the finished preview and not a
        // state on the way.
        host.PreviewFile(n, false);
        WaitIdle(host);
        return host.TestDump();
    }
    // Cuts off the key and the "=": "archive.state=listed" asked for "archive.state" gives
    // "listed". An absent key gives "?".
    static std::string Line(const std::vector<std::string>& lines, const std::string& key)
    {
        for (const std::string& l : lines)
            if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
        return "?";
    }

    // Keyed by the index Files.Add returned, the same one the preview link passes to the read
    // handler.
    std::map<int64_t, std::vector<uint8_t>> Data;
    int Reads = 0;
    TDriveList savedDrives_;
};
