/*
 * Hands a found file's bytes to code that wants a QIODevice, a positioned read or a file name.
 * TPreviewReader and TMemoryFileCopy both fetch through ReadPreviewData, which uses RunOnGuiThread
 * to bring the link read to the GUI thread and waits for it. While a worker reads this way, the
 * GUI thread must run its event loop or call ServeWorkerCalls, or the worker never continues.
 */
#include "exe/preview/uPreviewReader.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "exe/preview/uPreviewLink.h"
#include "foundation/uMessageLoop.h"

void RunOnGuiThread(const std::function<void()>& work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    // The lambda may capture by reference, as this call returns only after work has run.
    QMetaObject::invokeMethod(
        app,
        [&] {
            const TMessagePumpPause pause;
            work();
        },
        Qt::BlockingQueuedConnection);
}

void ServeWorkerCalls()
{
    // Sends only the queued calls addressed to the application object, the kind RunOnGuiThread
    // posts; other posted events stay in the queue.
    if (QCoreApplication* app = QCoreApplication::instance()) QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
}

void ReadPreviewData(TByteDynArray& result, int64_t fileNumber, int64_t start, int64_t size)
{
    result.clear();
    RunOnGuiThread([&] { PreviewLink.GetFileData(result, fileNumber, start, size); });
}

TPreviewReader::TPreviewReader(int64_t fileNumber, TOnCanAbort canAbort, TOnChangeProgress progress, QObject* parent)
    : QIODevice(parent), FFileNumber(fileNumber), FCanAbort(std::move(canAbort)), FProgress(std::move(progress))
{
    // The link is asked directly here, not through RunOnGuiThread, so the device has to be made on
    // the GUI thread.
    FSize = std::max<int64_t>(0, PreviewLink.GetFileSize(fileNumber));
}

bool TPreviewReader::seek(qint64 pos)
{
    // Past the end is allowed, as for files; reads there give nothing.
    if (pos < 0) return false;
    return QIODevice::seek(pos);
}

int64_t TPreviewReader::ReadAt(int64_t offset, char* data, int64_t count)
{
    // Both callbacks run on the thread that reads; only the link read itself moves to the GUI
    // thread.
    if (FCanAbort && FCanAbort()) return -1;
    if (offset < 0 || count < 0) return -1;
    if (offset >= FSize || count == 0) return 0;
    count = std::min(count, FSize - offset);
    TByteDynArray chunk;
    ReadPreviewData(chunk, FFileNumber, offset, count);
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(chunk.size()));
    if (n > 0) std::memcpy(data, chunk.data(), static_cast<size_t>(n));
    if (FProgress && FSize > 0) {
        const double p = static_cast<double>(offset + n) / static_cast<double>(FSize);
        // Progress never goes back: after a read that ended at 0.9, one that ends at 0.2 reports
        // nothing.
        if (p >= FLastProgress) {
            FLastProgress = p;
            FProgress(p);
        }
    }
    return n;
}

qint64 TPreviewReader::readData(char* data, qint64 maxSize)
{
    const int64_t n = ReadAt(pos(), data, maxSize);
    // An aborted read is an error; a failed read in the middle ends the data.
    return n;
}

TMemoryFileCopy::~TMemoryFileCopy() { Close(); }

void TMemoryFileCopy::Close()
{
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    FSize = 0;
}

QString TMemoryFileCopy::Path() const
{
    // The path works only inside this process and only while the handle is open.
    return FHandle < 0 ? QString() : QStringLiteral("/proc/self/fd/%1").arg(FHandle);
}

bool TMemoryFileCopy::Create(int64_t fileNumber, const TOnCanAbort& canAbort, const TOnChangeProgress& progress)
{
    Close();
    if (PreviewLink.IsFileWrongNumber(fileNumber)) return false;
    const int handle = ::memfd_create("tarnwick-preview", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (handle < 0) return false;
    const int64_t size = std::max<int64_t>(0, PreviewLink.GetFileSize(fileNumber));
    constexpr int64_t Chunk = 131072;
    int64_t done = 0;
    TByteDynArray data;
    bool ok = true;
    while (done < size) {
        if (canAbort && canAbort()) {
            ok = false;
            break;
        }
        ReadPreviewData(data, fileNumber, done, std::min(Chunk, size - done));
        // An empty piece ends the copy. What came before is kept as a shorter file, and the check
        // after the loop fails only if nothing came at all; a file of size 0 gives a valid empty
        // copy.
        if (data.empty()) break;
        const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(data.size()), size - done));
        size_t written = 0;
        while (written < n) {
            const ssize_t w = ::write(handle, data.data() + written, n - written);
            // A write may be interrupted or take only part of the piece, so the loop goes on from
            // what was written.
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            written += static_cast<size_t>(w);
        }
        if (written < n) {
            ok = false;
            break;
        }
        done += static_cast<int64_t>(n);
        if (progress && size > 0) progress(static_cast<double>(done) / static_cast<double>(size));
    }
    if (!ok || (size > 0 && done == 0)) {
        ::close(handle);
        return false;
    }
    // The library gets a file that nobody can change under it.
    ::fcntl(handle, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    ::lseek(handle, 0, SEEK_SET);
    // Stored only now, so a failed Create leaves the object closed.
    FHandle = handle;
    FSize = done;
    return true;
}
