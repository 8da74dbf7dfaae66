// Found files for libraries that read them themselves: a random-access
// device over the preview link (for Qt's readers and the callback APIs of
// other libraries), and a sealed in-memory copy with a /proc/self/fd path
// for a library that only takes a file name.
//
// Threads: the catalog and the readers' caches belong to the GUI thread. A
// read asked on another thread is handed to the GUI thread and waited for
// (a blocking queued call), so a library may read on a worker thread as long
// as the GUI thread keeps its event loop running meanwhile; it must never
// block waiting for such a worker.
#pragma once

#include <QIODevice>
#include <QString>
#include <cstdint>
#include <functional>

#include "engine/e_uTypes.h"

using TOnCanAbort = std::function<bool()>;
using TOnChangeProgress = std::function<void(double)>;

// Runs work on the GUI thread and waits for it (at once when called there).
// Work handed over from a worker handles no messages while it runs: a command
// run inside it could wait for the worker that waits for it.
void RunOnGuiThread(const std::function<void()>& work);
// Serves the calls that workers wait for on the GUI thread; for loops that
// wait for a worker there.
void ServeWorkerCalls();

// Reads of the link on the GUI thread, whichever thread asks.
void ReadPreviewData(TByteDynArray& result, int64_t fileNumber, int64_t start, int64_t size);

class TPreviewReader : public QIODevice {
public:
    // The size is taken once, when the device is made.
    explicit TPreviewReader(int64_t fileNumber, TOnCanAbort canAbort = {}, TOnChangeProgress progress = {},
                            QObject* parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return FSize; }
    bool seek(qint64 pos) override;
    bool atEnd() const override { return pos() >= FSize; }
    int64_t FileNumber() const { return FFileNumber; }
    // Positioned reads for callback APIs (libarchive, FFmpeg AVIO and the
    // like): -1 once aborted, 0 at or past the end.
    int64_t ReadAt(int64_t offset, char* data, int64_t count);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    int64_t FFileNumber;
    int64_t FSize;
    TOnCanAbort FCanAbort;
    TOnChangeProgress FProgress;
    double FLastProgress = 0;
};

// A copy of a found file in a memory file, sealed against writes; Path()
// names it for libraries that only open files by name. Closed with the object.
class TMemoryFileCopy {
public:
    TMemoryFileCopy() = default;
    ~TMemoryFileCopy();
    TMemoryFileCopy(const TMemoryFileCopy&) = delete;
    TMemoryFileCopy& operator=(const TMemoryFileCopy&) = delete;

    // Copies the whole file in 128 KiB pieces; false when aborted, unreadable
    // (nothing at all came back) or when the memory file cannot be made.
    bool Create(int64_t fileNumber, const TOnCanAbort& canAbort = {}, const TOnChangeProgress& progress = {});
    QString Path() const;
    int Handle() const { return FHandle; }
    int64_t Size() const { return FSize; }
    void Close();

private:
    int FHandle = -1;
    int64_t FSize = 0;
};
