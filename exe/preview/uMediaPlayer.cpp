/*
 * Plays one media file at a time, with a worker thread that decodes and a GUI-thread object that
 * gives commands and shows the results. Both sides meet in a TShared: commands and answers are
 * written under its Lock and announced through Wake, while new pictures and the end of playback
 * come back as queued calls. A decoded frame waits until the shared clock reaches it, sound a
 * little earlier than pictures. Reads are served on the GUI thread, so Open, Close and a waiting
 * Seek keep calling ServeWorkerCalls instead of simply blocking. Each Open makes its own TShared,
 * whose address tells calls for the current file from late ones.
 */
#include "exe/preview/uMediaPlayer.h"

#include <QIODevice>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#ifdef TARNWICK_HAVE_QT_MULTIMEDIA
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#endif

#include "exe/preview/uMediaDecoder.h"
#include "foundation/uCaughtFault.h"
#include "foundation/uMessageLoop.h"

bool TMediaPlayer::NullAudioOutput = false;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Sound is handed to the device this much ahead of the clock.
constexpr int64_t AudioLeadUs = 150000;
// Without a device the sound is decoded at this format (and dropped).
constexpr int NullRate = 22050, NullChannels = 1;
// Sound queued for the device at most, in seconds; older samples are dropped.
constexpr int AudioQueueSeconds = 2;

}  // namespace

// Samples between the worker and the audio device.
struct TAudioQueue {
    std::mutex Lock;
    std::deque<int16_t> Samples;
    // Counted in single samples over both channels: 48000 Hz in stereo for 2 seconds gives 192000.
    // It must be set before the first Push, because at 0 nothing is kept.
    size_t Cap = 0;

    void Push(const std::vector<int16_t>& samples)
    {
        std::lock_guard<std::mutex> guard(Lock);
        Samples.insert(Samples.end(), samples.begin(), samples.end());
        while (Samples.size() > Cap) Samples.pop_front();
    }
    // Returns how many samples were there; out beyond that count is left untouched, so the caller
    // fills it with silence beforehand.
    size_t Pop(int16_t* out, size_t count)
    {
        std::lock_guard<std::mutex> guard(Lock);
        const size_t n = std::min(count, Samples.size());
        std::copy(Samples.begin(), Samples.begin() + static_cast<std::ptrdiff_t>(n), out);
        Samples.erase(Samples.begin(), Samples.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(Lock);
        Samples.clear();
    }
};

// Held by shared_ptr on both threads, so it lives until the later of them lets go. Lock guards the
// answers, commands and clock; OutRate, OutChannels and Audio are set before the worker starts and
// stay fixed, and the queue has a lock of its own.
struct TMediaPlayer::TShared {
    explicit TShared(int64_t fileNumber) : Adapter(fileNumber) {}

    TMediaReadAdapter Adapter;
    std::mutex Lock;
    std::condition_variable Wake;
    // The worker's answers.
    int OpenState = 0;  // 0 opening, 1 open, -1 failed
    // Set on every way out of the worker (failed open, fault, normal stop), because Close keeps
    // waiting until it sees it.
    bool Finished = false;
    int64_t Duration = 0;
    bool HasAudio = false, HasVideo = false;
    QImage Picture;
    // Commands.
    bool Stop = false;
    bool Playing = false;
    // -1 means no seek is waiting. A newer target overwrites one not yet taken, so several quick
    // seeks can end in a single move.
    int64_t SeekTarget = -1;
    // SeekSerial counts the requests and SeekDone holds the last one served, so a waiting Seek
    // knows that its own request, or a later one, is finished.
    uint64_t SeekSerial = 0, SeekDone = 0;
    // The clock: the position runs from ClockBase since ClockStart while playing.
    int64_t ClockBase = 0;
    Clock::time_point ClockStart;
    // The caller must hold Lock. With ClockBase 2000000 and a start half a second ago the result
    // is 2500000; while paused it stays at ClockBase.
    int64_t Now() const
    {
        if (!Playing) return ClockBase;
        return ClockBase + std::chrono::duration_cast<microseconds>(Clock::now() - ClockStart).count();
    }
    // Sound.
    int OutRate = NullRate, OutChannels = NullChannels;
    std::shared_ptr<TAudioQueue> Audio;  // null: no device
};

namespace {

// Decodes up to the first picture that is still showing at target and keeps it.
void Preroll(TMediaFile& file, TMediaPlayer::TShared& s, int64_t target)
{
    // Takes the Lock itself to store the picture, so it must be called without it. If no frame
    // fits, the previous picture stays.
    TMediaFrame frame;
    file.SetPacketBudget(4096);
    for (;;) {
        if (file.NextFrame(frame) != mrFrame) break;
        if (frame.Kind != mfVideo) continue;
        // For target 1000000, a frame at 960000 lasting 40000 ends exactly there and is passed
        // over; one at 980000 is kept. Without a duration only the start time can be compared.
        if (frame.DurationUs > 0 ? frame.PtsUs + frame.DurationUs <= target : frame.PtsUs < target) continue;
        std::lock_guard<std::mutex> guard(s.Lock);
        s.Picture = std::move(frame.Picture);
        break;
    }
    file.SetPacketBudget(-1);
    // The search has read past target and dropped the sound on its way, so the file goes back for
    // playback to start from there.
    file.Seek(target);
}

}  // namespace

// The worker thread's body: a fault ends the file as damaged, never the program.
void TMediaPlayer::Run(const std::shared_ptr<TShared>& shared, TMediaPlayer* owner)
{
    try {
        Play(shared, owner);
    } catch (...) {
        ReportCaughtFault("media player");
        // Before the file is open, Open itself is waiting and reads the failure from OpenState;
        // afterwards only a queued Ended can tell the player.
        bool opened;
        {
            std::lock_guard<std::mutex> guard(shared->Lock);
            opened = shared->OpenState == 1;
            if (!opened) shared->OpenState = -1;
            shared->Finished = true;
        }
        shared->Wake.notify_all();
        const TShared* from = shared.get();
        if (opened) QMetaObject::invokeMethod(owner, [owner, from] { owner->Ended(from, true); }, Qt::QueuedConnection);
    }
}

// Each round of the loop does one thing, looking in this order: seek, pause, end, waiting frame,
// decoding. It then starts over, so a new command is seen before more frames are handled. The Lock
// is released for file work and for posting, so that the GUI thread can get at the state
// meanwhile.
void TMediaPlayer::Play(const std::shared_ptr<TShared>& shared, TMediaPlayer* owner)
{
    TShared& s = *shared;
    const TShared* from = shared.get();
    // Calls from an earlier file find another one open and do nothing.
    auto post = [owner](std::function<void()> call) {
        QMetaObject::invokeMethod(owner, std::move(call), Qt::QueuedConnection);
    };
    TMediaFile file;
    bool ok = file.Open(s.Adapter);
    if (ok) {
        file.OpenVideo();
        file.OpenAudio(s.OutRate, s.OutChannels);
        ok = file.HasVideo() || file.HasAudio();
    }
    if (ok && file.HasVideo()) {
        Preroll(file, s, 0);
        ok = !s.Adapter.Aborted();
    }
    {
        std::lock_guard<std::mutex> guard(s.Lock);
        s.OpenState = ok ? 1 : -1;
        s.Duration = file.DurationUs();
        s.HasAudio = file.HasAudio();
        s.HasVideo = file.HasVideo();
        if (!ok) s.Finished = true;
    }
    s.Wake.notify_all();
    if (!ok) return;

    TMediaFrame pending;
    bool hasPending = false, ended = false, endPosted = false, damaged = false;
    int64_t skipUntil = 0, lastEnd = 0;
    std::unique_lock<std::mutex> lock(s.Lock);
    while (!s.Stop) {
        if (s.SeekTarget >= 0) {
            const int64_t target = s.SeekTarget;
            const uint64_t serial = s.SeekSerial;
            const bool playing = s.Playing;
            // Cleared before the Lock is released: a seek arriving during the move sets it again
            // and is served in the next round.
            s.SeekTarget = -1;
            s.ClockBase = target;
            s.ClockStart = Clock::now();
            lock.unlock();
            hasPending = ended = endPosted = damaged = false;
            lastEnd = target;
            // Sound queued ahead of the clock belongs to the old position and would otherwise
            // still be heard after the jump.
            if (s.Audio) s.Audio->Clear();
            file.Seek(target);
            skipUntil = target;
            // While playing, the loop delivers the next picture by itself; while paused nothing
            // would, so the picture at the target is fetched here.
            if (!playing && file.HasVideo()) {
                Preroll(file, s, target);
                post([owner, from] { owner->TakePicture(from); });
            }
            lock.lock();
            s.SeekDone = serial;
            s.Wake.notify_all();
            continue;
        }
        if (!s.Playing) {
            s.Wake.wait(lock);
            continue;
        }
        const int64_t now = s.Now();
        if (ended) {
            // Once the end is reported the worker sleeps; only a seek clears ended and lets it
            // decode again.
            if (endPosted) {
                s.Wake.wait(lock);
            } else if (now >= lastEnd) {
                endPosted = true;
                const bool wasDamaged = damaged;
                lock.unlock();
                post([owner, from, wasDamaged] { owner->Ended(from, wasDamaged); });
                lock.lock();
            } else {
                s.Wake.wait_for(lock, microseconds(std::min<int64_t>(lastEnd - now, 20000)));
            }
            continue;
        }
        if (hasPending) {
            // Sound stamped 1000000 is due at 850000, which gives the device a reserve; a picture
            // is due at its own time. Frames already late go out at once.
            const int64_t due = pending.PtsUs - (pending.Kind == mfAudio ? AudioLeadUs : 0);
            if (now < due) {
                // Waits at most 20 ms at a time and then looks at the clock and the commands
                // again; a notify on Wake cuts the wait short.
                s.Wake.wait_for(lock, microseconds(std::min<int64_t>(due - now, 20000)));
                continue;
            }
            hasPending = false;
            if (pending.Kind == mfVideo) {
                s.Picture = std::move(pending.Picture);
                lock.unlock();
                post([owner, from] { owner->TakePicture(from); });
                lock.lock();
            } else if (s.Audio) {
                s.Audio->Push(pending.Samples);
            }
            continue;
        }
        lock.unlock();
        const TMediaReadStatus status = file.NextFrame(pending);
        lock.lock();
        if (status == mrFrame) {
            const int64_t end = pending.PtsUs + std::max<int64_t>(pending.DurationUs, 0);
            // Sound and pictures may end at different times, so the latest end seen decides when
            // playback is over.
            lastEnd = std::max(lastEnd, end);
            // After a seek the file may deliver frames from before the target. Those that are over
            // by then are dropped, but one that spans the target is kept.
            const bool early = pending.DurationUs > 0 ? end <= skipUntil : pending.PtsUs < skipUntil;
            hasPending = !early;
            continue;
        }
        // The end: quiet when aborted, else once the clock reaches the last frame.
        ended = true;
        // A failed read counts as damage even if the decoder reports an ordinary end.
        damaged = status == mrError || s.Adapter.ReadFailed();
        if (status == mrAborted) endPosted = true;
    }
    s.Finished = true;
    lock.unlock();
    s.Wake.notify_all();
}

#ifdef TARNWICK_HAVE_QT_MULTIMEDIA
namespace {

// The device pulls from the queue; gaps are silence.
class TAudioPipe : public QIODevice {
public:
    explicit TAudioPipe(std::shared_ptr<TAudioQueue> queue) : FQueue(std::move(queue)) {}
    bool isSequential() const override { return true; }
    // Always reports data, even with an empty queue, so that the sink goes on reading and gets
    // silence rather than taking the stream as finished.
    qint64 bytesAvailable() const override { return 4096 + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Rounds down to whole samples: a request for 4097 bytes is answered with 2048 samples,
        // 4096 bytes.
        const size_t count = static_cast<size_t>(maxSize) / sizeof(int16_t);
        std::vector<int16_t> samples(count, 0);
        FQueue->Pop(samples.data(), count);
        std::memcpy(data, samples.data(), count * sizeof(int16_t));
        return static_cast<qint64>(count * sizeof(int16_t));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::shared_ptr<TAudioQueue> FQueue;
};

// The system's output device, looked for once; null when there is none.
const QAudioDevice& OutputDevice()
{
    static const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    return device;
}

}  // namespace
#endif

TMediaPlayer::TMediaPlayer(QObject* parent) : QObject(parent)
{
    FPositionTimer.setInterval(100);
    connect(&FPositionTimer, &QTimer::timeout, this, [this] {
        if (OnPosition && FShared && IsPlaying()) OnPosition(Position());
    });
}

TMediaPlayer::~TMediaPlayer() { Close(); }

bool TMediaPlayer::Open(int64_t fileNumber, std::function<bool()> canAbort,
                        std::function<void(int64_t, int64_t)> onRead)
{
    Close();
    auto shared = std::make_shared<TShared>(fileNumber);
    const int64_t size = shared->Adapter.Size();
    shared->Adapter.CanAbort = std::move(canAbort);
    if (onRead) shared->Adapter.OnRead = [onRead, size](int64_t position) { onRead(position, size); };
#ifdef TARNWICK_HAVE_QT_MULTIMEDIA
    // The device's own rate is kept, but samples are fixed to 16 bits and one or two channels, as
    // the queue holds int16_t. If the device refuses that, Audio stays null and the sound is
    // dropped.
    if (!NullAudioOutput && !OutputDevice().isNull()) {
        QAudioFormat format = OutputDevice().preferredFormat();
        format.setSampleFormat(QAudioFormat::Int16);
        format.setChannelCount(std::clamp(format.channelCount(), 1, 2));
        if (format.sampleRate() <= 0) format.setSampleRate(44100);
        if (OutputDevice().isFormatSupported(format)) {
            shared->OutRate = format.sampleRate();
            shared->OutChannels = format.channelCount();
            shared->Audio = std::make_shared<TAudioQueue>();
            shared->Audio->Cap = static_cast<size_t>(shared->OutRate) * shared->OutChannels * AudioQueueSeconds;
        }
    }
#endif
    FShared = shared;
    FDamaged = false;
    // Starts last, because the worker reads the adapter's callbacks and the output format without
    // taking the Lock.
    FWorker = std::thread(Run, shared, this);
    for (;;) {
        ServeWorkerCalls();
        {
            std::unique_lock<std::mutex> lock(shared->Lock);
            if (shared->OpenState != 0 || shared->Stop) break;
            shared->Wake.wait_for(lock, milliseconds(2));
        }
        ProcessMessages();
        // ProcessMessages can run a handler that closes this file or opens another; the members
        // then no longer belong to this call and must not be touched.
        if (FShared != shared) return false;  // closed while opening
    }
    bool ok;
    {
        std::lock_guard<std::mutex> guard(shared->Lock);
        ok = shared->OpenState == 1;
        FDuration = shared->Duration;
        FHasAudio = shared->HasAudio;
        FHasVideo = shared->HasVideo;
        FPicture = shared->Picture;
    }
    if (!ok) {
        Close();
        return false;
    }
    // Set directly, so opening raises no OnStateChanged; Close does the same with psStop.
    FState = psPause;
    if (FHasAudio && shared->Audio) StartAudio();
    if (OnPicture && !FPicture.isNull()) OnPicture();
    return true;
}

void TMediaPlayer::Close()
{
    FPositionTimer.stop();
    StopAudio();
    if (FShared) {
        auto shared = FShared;
        // Let go before the wait below, so that calls still queued for this file, or made while
        // its reads are served, find no open file.
        FShared.reset();
        shared->Adapter.Abort();
        {
            std::lock_guard<std::mutex> guard(shared->Lock);
            shared->Stop = true;
        }
        shared->Wake.notify_all();
        // The worker may wait for a read on this thread: serve it until it ends.
        for (;;) {
            ServeWorkerCalls();
            std::unique_lock<std::mutex> lock(shared->Lock);
            if (shared->Finished) break;
            shared->Wake.wait_for(lock, milliseconds(2));
        }
    }
    if (FWorker.joinable()) FWorker.join();
    FPicture = QImage();
    FDuration = 0;
    FHasAudio = FHasVideo = false;
    FState = psStop;
}

void TMediaPlayer::Play()
{
    if (!FShared) return;
    {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        // A second Play must not restart ClockStart: without a new ClockBase the position would
        // jump back.
        if (!FShared->Playing) {
            FShared->Playing = true;
            FShared->ClockStart = Clock::now();
        }
    }
    FShared->Wake.notify_all();
#ifdef TARNWICK_HAVE_QT_MULTIMEDIA
    if (auto* sink = qobject_cast<QAudioSink*>(FAudioSink)) sink->resume();
#endif
    FPositionTimer.start();
    SetState(FState == psPause ? psResume : psPlay);
}

void TMediaPlayer::Pause()
{
    if (!FShared) return;
    {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        if (FShared->Playing) {
            // Has to come before Playing is cleared, since Now would then return the old ClockBase
            // and lose the time played.
            FShared->ClockBase = FShared->Now();
            FShared->Playing = false;
        }
    }
    FShared->Wake.notify_all();
#ifdef TARNWICK_HAVE_QT_MULTIMEDIA
    if (auto* sink = qobject_cast<QAudioSink*>(FAudioSink)) sink->suspend();
#endif
    FPositionTimer.stop();
    // Stopped and ended states survive a pause, so a later Play reports psPlay from them and
    // psResume only after psPause.
    if (FState != psPause && FState != psStop && FState != psEnd) SetState(psPause);
}

void TMediaPlayer::Seek(int64_t us, bool wait)
{
    if (!FShared) return;
    auto shared = FShared;
    uint64_t serial;
    {
        std::lock_guard<std::mutex> guard(shared->Lock);
        shared->SeekTarget = std::clamp<int64_t>(us, 0, FDuration > 0 ? FDuration : us);
        serial = ++shared->SeekSerial;
    }
    shared->Wake.notify_all();
    FDamaged = false;
    if (!wait) return;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        ServeWorkerCalls();
        {
            std::unique_lock<std::mutex> lock(shared->Lock);
            if (shared->SeekDone >= serial || shared->Finished) break;
            shared->Wake.wait_for(lock, milliseconds(2));
        }
        if (Clock::now() > deadline || FShared != shared) break;
    }
    // Fetches the picture now rather than waiting for the queued call, which then finds the same
    // picture and does nothing. If the file changed during the wait, the address check refuses it.
    TakePicture(shared.get());
}

int64_t TMediaPlayer::Position() const
{
    if (!FShared) return 0;
    std::lock_guard<std::mutex> guard(FShared->Lock);
    const int64_t now = FShared->Now();
    // The clock runs on past the last frame until the end is handled, so the position is held at
    // the duration when one is known.
    return FDuration > 0 ? std::min(now, FDuration) : now;
}

void TMediaPlayer::SetState(TPlayerState state)
{
    FState = state;
    if (OnStateChanged) OnStateChanged(state);
}

void TMediaPlayer::TakePicture(const TShared* from)
{
    if (!FShared || FShared.get() != from) return;
    {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        // Several queued calls may find the same picture; comparing cache keys makes OnPicture
        // fire once for it.
        if (FShared->Picture.isNull() || FShared->Picture.cacheKey() == FPicture.cacheKey()) return;
        FPicture = FShared->Picture;
    }
    if (OnPicture) OnPicture();
}

void TMediaPlayer::Ended(const TShared* from, bool damaged)
{
    if (!FShared || FShared.get() != from) return;
    FDamaged = damaged;
    // Stops the clock and the sink first. Listeners therefore get psPause and then psEnd when the
    // file was playing.
    Pause();
    SetState(psEnd);
}

void TMediaPlayer::SetVolume(int volume)
{
    FVolume = std::clamp(volume, 0, 128);
    ApplyVolume();
}

void TMediaPlayer::SetMute(bool mute)
{
    FMute = mute;
    ApplyVolume();
}

void TMediaPlayer::ApplyVolume()
{
#ifdef TARNWICK_HAVE_QT_MULTIMEDIA
    if (auto* sink = qobject_cast<QAudioSink*>(FAudioSink)) sink->setVolume(FMute ? 0.0 : FVolume / 128.0);
#endif
}

void TMediaPlayer::StartAudio()
{
#ifdef TARNWICK_HAVE_QT_MULTIMEDIA
    QAudioFormat format;
    format.setSampleRate(FShared->OutRate);
    format.setChannelCount(FShared->OutChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    auto* pipe = new TAudioPipe(FShared->Audio);
    pipe->open(QIODevice::ReadOnly);
    auto* sink = new QAudioSink(OutputDevice(), format);
    FAudioPipe = pipe;
    FAudioSink = sink;
    ApplyVolume();
    sink->start(pipe);
    // The file opens paused, so the sink is started and held at once; Play resumes it.
    sink->suspend();
#endif
}

void TMediaPlayer::StopAudio()
{
#ifdef TARNWICK_HAVE_QT_MULTIMEDIA
    if (auto* sink = qobject_cast<QAudioSink*>(FAudioSink)) sink->stop();
#endif
    // The sink goes before the pipe it reads from. Neither has a parent, so they are freed here.
    delete FAudioSink;
    delete FAudioPipe;
    FAudioSink = nullptr;
    FAudioPipe = nullptr;
}
