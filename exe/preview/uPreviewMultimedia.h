// TfrPreviewMultimedia: the audio and video viewer. A player in the panel
// with a position bar (0 to 1000, a click jumps there), rewind and forward
// by a twentieth, play, pause and stop, and a volume pop-up with mute; at
// least 1500 ms pass between two previews. Thumbnails are the audio picture
// with the duration, or a video's first frame. The file is never read ahead:
// the player reads it on demand through the preview link.
#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <string>

#include "exe/preview/uMediaPlayer.h"
#include "exe/preview/uPreviewViewer.h"

class QLabel;
class QToolButton;

// The video picture, fitted into the panel; a click toggles play and pause.
class TVideoPanel : public QWidget {
public:
    explicit TVideoPanel(QWidget* parent = nullptr);
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return FPicture; }
    std::function<void()> OnClick, OnResize;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage FPicture;
};

// The position bar: a click jumps to the place clicked.
class TSeekBar : public QSlider {
public:
    explicit TSeekBar(QWidget* parent = nullptr);
    std::function<void()> OnFocus;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
};

class TfrPreviewMultimedia : public TPreviewViewer {
public:
    explicit TfrPreviewMultimedia(TfrPreview_main& host);
    ~TfrPreviewMultimedia() override;

    bool PreviewFile(const std::string& fileName, TExtensionList list) override;
    bool GetThumbnail(TThumbnailRequest& request) override;
    void ClearPreview() override;
    void KeyDown(QKeyEvent& key) override;
    bool CanShowMenuButtons() const override { return true; }
    void TestDump(std::vector<std::string>& lines) const override;

    bool IsPlaying() const { return FPlayer.IsPlaying(); }
    // Toggles play and pause.
    void Play();
    void Rew() { Step(false); }
    void Fwd() { Step(true); }
    // Back to the start, paused, the bar disabled.
    void Stop();
    // Shows or hides the volume pop-up centred on the screen x (-1: hide).
    void ShowVolume(int xpos);
    void BeforeFullScreen() { FPlayer.Pause(); }
    // Ends the player's reading (a new preview is about to start).
    void StopPlayer() { FPlayer.Close(); }

    // The audio thumbnail: the audio picture and the duration.
    static QImage DrawAudioThumbnail(int width, int height, const QColor& background, int64_t seconds);
    // At least this many milliseconds between the end of a preview and the next one.
    static int MinPreviewIntervalMs;

    TMediaPlayer& Player() { return FPlayer; }
    TSeekBar* SeekBar() const { return tbSeek; }
    QSlider* VolumeBar() const { return tbVolume; }
    QToolButton* MuteButton() const { return btnMute; }
    QWidget* VolumePanel() const { return pnVolume; }
    TVideoPanel* VideoPanel() const { return pnVideo; }
    int64_t Duration() const { return FDuration; }

protected:
    QWidget* FocusWidget() const override;

private:
    void Step(bool forward);
    void FileOpened();
    void PositionChanged(int64_t us);
    void StateChanged(TPlayerState state);
    void SeekChanged(int position);
    void TimeChanged(int64_t us);
    void VolumeChanged(int position);
    void ReportVolume();
    bool MouseOverVolume() const;
    void ShowError(bool damaged);

    TVideoPanel* pnVideo;
    TSeekBar* tbSeek;
    QLabel* lblError;
    QFrame* pnVolume;
    QSlider* tbVolume;
    QToolButton* btnMute;
    QTimer tmrPlay, tmrPaused, tmrCheckVolume, tmrHideVolume;
    TMediaPlayer FPlayer;

    bool FPreviewOpening = false;
    bool FPreviewCanAbort = false;
    QElapsedTimer FLastPreviewTime;  // invalid until a preview ended
    double LastProgress = 0;
    int FLastSeekPos = 0;
    int64_t FDuration = 0;
    bool FTrackChanging = false;
    bool IsSeeking = false;
    bool CanStop = false;
    int64_t FPreviewedFileIndex = -1;
    QString FTimeText;
};
