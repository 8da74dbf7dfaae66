// The player of the audio and video viewer: one worker thread per opened file
// reads and decodes it (through the reading adapter, whose reads run on the
// GUI thread), times its frames against a clock that runs while playing, and
// hands pictures to the GUI thread and sound to the system's audio output.
// Where no sound device exists (or NullAudioOutput is set) the sound is timed
// and dropped, so playback behaves the same without one.
#pragma once

#include <QImage>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

enum TPlayerState : uint8_t { psPlay, psPause, psResume, psStep, psStop, psEnd };

class TMediaPlayer : public QObject {
public:
    explicit TMediaPlayer(QObject* parent = nullptr);
    ~TMediaPlayer() override;

    // Opens the file paused at 0 with its first picture; waits (serving the
    // worker's reads and the messages) until it is open, failed or aborted.
    // canAbort and onRead run on the GUI thread before and after each read.
    bool Open(int64_t fileNumber, std::function<bool()> canAbort, std::function<void(int64_t position, int64_t size)> onRead);
    // No file: the worker ends and no read follows.
    void Close();
    bool IsOpen() const { return FShared != nullptr; }

    void Play();
    void Pause();
    // Positions in microseconds from the file's start. With wait the call
    // returns once the worker has moved there (or after a few seconds).
    void Seek(int64_t us, bool wait);
    int64_t Position() const;
    int64_t Duration() const { return FDuration; }
    bool HasVideo() const { return FHasVideo; }
    bool HasAudio() const { return FHasAudio; }
    TPlayerState State() const { return FState; }
    bool IsPlaying() const { return FState == psPlay || FState == psResume; }
    // The file's data ended early or did not decode: playback stopped there.
    bool Damaged() const { return FDamaged; }
    const QImage& Picture() const { return FPicture; }
    // Whether sound goes to a device (false: timed and dropped).
    bool HasAudioOutput() const { return FAudioSink != nullptr; }

    // 0 to 128.
    void SetVolume(int volume);
    int Volume() const { return FVolume; }
    void SetMute(bool mute);
    bool Mute() const { return FMute; }

    // GUI-thread events: a state change, a new picture, the position while playing.
    std::function<void(TPlayerState)> OnStateChanged;
    std::function<void()> OnPicture;
    std::function<void(int64_t us)> OnPosition;

    // Tests and machines without sound: never open an audio device.
    static bool NullAudioOutput;

    struct TShared;

private:
    static void Run(const std::shared_ptr<TShared>& shared, TMediaPlayer* owner);
    static void Play(const std::shared_ptr<TShared>& shared, TMediaPlayer* owner);
    void SetState(TPlayerState state);
    void TakePicture(const TShared* from);
    void Ended(const TShared* from, bool damaged);
    void ApplyVolume();
    void StartAudio();
    void StopAudio();

    std::shared_ptr<TShared> FShared;
    std::thread FWorker;
    QTimer FPositionTimer;
    QImage FPicture;
    int64_t FDuration = 0;
    bool FHasVideo = false, FHasAudio = false;
    bool FDamaged = false;
    TPlayerState FState = psStop;
    int FVolume = 128;
    bool FMute = false;
    QObject* FAudioSink = nullptr;  // the device's sink, when there is one
    QObject* FAudioPipe = nullptr;
};
