/*
 * Checks the media preview in layers: first the plain arithmetic of times, seek bar, volume and
 * seek offsets, then the read adapter, then a whole panel that previews, plays and makes
 * thumbnails. The fixture keeps file contents in memory and serves them through PreviewLink, so a
 * test can cut a file short or watch its reads. Panel tests request a preview, wait until the host
 * is idle, then compare the viewer, the label and the key=value lines of TestDump. Drives, Files,
 * PreviewLink and the preview interval are global, so the fixture sets them up before a test and
 * puts them back after it.
 */
#include "exe/preview/uPreviewMultimedia.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <climits>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "exe/preview/uMediaDecoder.h"
#include "exe/preview/uMediaLogic.h"
#include "exe/preview/uPreviewLink.h"
#include "exe/preview/uPreview.h"
#include "exe/preview/uPreviewReader.h"
#include "foundation/uMessageLoop.h"
#include "tests/support/Fixtures.h"

namespace {

TEST(MediaLogic, PlayTimeTexts)
{
    // Hours appear only from 3600 seconds on: 3599 gives 59:59 and 3600 gives 01:00:00. 205
    // seconds are 3 * 60 + 25, so 03:25. The hours may grow past two digits, and a negative time
    // counts as 0.
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {{0, "00:00"},          {9, "00:09"},          {205, "03:25"},         {3599, "59:59"},
                 {3600, "01:00:00"},    {3720, "01:02:00"},    {360000, "100:00:00"}, {-5, "00:00"}};
    for (const auto& c : cases) EXPECT_EQ(FormatPlayTime(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(FormatPlayTime(3720, '.'), "01.02.00");
    EXPECT_EQ(PlayTimeText(5000000, 0), "") << "no duration, no text";
}

// Position and duration are whole seconds alike, and the time shown never
// passes the duration.
TEST(MediaLogic, PositionAndDurationAreWholeSecondsAndThePositionStopsAtTheDuration)
{
    // Both values are cut down to whole seconds, not rounded: 5600000 microseconds show as 00:05.
    // The position is capped first, so 7200000 of 6999999 becomes 6999999 and shows 00:06. The
    // last case is 9223372036854 whole seconds, or 2562047788 hours and 54 seconds, and fails if
    // anything is added to the value before the division.
    const struct {
        int64_t positionUs, durationUs;
        const char* text;
    } cases[] = {
        {0, 6000000, "00:00 / 00:06"},        {5400000, 6000000, "00:05 / 00:06"},
        {5600000, 6000000, "00:05 / 00:06"},  {6000000, 6000000, "00:06 / 00:06"},
        {6400000, 6000000, "00:06 / 00:06"},  {0, 5999000, "00:00 / 00:05"},
        {5999000, 6192000, "00:05 / 00:06"},  {5400000, 5400000, "00:05 / 00:05"},
        {-300000, 205200000, "00:00 / 03:25"}, {61900000, 3720000000, "01:01 / 01:02:00"},
        {7200000, 6999999, "00:06 / 00:06"},   {INT64_MAX, INT64_MAX, "2562047788:00:54 / 2562047788:00:54"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayTimeText(c.positionUs, c.durationUs), c.text) << c.positionUs << " of " << c.durationUs;
}

TEST(MediaLogic, SeekBarAndVolumeArithmetic)
{
    // A click jumps where it lands; the thumb's margins are 12 pixels on a bar of 224.
    EXPECT_EQ(SeekBarClickPosition(12, 224), 0);
    // Without the two margins 200 of the 224 pixels are left, so pixel 112 is (112 - 12) * 1000 /
    // 200 = 500.
    EXPECT_EQ(SeekBarClickPosition(112, 224), 500);
    EXPECT_EQ(SeekBarClickPosition(212, 224), 1000);
    // Clicks on the margins lie outside the 200 usable pixels and are clamped to the nearer end.
    EXPECT_EQ(SeekBarClickPosition(0, 224), 0);
    EXPECT_EQ(SeekBarClickPosition(500, 224), 1000);
    // 20 pixels less the margins leave -4, a span that must not be used as a divisor.
    EXPECT_EQ(SeekBarClickPosition(10, 20), 0) << "a bar narrower than its margins";
    // Rewind and forward by a twentieth, never past either end.
    EXPECT_EQ(SeekBarStep(500, true), 550);
    // The step is 50 of the bar's 1000, so 990 would become 1040 and stops at 1000.
    EXPECT_EQ(SeekBarStep(990, true), 1000);
    EXPECT_EQ(SeekBarStep(20, false), 0);
    // 01:02:00 in microseconds, which is already more than a signed 32-bit integer holds.
    const int64_t hour = 3720000000;
    EXPECT_EQ(SeekBarTarget(1000, hour), hour);
    EXPECT_EQ(SeekBarTarget(500, hour), hour / 2);
    // Without a known duration there is nowhere to seek to, so the target is the start.
    EXPECT_EQ(SeekBarTarget(500, 0), 0);
    EXPECT_EQ(SeekBarPosition(hour / 2, hour), 500);
    // A position past the duration stays on the bar, at its end.
    EXPECT_EQ(SeekBarPosition(hour * 2, hour), 1000);
    // Multiplying this position by 1000 before dividing would overflow 64 bits, so the calculation
    // has to avoid the plain product.
    EXPECT_EQ(SeekBarPosition(INT64_MAX / 2, INT64_MAX - 1), 500) << "no overflow on long files";
    // A duration of 0 must be caught before the division.
    EXPECT_EQ(SeekBarPosition(5, 0), 0);
    // The volume bar is reversed: 0 at the top is the loudest.
    EXPECT_EQ(PlayerVolumeOfBar(0), 128);
    // The bar runs from 0 to 80 and the player from 128 to 0: bar 40 is (80 - 40) * 128 / 80 = 64,
    // and bar 10 is 70 * 128 / 80 = 112.
    EXPECT_EQ(PlayerVolumeOfBar(80), 0);
    EXPECT_EQ(PlayerVolumeOfBar(40), 64);
    EXPECT_EQ(PlayerVolumeOfBar(10), 112);
    EXPECT_EQ(PlayerVolumeOfBar(-3), 128);
    // The way to the player's volume and back must return the same bar position, or the thumb
    // would move by itself. Bar 1 is the kind of value that can go wrong: 79 * 128 / 80 is 126.4,
    // and the fraction is lost in a whole volume.
    for (int bar = 0; bar <= VolumeBarRange; ++bar) EXPECT_EQ(VolumeBarOfPlayer(PlayerVolumeOfBar(bar)), bar);
}

TEST(MediaLogic, AdapterSeekPositions)
{
    // Origin 0 counts from the start, 1 from the current position and 2 from the end, so -128 from
    // the end of 10000 bytes is 9872. Results below 0, an unknown origin and a sum past INT64_MAX
    // give -1. A position past the end is allowed, as 20000 in a file of 10000 shows.
    const struct {
        int64_t current, size, offset;
        int origin;
        int64_t result;
    } cases[] = {
        {0, 10000, -128, 2, 9872},  {0, 10000, 0, 2, 10000},        {0, 10000, -10001, 2, -1},
        {500, 10000, 100, 1, 600},  {500, 10000, -600, 1, -1},      {500, 10000, -1, 0, -1},
        {0, 10000, 20000, 0, 20000}, {0, 10000, 5, 3, -1},          {INT64_MAX, 10, 1, 1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaSeekPosition(c.current, c.size, c.offset, c.origin), c.result)
            << c.current << " " << c.offset << " " << c.origin;
}

// Found files whose bytes the test serves through the link.
class MultimediaTest : public ::testing::Test {
protected:
    // Puts the globals into a known state: one drive, no files, and a link that serves the bytes
    // held in this fixture.
    void SetUp() override
    {
        // Code that pumps messages while it works needs a hook into Qt's event loop, or timers and
        // queued calls would stand still in the meantime.
        OnProcessMessages = [] { QCoreApplication::processEvents(); };
        TMediaPlayer::NullAudioOutput = true;
        // Tests preview one file after another; with the normal interval each would wait for it.
        // The interval test sets its own value.
        TfrPreviewMultimedia::MinPreviewIntervalMs = 0;
        // savedDrives_ is still empty here, so the swap both saves the real list and clears it.
        savedDrives_.swap(Drives.List);
        Files.ClearAll();
        TDriveInfo drive;
        drive.Caption = "test";
        drive.DriveTypes = {dtVolume};
        Drives.List.push_back(drive);
        PreviewLink.ResetToDefaults();
        // Stands in for reading from a drive. A result shorter than the request, or an empty one,
        // is how a failed or finished read reaches the caller.
        PreviewLink.OnGetFileData = [this](TByteDynArray& result, int64_t n, int64_t start, int64_t size) {
            reads.push_back(start);
            result.clear();
            auto it = data.find(n);
            if (it == data.end() || start < 0 || size <= 0) return;
            // The count check comes first because operator[] would insert an end of 0 for a file
            // that has no limit set.
            const int64_t end = std::min<int64_t>(readableEnd.count(n) ? readableEnd[n] : int64_t(it->second.size()),
                                                  start + size);
            // A start at or past the readable end leaves the result empty; without this check the
            // two iterators below would be in the wrong order.
            if (start >= end) return;
            result.assign(it->second.begin() + start, it->second.begin() + end);
        };
    }
    // The link's handler captures this fixture, so it has to be dropped before the fixture is
    // destroyed. The second swap brings back the saved drive list.
    void TearDown() override
    {
        TfrPreviewMultimedia::MinPreviewIntervalMs = 1500;
        PreviewLink.ResetToDefaults();
        Files.ClearAll();
        Drives.List.swap(savedDrives_);
        OnProcessMessages = nullptr;
    }

    // Registers a file and keeps its bytes under the index that Files.Add returns, which is the
    // index the link is later asked for. The first cluster grows with the number of files, 100 for
    // the first and 101 for the second, so that no two of them share it.
    int64_t Add(const std::string& name, std::vector<uint8_t> bytes)
    {
        TFileInfo info;
        TFiles::ClearInfo(info, 0);
        info.strName = name;
        info.blnFolder = false;
        info.FirstCluster = 100 + static_cast<int64_t>(data.size());
        // The size must be taken before the bytes are moved away below. It stays the full size
        // even when readableEnd later cuts off the data.
        info.aSize = static_cast<int64_t>(bytes.size());
        const int64_t n = Files.Add(info, -8, false);
        data[n] = std::move(bytes);
        return n;
    }
    // A fixture of tests/fixtures/media under its own name, or under another one.
    int64_t AddMedia(const std::string& fixture, const std::string& name = {})
    {
        const std::string path = FixturePath("media/" + fixture);
        // An ASSERT cannot be used here, since it returns without a value and this method returns
        // an index.
        EXPECT_FALSE(path.empty()) << fixture;
        return Add(name.empty() ? fixture : name, ReadWholeFile(path));
    }

    // Runs the event loop in slices of 10 ms until the condition holds or the time is up. The
    // condition is asked once more at the end, so a result that arrives during the last slice
    // still counts.
    static bool WaitFor(const std::function<bool()>& done, int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) QTest::qWait(10);
        return done();
    }
    // Waits until the host neither prepares a preview nor has one to abort.
    static void WaitIdle(TfrPreview_main& host)
    {
        // Gives a preview just requested time to start; otherwise flags that are not set yet would
        // pass for a finished one.
        QTest::qWait(20);
        // The result is not looked at: after a timeout the test goes on, and its own expectations
        // report the state.
        WaitFor([&] { return !host.PreviewedFile.IsPrepearing && !host.PreviewedFile.CanAbort; });
        QTest::qWait(20);
    }
    // Returns what follows "key=" in the first matching line. A missing line gives "?", which
    // differs from a line whose value is empty, such as "error=" while there is no error.
    static std::string Line(const std::vector<std::string>& lines, const std::string& key)
    {
        for (const std::string& l : lines)
            if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
        return "?";
    }
    // Hands out the host's own viewer, so calls on it act on the same player that the panel's
    // buttons and TestDump refer to.
    static TfrPreviewMultimedia& Viewer(TfrPreview& panel)
    {
        return *dynamic_cast<TfrPreviewMultimedia*>(panel.Host()->Viewer(ptMultimedia));
    }

    // File contents by index in Files.
    std::map<int64_t, std::vector<uint8_t>> data;
    // Offset at which reading a file starts to fail, for files that have one. The file's stated
    // size is not changed, and the gap between the two is what makes it a read error and not the
    // end.
    std::map<int64_t, int64_t> readableEnd;
    // Start offsets of the requests served, in order, including those that returned nothing.
    std::vector<int64_t> reads;
    TDriveList savedDrives_;
};

TEST_F(MultimediaTest, AdapterReadsSeeksAndStopsOnAbortAndOnReadErrors)
{
    std::vector<uint8_t> bytes(10000);
    // The values repeat only after 256 bytes, so a read of 128 bytes from a slightly wrong offset
    // does not match.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    const int64_t n = Add("a.mp3", bytes);
    TMediaReadAdapter adapter(n);
    EXPECT_EQ(adapter.Size(), 10000);
    EXPECT_EQ(adapter.Seek(-128, 2), 9872);
    uint8_t buffer[4096];
    // Forgets whatever was read before, so that reads[0] belongs to the next Read.
    reads.clear();
    // The buffer holds 4096 bytes but only 128 are left, so the read comes back short without
    // being an error.
    ASSERT_EQ(adapter.Read(buffer, sizeof buffer), 128);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], 9872) << "reads from 128 bytes before the end";
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 128), std::vector<uint8_t>(bytes.end() - 128, bytes.end()));
    EXPECT_EQ(adapter.Read(buffer, sizeof buffer), 0) << "the end";
    EXPECT_EQ(adapter.Seek(-1, 0), -1) << "before the start";
    EXPECT_EQ(adapter.Position(), 10000) << "a refused seek leaves the position";
    // The 0 returned at position 10000 was the true end of the file and must not count as damage.
    EXPECT_FALSE(adapter.ReadFailed());

    // A read error inside the file ends the data and is remembered as damage.
    readableEnd[n] = 5000;
    EXPECT_EQ(adapter.Seek(4000, 0), 4000);
    // Bytes 4000 to 8095 are asked for and the data stops at 5000, so 1000 arrive. The next read
    // starts at 5000, well before the stated size of 10000, gets nothing and is taken for a
    // failure.
    EXPECT_EQ(adapter.Read(buffer, 4096), 1000);
    EXPECT_EQ(adapter.Read(buffer, 4096), 0);
    EXPECT_TRUE(adapter.ReadFailed());

    // Once aborted, every read and seek fails, even after the flag drops.
    bool abort = true;
    adapter.CanAbort = [&] { return abort; };
    EXPECT_EQ(adapter.Read(buffer, 16), -1);
    abort = false;
    EXPECT_EQ(adapter.Read(buffer, 16), -1);
    // Seeking to the start is valid in itself, so the -1 can only come from the earlier abort.
    EXPECT_EQ(adapter.Seek(0, 0), -1);
}

// A read the interface thread serves for a worker runs no queued command, even
// where the reader pumps messages: a command that closed the viewer would wait
// for the worker, which waits for the read. The command runs after it.
TEST_F(MultimediaTest, ReadsServedForAWorkerRunNoCommands)
{
    const int64_t n = Add("clip.bin", std::vector<uint8_t>(4096, 1));
    // True while the link's handler runs; the queued command adds it to ranDuringRead, which
    // therefore counts commands that ran too early.
    bool reading = false;
    int ran = 0, ranDuringRead = 0;
    // The handler in place is copied into serve before the assignment replaces it, so the new one
    // can still deliver the bytes.
    PreviewLink.OnGetFileData = [&, serve = PreviewLink.OnGetFileData](TByteDynArray& result, int64_t f,
                                                                       int64_t start, int64_t size) {
        reading = true;
        QMetaObject::invokeMethod(
            qApp, [&] { ++ran, ranDuringRead += reading; }, Qt::QueuedConnection);
        // Pumps messages with a command already waiting, which is the moment when it would run if
        // nothing held it back.
        ProcessMessagesNow();
        serve(result, f, start, size);
        reading = false;
    };
    // The two ways preview code reads file data. Both return the number of bytes received, so the
    // same checks fit them.
    const std::pair<const char*, std::function<int64_t()>> readers[] = {
        {"media adapter",
         [&] {
             std::vector<uint8_t> buffer(4096);
             return TMediaReadAdapter(n).Read(buffer.data(), 4096);
         }},
        {"preview reader",
         [&] {
             TByteDynArray result;
             ReadPreviewData(result, n, 0, 4096);
             return int64_t(result.size());
         }},
    };
    for (const auto& [name, read] : readers) {
        ran = ranDuringRead = 0;
        // Atomic because the worker sets it while this thread polls it. The plain variable got is
        // read only after the join.
        std::atomic<bool> done{false};
        int64_t got = -1;
        std::thread worker([&] {
            got = read();
            done = true;
        });
        // This thread must keep serving calls while the worker runs. Joining at once would block
        // both, as the worker waits for a read that only this thread delivers.
        while (!done) {
            ServeWorkerCalls();
            QThread::msleep(1);
        }
        worker.join();
        // Now the held command may run. It has to happen within this round, since the counters are
        // checked below and reset for the next reader.
        QCoreApplication::processEvents();
        EXPECT_EQ(got, 4096) << name;
        // One command is posted per handler call, so a count of 1 also shows that the 4096 bytes
        // came in a single request.
        EXPECT_EQ(ran, 1) << name;
        EXPECT_EQ(ranDuringRead, 0) << name;
    }
}

TEST_F(MultimediaTest, EachFormatShowsItsDurationAndAVideoItsFirstPicture)
{
    TfrPreview panel;
    panel.resize(320, 300);
    panel.Host()->SetTimerIntervals(1, 400);
    const struct {
        const char* fixture;
        const char* duration;
        bool picture;
    } cases[] = {
        {"sine.mp3", "03:25", false},    {"sine.ogg", "03:25", false},    {"sine.wav", "03:25", false},
        {"pattern.mp4", "01:02:00", true}, {"pattern.mkv", "01:02:00", true}, {"pattern.avi", "01:02:00", true},
    };
    for (const auto& c : cases) {
        const int64_t n = AddMedia(c.fixture);
        panel.PreviewFile(n, false);
        WaitIdle(*panel.Host());
        const std::vector<std::string> dump = panel.TestDump();
        ASSERT_EQ(Line(dump, "viewer"), "media") << c.fixture;
        EXPECT_EQ(Line(dump, "duration"), c.duration) << c.fixture;
        EXPECT_EQ(Line(dump, "time"), std::string("00:00 / ") + c.duration) << c.fixture;
        EXPECT_EQ(Line(dump, "state"), "pause");
        EXPECT_EQ(Line(dump, "seek"), "0 disabled") << "the bar waits for play";
        EXPECT_EQ(panel.lblMultimediaInfo->text().toStdString(), std::string("00:00 / ") + c.duration);
        // The panel is never shown in this test, so isVisible would be false; isVisibleTo asks
        // whether it would show along with the panel.
        EXPECT_TRUE(panel.pnMultimedia->isVisibleTo(&panel));
        if (c.picture) {
            const std::string frame = Line(dump, "frame");
            EXPECT_EQ(frame.substr(0, 6), "32x32 ") << c.fixture;
            // The frame line starts with the size and ends with a number after its last space, and
            // that number has to exceed 4 for the picture to count as more than a blank.
            EXPECT_GT(std::stoi(frame.substr(frame.rfind(' ') + 1)), 4) << "a test pattern, not a blank: " << frame;
        } else {
            EXPECT_EQ(Line(dump, "frame"), "none") << c.fixture;
        }
    }
    // Neither damaged bytes nor a file without streams reach the player; the icon shows.
    std::vector<uint8_t> noise(50000);
    // Computed bytes look like noise yet are the same on each run, so a failure can be repeated.
    // Byte 1, for example, is 2654435761 >> 13 cut to eight bits, which is 187.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    for (const int64_t n : {Add("noise.mp4", noise), Add("empty.mp3", {})}) {
        panel.PreviewFile(n, false);
        WaitIdle(*panel.Host());
        EXPECT_NE(Line(panel.TestDump(), "viewer"), "media");
    }
}

TEST_F(MultimediaTest, PlayPauseSeekForwardToTheEndAndStop)
{
    TfrPreview panel;
    panel.resize(320, 300);
    panel.show();
    panel.Host()->SetTimerIntervals(1, 400);
    const int64_t n = AddMedia("pattern.mp4");
    panel.PreviewFile(n, false);
    WaitIdle(*panel.Host());
    TfrPreviewMultimedia& viewer = Viewer(panel);
    ASSERT_TRUE(viewer.Player().IsOpen());
    EXPECT_FALSE(panel.actMultimediaFwd->isEnabled());

    // The event goes straight to the viewer, so this test does not depend on the focus. The same
    // event serves for play and for pause.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    viewer.KeyDown(space);
    EXPECT_TRUE(viewer.IsPlaying());
    EXPECT_TRUE(viewer.SeekBar()->isEnabled());
    EXPECT_TRUE(panel.actMultimediaFwd->isEnabled());
    EXPECT_TRUE(panel.Host()->IsPreviewBusy()) << "no thumbnails while it plays";
    // The button's text may follow the player's state a little later, so it is waited for and not
    // checked at once.
    EXPECT_TRUE(WaitFor([&] { return panel.actMultimediaPlay->text() == "Pause"; }, 2000));
    QTest::qWait(300);
    // Positions are microseconds: after 300 ms of waiting at least 100 ms must have passed on the
    // clock, which leaves room for a slow start.
    EXPECT_GT(viewer.Player().Position(), 100000) << "the clock runs while playing";
    viewer.KeyDown(space);
    EXPECT_EQ(viewer.Player().State(), psPause);
    const int64_t paused = viewer.Player().Position();
    QTest::qWait(200);
    EXPECT_EQ(viewer.Player().Position(), paused) << "and stands still while paused";

    // A click on the bar jumps there: the middle of 01:02:00 is 31:00.
    viewer.Play();
    QTest::mouseClick(viewer.SeekBar(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(viewer.SeekBar()->width() / 2, viewer.SeekBar()->height() / 2));
    // Half the width can miss the exact middle by a pixel, hence the margin of 10.
    EXPECT_NEAR(viewer.SeekBar()->value(), 500, 10);
    // Half of 3720000000 is 1860000000. Ten steps of the bar are 37.2 seconds of this film, so a
    // tolerance of 60 seconds also covers an inexact click.
    EXPECT_TRUE(WaitFor([&] { return std::abs(viewer.Player().Position() - 1860000000) < 60000000; }, 5000))
        << viewer.Player().Position();
    EXPECT_TRUE(WaitFor([&] { return viewer.IsPlaying(); }, 2000)) << "playing again after the seek";

    // Forward near the end reaches the bar's end; the player ends and rewinds to 0.
    viewer.SeekBar()->setValue(990);
    viewer.Fwd();
    EXPECT_EQ(viewer.SeekBar()->value(), 1000);
    // The bar going back to 0 and being disabled is the sign that the player has ended and rewound
    // itself.
    ASSERT_TRUE(WaitFor([&] { return Line(panel.TestDump(), "seek") == "0 disabled"; }, 10000))
        << Line(panel.TestDump(), "seek");
    const std::vector<std::string> dump = panel.TestDump();
    EXPECT_EQ(Line(dump, "time"), "00:00 / 01:02:00");
    EXPECT_EQ(Line(dump, "error"), "") << "a file that ends where it says is not damaged";
    EXPECT_FALSE(viewer.IsPlaying());
    EXPECT_FALSE(panel.actMultimediaStop->isEnabled());
    EXPECT_EQ(panel.actMultimediaPlay->text().toStdString(), "Play");

    // Stop from playing: back at 0, paused, the bar disabled.
    viewer.Play();
    EXPECT_TRUE(viewer.IsPlaying());
    // This stop goes through the host and not the viewer, and must still reach the same player.
    panel.Host()->MultimediaStop();
    EXPECT_FALSE(viewer.IsPlaying());
    EXPECT_EQ(viewer.Player().Position(), 0);
    EXPECT_FALSE(viewer.SeekBar()->isEnabled());
}

// A film of 6.000 s shows 00:06 as its length, its time never passes it,
// and replays keep both.
TEST_F(MultimediaTest, ReplaysKeepTheDurationAndTheTimeStopsAtIt)
{
    TfrPreview panel;
    panel.resize(320, 300);
    panel.show();
    panel.Host()->SetTimerIntervals(1, 400);
    panel.PreviewFile(AddMedia("short.mp4"), false);
    WaitIdle(*panel.Host());
    TfrPreviewMultimedia& viewer = Viewer(panel);
    ASSERT_TRUE(viewer.Player().IsOpen());
    ASSERT_EQ(Line(panel.TestDump(), "duration"), "00:06");
    // Reads the label the user sees; the dump is checked separately so that the two cannot drift
    // apart.
    auto shown = [&] { return panel.lblMultimediaInfo->text().toStdString(); };
    EXPECT_EQ(shown(), "00:00 / 00:06");

    // The first round jumps close to the end, the second plays the whole six seconds from the
    // start, well within WaitFor's limit of 20 seconds.
    for (int round = 0; round < 2; ++round) {
        viewer.Play();
        ASSERT_TRUE(viewer.IsPlaying()) << round;
        if (round == 0) {
            // 5.7 s is within the sixth second.
            viewer.SeekBar()->setValue(950);
            EXPECT_EQ(shown(), "00:05 / 00:06");
        }
        // Collects each different text seen while polling, so a time past the duration is caught
        // even if it shows only briefly.
        std::set<std::string> texts;
        const bool ended = WaitFor([&] {
            texts.insert(shown());
            return !viewer.IsPlaying() && Line(panel.TestDump(), "seek") == "0 disabled";
        });
        ASSERT_TRUE(ended) << round;
        for (const std::string& text : texts) {
            // Five characters, three for the separator and five more. With this fixed width,
            // comparing the texts as strings orders them like the times.
            ASSERT_EQ(text.size(), 13u) << text;
            EXPECT_EQ(text.substr(5), " / 00:06") << round;
            EXPECT_LE(text.substr(0, 5), "00:06") << round;
        }
        const std::vector<std::string> dump = panel.TestDump();
        EXPECT_EQ(Line(dump, "duration"), "00:06") << round;
        EXPECT_EQ(Line(dump, "time"), "00:00 / 00:06") << round;
        EXPECT_EQ(shown(), "00:00 / 00:06") << round;
    }
}

// Keys pressed in a window reach the panel's player while the video has the
// focus: Space and Ctrl+P play and pause (the window's Ctrl+P gives way),
// Left and Right seek. With the file list focused they are the list's.
TEST_F(MultimediaTest, WindowKeysPlayPauseAndSeekTheFocusedVideo)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* fileList = new QListWidget(&window);
    fileList->addItems({QStringLiteral("one"), QStringLiteral("two")});
    auto* panel = new TfrPreview(&window);
    layout->addWidget(fileList);
    layout->addWidget(panel, 1);
    int findPartitions = 0;
    // Declared after the window, so it is destroyed first and takes itself out of the window's
    // children; the window does not delete it a second time.
    QAction find(&window);
    find.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    window.addAction(&find);
    QObject::connect(&find, &QAction::triggered, [&] { ++findPartitions; });
    panel->HookKeysOf(window);
    panel->Host()->SetTimerIntervals(1, 400);
    window.resize(640, 400);
    window.show();
    window.activateWindow();
    // Focus and shortcuts work only in an active window, so the keys below would be lost without
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    panel->PreviewFile(AddMedia("pattern.mp4"), false);
    WaitIdle(*panel->Host());
    TfrPreviewMultimedia& viewer = Viewer(*panel);
    ASSERT_TRUE(viewer.Player().IsOpen());

    QWidget* video = viewer.VideoPanel();
    video->setFocus();
    QTest::keyClick(video, Qt::Key_Space);
    EXPECT_TRUE(viewer.IsPlaying());
    QTest::keyClick(video, Qt::Key_P, Qt::ControlModifier);
    EXPECT_FALSE(viewer.IsPlaying());
    EXPECT_EQ(findPartitions, 0) << "the window's Ctrl+P gave way to the player";
    // The player is paused here, so the bar moves only by the keys: Right adds the step of 50 and
    // Left takes it away again.
    const int before = viewer.SeekBar()->value();
    QTest::keyClick(video, Qt::Key_Right);
    EXPECT_EQ(viewer.SeekBar()->value(), before + 50);
    QTest::keyClick(video, Qt::Key_Left);
    EXPECT_EQ(viewer.SeekBar()->value(), before);

    // With the player paused, a Space that wrongly reached it would show as playing, and an arrow
    // key as a moved bar.
    fileList->setFocus();
    QTest::keyClick(fileList, Qt::Key_Space);
    QTest::keyClick(fileList, Qt::Key_Right);
    EXPECT_FALSE(viewer.IsPlaying());
    EXPECT_EQ(viewer.SeekBar()->value(), before);
    QTest::keyClick(fileList, Qt::Key_P, Qt::ControlModifier);
    // The window's own shortcut works again once the video has lost the focus.
    EXPECT_EQ(findPartitions, 1);
    panel->Host()->MultimediaStop();
}

TEST_F(MultimediaTest, ATruncatedFileStopsItsPlaybackWithAnError)
{
    TfrPreview panel;
    panel.Host()->SetTimerIntervals(1, 400);
    const int64_t n = AddMedia("truncated.mp4");
    panel.PreviewFile(n, false);
    WaitIdle(*panel.Host());
    ASSERT_EQ(Line(panel.TestDump(), "viewer"), "media");
    TfrPreviewMultimedia& viewer = Viewer(panel);
    viewer.Play();
    // The start of the file is intact enough for the preview to succeed; the damage shows only
    // when playback gets to the cut.
    ASSERT_TRUE(WaitFor([&] { return Line(panel.TestDump(), "error") != ""; }, 15000)) << "never stopped";
    EXPECT_FALSE(viewer.IsPlaying());
    EXPECT_EQ(Line(panel.TestDump(), "seek"), "0 disabled");
    EXPECT_NE(Line(panel.TestDump(), "error").find("damaged"), std::string::npos);
    // It plays again from the start after the error.
    viewer.Play();
    EXPECT_TRUE(viewer.IsPlaying());
    // A new start has to clear the old message, or the panel would report damage while it plays.
    EXPECT_EQ(Line(panel.TestDump(), "error"), "");
    panel.ClearPreview();
    EXPECT_FALSE(viewer.Player().IsOpen());
}

TEST_F(MultimediaTest, ThumbnailsAreTheAudioPictureOrTheFirstFrame)
{
    TfrPreview panel;
    // The bytes come from the fixture and the type from the name, so the last two rows pair a name
    // with contents of the other kind.
    const struct {
        const char* fixture;
        const char* name;
        bool made;
        QSize size;
    } cases[] = {
        {"sine.mp3", "sine.mp3", true, {114, 114}},
        {"sine.wav", "sine.wav", true, {114, 114}},
        {"pattern.mkv", "pattern.mkv", true, {32, 32}},
        {"pattern.avi", "pattern.avi", true, {32, 32}},
        {"video.wav", "video.wav", false, {}},  // a film under a sound name has no sound to show
        {"sine.mp3", "sound.mp4", false, {}},   // sound under a film name has no picture
    };
    for (const auto& c : cases) {
        const int64_t n = AddMedia(c.fixture, c.name);
        // Starts as true, so that finding false afterwards proves the call has set it.
        bool abortedByPreview = true;
        EXPECT_EQ(panel.GetThumbnail(n, abortedByPreview), c.made) << c.name;
        EXPECT_FALSE(abortedByPreview);
        const TThumbnail t = Files.Get(n).FileInfo.Thumbnail;
        // Received is set even when no picture could be made; Broken tells the two outcomes apart.
        EXPECT_TRUE(t.Received);
        EXPECT_EQ(t.Broken, !c.made) << c.name;
        if (!c.made) continue;
        QImage back;
        // The list keeps the picture as JPEG data, so its size is checked after decoding it.
        ASSERT_TRUE(back.loadFromData(t.Image.data(), static_cast<int>(t.Image.size()), "JPEG"));
        EXPECT_EQ(back.size(), c.size) << c.name;
    }
    // The audio picture carries the duration in grey below the middle.
    const QImage audio = TfrPreviewMultimedia::DrawAudioThumbnail(114, 114, Qt::white, 205);
    int grey = 0;
    // Looks at rows 87 to 113 and columns 14 to 79, where 205 seconds should stand as 03:25. The
    // background is white, so a red value below 200 belongs to the text; each such pixel adds 1.
    for (int y = 57 + 30; y < 114; ++y)
        for (int x = 14; x < 80; ++x) grey += qRed(audio.pixel(x, y)) < 200;
    EXPECT_GT(grey, 20) << "the time text is drawn";
}

TEST_F(MultimediaTest, VolumePopUpMapsItsBarAndMutes)
{
    TfrPreview panel;
    panel.resize(320, 300);
    panel.show();
    TfrPreviewMultimedia& viewer = Viewer(panel);
    EXPECT_EQ(viewer.VolumeBar()->value(), 0) << "full volume at the top";
    // The position is a global x coordinate, here the middle of a panel 320 pixels wide.
    viewer.ShowVolume(panel.mapToGlobal(QPoint(160, 0)).x());
    EXPECT_TRUE(viewer.VolumePanel()->isVisibleTo(viewer.Frame()));
    // Bar 40 of 80 gives the player 64 of 128, shown as 50%.
    viewer.VolumeBar()->setValue(40);
    EXPECT_EQ(viewer.Player().Volume(), 64);
    EXPECT_EQ(panel.actMultimediaVolume->text().toStdString(), "Volume: 50%");
    viewer.MuteButton()->click();
    EXPECT_TRUE(viewer.Player().Mute());
    EXPECT_EQ(panel.actMultimediaVolume->text().toStdString(), "Volume: Mute");
    // The bar was last set to 40, so this is a real move and not a repeat of its value.
    viewer.VolumeBar()->setValue(0);
    EXPECT_FALSE(viewer.Player().Mute()) << "moving the bar ends the mute";
    EXPECT_EQ(panel.actMultimediaVolume->text().toStdString(), "Volume: 100%");
    viewer.ShowVolume(panel.mapToGlobal(QPoint(160, 0)).x());
    EXPECT_FALSE(viewer.VolumePanel()->isVisibleTo(viewer.Frame())) << "the button toggles it";
}

TEST_F(MultimediaTest, TwoPreviewsAreAtLeastTheIntervalApart)
{
    // Replaces the 0 from SetUp before anything is previewed.
    TfrPreviewMultimedia::MinPreviewIntervalMs = 1500;
    TfrPreview panel;
    panel.Host()->SetTimerIntervals(1, 400);
    const int64_t first = AddMedia("sine.wav");
    const int64_t second = AddMedia("sine.mp3");
    // When each file was last and first read.
    QElapsedTimer clock;
    clock.start();
    std::map<int64_t, std::pair<qint64, qint64>> readTimes;
    PreviewLink.OnGetFileData = [&, serve = PreviewLink.OnGetFileData](TByteDynArray& result, int64_t n,
                                                                       int64_t start, int64_t size) {
        // try_emplace does nothing for a file already in the map, so the first time stays as it
        // was and only the second member of the pair moves on.
        auto [it, added] = readTimes.try_emplace(n, clock.elapsed(), clock.elapsed());
        it->second.second = clock.elapsed();
        serve(result, n, start, size);
    };
    panel.PreviewFile(first, false);
    WaitIdle(*panel.Host());
    panel.PreviewFile(second, false);
    WaitIdle(*panel.Host());
    ASSERT_EQ(readTimes.size(), 2u);
    // Measures from the last read of the first file to the first read of the second. Timing the
    // two requests would miss reads that the first file's player still makes after its preview is
    // done.
    EXPECT_GE(readTimes[second].first - readTimes[first].second, 1500) << "the player reads nothing in between";
    EXPECT_EQ(Line(panel.TestDump(), "file"), "sine.mp3");
    EXPECT_EQ(Line(panel.TestDump(), "duration"), "03:25");
}

}  // namespace
