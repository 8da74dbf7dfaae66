/*
 * Plays the previewed audio or video file in a panel with a position bar and a volume pop-up, and
 * makes thumbnails of such files. PreviewFile opens the player; from then on the player reports
 * state, position and pictures through callbacks, and these update the panel, the bar and the
 * host. The bar works both ways: playback moves it and a move by the user seeks, so FTrackChanging
 * marks the program's own moves. CanStop drops late position reports and a delayed resume after
 * Stop. Thumbnails use no player: a worker thread decodes them while the GUI thread keeps serving
 * it.
 */
#include "exe/preview/uPreviewMultimedia.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "exe/preview/uMediaDecoder.h"
#include "exe/preview/uMediaLogic.h"
#include "exe/preview/uPreview_main.h"
#include "foundation/gui/uApplication.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"

int TfrPreviewMultimedia::MinPreviewIntervalMs = 1500;

namespace {

// With "HH:mm" the search starts at the first H, skips both and returns the colon; "H.mm" gives a
// full stop. A letter, a space or a mark outside ASCII ends the search, and the colon is the
// fallback.
char TimeSeparator()
{
    // The first mark after the hours in the locale's short time format.
    const QString format = QLocale().timeFormat(QLocale::ShortFormat);
    const qsizetype h = format.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    if (h >= 0)
        for (qsizetype i = h; i < format.size(); ++i) {
            const QChar c = format[i];
            if (c == QLatin1Char('h') || c == QLatin1Char('H')) continue;
            if (c.unicode() < 128 && !c.isLetterOrNumber() && c != QLatin1Char(' ')) return static_cast<char>(c.unicode());
            break;
        }
    return ':';
}

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Runs work on a worker thread and waits, serving its reads and the messages.
void RunOffGuiThread(const std::function<void()>& work)
{
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::thread worker([&] {
        // An exception that left the thread function would end the whole program. After a fault
        // the caller sees only the results that work had set by then.
        try {
            work();
        } catch (...) {
            ReportCaughtFault("media worker");
        }
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        wake.notify_all();
    });
    for (;;) {
        // Has to run on each turn: the worker may be waiting for this thread to do a read, and a
        // plain join would then leave both waiting.
        ServeWorkerCalls();
        {
            std::unique_lock<std::mutex> guard(lock);
            if (done) break;
            wake.wait_for(guard, std::chrono::milliseconds(2));
        }
        ProcessMessages();
    }
    worker.join();
}

// The 114 x 100 audio picture: a note over a sound wave.
QImage AudioPicture()
{
    QImage picture(114, 100, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x4A, 0x7E, 0xC0), 3));
    QPainterPath wave;
    wave.moveTo(10, 30);
    for (int x = 10; x <= 104; x += 2) wave.lineTo(x, 30 + 12 * std::sin((x - 10) / 7.0) * std::sin((x - 10) / 30.0));
    p.drawPath(wave);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2F, 0x5D, 0x9A));
    p.drawEllipse(QRectF(38, 58, 16, 12));
    p.drawEllipse(QRectF(64, 52, 16, 12));
    p.setPen(QPen(QColor(0x2F, 0x5D, 0x9A), 3));
    p.drawLine(QPointF(52, 64), QPointF(52, 20));
    p.drawLine(QPointF(78, 58), QPointF(78, 14));
    p.drawLine(QPointF(52, 20), QPointF(78, 14));
    p.end();
    return picture;
}

QString LangText(int index, const char* fallback)
{
    const std::string& text = Lang_s_PreviewMain[index];
    return text.empty() ? QString::fromUtf8(fallback) : Q(text);
}

}  // namespace

// ---- Video panel and position bar ----

TVideoPanel::TVideoPanel(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(40, 40);
}

void TVideoPanel::SetPicture(const QImage& picture)
{
    FPicture = picture;
    update();
}

void TVideoPanel::paintEvent(QPaintEvent*)
{
    if (FPicture.isNull()) return;
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // A 1920 x 1080 picture in an 800 x 600 panel becomes 800 x 450, with black bars of 75 above
    // and below. A very flat one can round to a height of 0, which the next line catches.
    const QSize size = FPicture.size().scaled(rect().size(), Qt::KeepAspectRatio);
    if (size.isEmpty()) return;
    const QRect target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, FPicture);
}

void TVideoPanel::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    if (event->button() == Qt::LeftButton && OnClick) OnClick();
    QWidget::mousePressEvent(event);
}

void TVideoPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (OnResize) OnResize();
}

TSeekBar::TSeekBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setFixedHeight(20);
    setPageStep(0);
    setFocusPolicy(Qt::ClickFocus);
    setTickPosition(QSlider::NoTicks);
    setTickInterval(5);
    setRange(0, SeekBarRange);
}

void TSeekBar::mousePressEvent(QMouseEvent* event)
{
    // The value jumps first and the base class gets the press afterwards, so it finds the handle
    // at its new place and can start a drag there.
    if (event->button() == Qt::LeftButton && isEnabled())
        setValue(SeekBarClickPosition(static_cast<int>(event->position().x()), width(), maximum()));
    QSlider::mousePressEvent(event);
}

void TSeekBar::focusInEvent(QFocusEvent* event)
{
    QSlider::focusInEvent(event);
    if (OnFocus) OnFocus();
}

// ---- Viewer ----

TfrPreviewMultimedia::TfrPreviewMultimedia(TfrPreview_main& host) : TPreviewViewer(host)
{
    FFrame = new QWidget;
    FFrame->setObjectName(QStringLiteral("frPreviewMultimedia"));
    auto* layout = new QVBoxLayout(FFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    pnVideo = new TVideoPanel(FFrame);
    pnVideo->setObjectName(QStringLiteral("pnVideo"));
    layout->addWidget(pnVideo);
    auto* videoLayout = new QVBoxLayout(pnVideo);
    videoLayout->setContentsMargins(0, 0, 0, 0);
    lblError = new QLabel(pnVideo);
    lblError->setAlignment(Qt::AlignCenter);
    lblError->setWordWrap(true);
    lblError->setStyleSheet(QStringLiteral("color: #c00000; background: transparent;"));
    lblError->hide();
    videoLayout->addWidget(lblError, 1);
    tbSeek = new TSeekBar(pnVideo);
    tbSeek->setObjectName(QStringLiteral("tbSeek"));
    tbSeek->setEnabled(false);
    videoLayout->addWidget(tbSeek, 0, Qt::AlignBottom);

    pnVolume = new QFrame(FFrame);
    pnVolume->setObjectName(QStringLiteral("pnVolume"));
    pnVolume->setFrameShape(QFrame::StyledPanel);
    pnVolume->setAutoFillBackground(true);
    pnVolume->setFixedSize(35, 162);
    auto* volumeLayout = new QVBoxLayout(pnVolume);
    volumeLayout->setContentsMargins(2, 4, 2, 2);
    tbVolume = new QSlider(Qt::Vertical, pnVolume);
    tbVolume->setRange(0, VolumeBarRange);
    tbVolume->setPageStep(10);
    tbVolume->setTickInterval(20);
    tbVolume->setTickPosition(QSlider::TicksBothSides);
    tbVolume->setInvertedAppearance(true);  // 0, the loudest, at the top
    tbVolume->setFocusPolicy(Qt::NoFocus);
    btnMute = new QToolButton(pnVolume);
    btnMute->setCheckable(true);
    btnMute->setAutoRaise(true);
    btnMute->setIcon(FFrame->style()->standardIcon(QStyle::SP_MediaVolumeMuted));
    btnMute->setFocusPolicy(Qt::NoFocus);
    volumeLayout->addWidget(tbVolume, 1, Qt::AlignHCenter);
    volumeLayout->addWidget(btnMute, 0, Qt::AlignHCenter);
    pnVolume->hide();

    tmrPlay.setSingleShot(true);
    tmrPlay.setInterval(50);
    tmrPaused.setSingleShot(true);
    tmrPaused.setInterval(200);
    tmrCheckVolume.setInterval(10);
    tmrHideVolume.setSingleShot(true);
    tmrHideVolume.setInterval(1000);

    // SeekChanged starts this timer to go on after a seek; a Stop within those 50 ms sets CanStop
    // and so keeps the player paused.
    QObject::connect(&tmrPlay, &QTimer::timeout, FFrame, [this] {
        if (!CanStop) FPlayer.Play();
    });
    // Reads the state when the timer fires, not when it changed: a pause, seek and resume in quick
    // succession reach the host as one report of the final state.
    QObject::connect(&tmrPaused, &QTimer::timeout, FFrame, [this] {
        if (Host.OnMultimediaPaused) Host.OnMultimediaPaused(!IsPlaying());
    });
    // Leaving the pop-up starts the one second countdown once, and the isActive test keeps the
    // next turns from restarting it; coming back cancels it.
    QObject::connect(&tmrCheckVolume, &QTimer::timeout, FFrame, [this] {
        if (!MouseOverVolume()) {
            if (!tmrHideVolume.isActive()) tmrHideVolume.start();
        } else {
            tmrHideVolume.stop();
        }
    });
    QObject::connect(&tmrHideVolume, &QTimer::timeout, FFrame, [this] {
        if (!MouseOverVolume() && !pnVolume->isHidden()) ShowVolume(-1);
    });
    QObject::connect(tbSeek, &QSlider::valueChanged, FFrame, [this](int position) { SeekChanged(position); });
    QObject::connect(tbVolume, &QSlider::valueChanged, FFrame, [this](int position) { VolumeChanged(position); });
    QObject::connect(btnMute, &QToolButton::clicked, FFrame, [this] {
        FPlayer.SetMute(!FPlayer.Mute());
        btnMute->setChecked(FPlayer.Mute());
        ReportVolume();
    });
    tbSeek->OnFocus = [this] { pnVideo->setFocus(); };
    pnVideo->OnClick = [this] { Play(); };
    pnVideo->OnResize = [this] {
        if (!pnVolume->isHidden()) ShowVolume(-1);
    };

    FPlayer.OnStateChanged = [this](TPlayerState state) { StateChanged(state); };
    FPlayer.OnPosition = [this](int64_t us) { PositionChanged(us); };
    FPlayer.OnPicture = [this] { pnVideo->SetPicture(FPlayer.Picture()); };

    // With signals on, setValue would run VolumeChanged, which writes the bar's volume back to the
    // player, lifts the mute and calls the host.
    tbVolume->blockSignals(true);
    tbVolume->setValue(VolumeBarOfPlayer(FPlayer.Volume()));
    tbVolume->blockSignals(false);
}

// The player closes first because its callbacks touch widgets that go with FFrame. Deleting FFrame
// also drops the timer connections, which use it as their context.
TfrPreviewMultimedia::~TfrPreviewMultimedia()
{
    FPlayer.Close();
    delete FFrame;
}

// The file comes from Host.PreviewedFile, not from the parameters. A call 400 ms after the last
// preview ended waits about 1100 ms more, handling messages on each turn. FPreviewCanAbort tells
// an opening still under way to give up. If the host aborts during the wait, the result is false.
bool TfrPreviewMultimedia::PreviewFile(const std::string&, TExtensionList)
{
    // Between two previews the player reads nothing for a while.
    while (FPreviewOpening ||
           (FLastPreviewTime.isValid() && FLastPreviewTime.elapsed() < MinPreviewIntervalMs)) {
        FPlayer.Close();
        pnVideo->SetPicture(QImage());
        FPreviewCanAbort = true;
        ProcessMessagesNow();
        if (Host.CanPreviewAbort()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FPreviewOpening = true;
    bool result = false;
    // The player is closed unless a file opened, however the opening ends.
    const auto opened = qScopeGuard([this, &result] {
        if (!result) FPlayer.Close();
        FPreviewOpening = false;
        FLastPreviewTime.start();
    });
    tmrPlay.stop();
    CanStop = false;
    lblError->hide();
    FFrame->setVisible(true);
    FFrame->setVisible(false);
    FPreviewedFileIndex = Host.PreviewedFile.FileIndex;
    LastProgress = 0;
    FPreviewCanAbort = false;
    pnVideo->SetPicture(QImage());
    result = FPlayer.Open(
        FPreviewedFileIndex, [this] { return FPreviewCanAbort || Host.CanPreviewAbort(); },
        [this](int64_t position, int64_t size) {
            // Once the opening is over, FPreviewOpening is false and later reads no longer move
            // the progress.
            if (!FPreviewOpening || size <= 0) return;
            double p = static_cast<double>(position) / static_cast<double>(size);
            // Progress only rises. After 0.5 a read at 0.2 is ignored, but a step back from 0.95
            // counts as complete and gives 1.
            if (p < LastProgress) {
                if (LastProgress < 0.9) return;
                p = 1;
            }
            Host.rProgress = p;
            LastProgress = p;
        });
    if (result) FileOpened();
    ProcessMessagesNow();
    // FileOpened enabled the bar for a known duration; it is off again here until StateChanged
    // reports playing.
    tbSeek->setEnabled(false);
    if (Host.OnMultimediaStopped) Host.OnMultimediaStopped(true);
    if (Host.OnMultimediaPaused) Host.OnMultimediaPaused(true);
    IsSeeking = false;
    ReportVolume();
    // The host may have moved on while messages were handled. A false result also makes the guard
    // close the player.
    if (Host.CanPreviewAbort()) result = false;
    return result;
}

void TfrPreviewMultimedia::FileOpened()
{
    FDuration = FPlayer.Duration();
    pnVideo->SetPicture(FPlayer.Picture());
    TimeChanged(0);
    tbSeek->setEnabled(FDuration > 0);
    // FTrackChanging keeps SeekChanged from taking this reset for a user's move and seeking the
    // player.
    FTrackChanging = true;
    tbSeek->setValue(0);
    FLastSeekPos = 0;
    FTrackChanging = false;
}

void TfrPreviewMultimedia::ClearPreview()
{
    FPlayer.Close();
    // Messages run between closing the player and clearing the panel. A picture or state report
    // among them leaves nothing behind, because the picture is cleared and the timers are stopped
    // afterwards.
    ProcessMessagesNow();
    pnVideo->SetPicture(QImage());
    lblError->hide();
    FDuration = 0;
    FTimeText.clear();
    tmrPlay.stop();
    tmrPaused.stop();
}

QWidget* TfrPreviewMultimedia::FocusWidget() const { return pnVideo; }

void TfrPreviewMultimedia::KeyDown(QKeyEvent& key)
{
    const bool ctrl = key.modifiers() & Qt::ControlModifier;
    switch (key.key()) {
    case Qt::Key_Space:
        Play();
        key.accept();
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (tbSeek->isEnabled()) {
            Step(key.key() == Qt::Key_Right);
            key.accept();
        }
        break;
    case Qt::Key_P:
    case Qt::Key_F1:
        if (ctrl) {
            Play();
            key.accept();
        }
        break;
    default:
        break;
    }
}

void TfrPreviewMultimedia::Play()
{
    if (!FPlayer.IsOpen()) return;
    if (IsPlaying()) {
        FPlayer.Pause();
    } else {
        lblError->hide();
        FPlayer.Play();
    }
}

void TfrPreviewMultimedia::Step(bool forward)
{
    // Setting the value is enough: valueChanged leads to SeekChanged, which does the seek. At
    // either end the slider clamps the value, so nothing changes and no seek is made.
    if (tbSeek->isEnabled()) tbSeek->setValue(SeekBarStep(tbSeek->value(), forward, tbSeek->maximum()));
}

void TfrPreviewMultimedia::Stop()
{
    // Set first, so that position reports still under way are dropped and tmrPlay does not resume.
    // It stays set until StateChanged reports playing or a new preview starts.
    CanStop = true;
    FPlayer.Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ProcessMessagesNow();
    FPlayer.Seek(0, true);
    FTrackChanging = true;
    tbSeek->setValue(0);
    FLastSeekPos = 0;
    FTrackChanging = false;
    TimeChanged(0);
    tbSeek->setEnabled(false);
    if (Host.OnMultimediaStopped) Host.OnMultimediaStopped(true);
    if (Host.OnMultimediaPaused) Host.OnMultimediaPaused(true);
}

void TfrPreviewMultimedia::PositionChanged(int64_t us)
{
    if (CanStop) return;
    TimeChanged(us);
    if (us < 0 || FDuration <= 0) return;
    // While the left button is down the user owns the bar, and moving it now would pull the handle
    // away. The time text above goes on meanwhile.
    if (FTrackChanging || tbSeek->isSliderDown() || (QApplication::mouseButtons() & Qt::LeftButton)) return;
    FTrackChanging = true;
    tbSeek->setValue(SeekBarPosition(us, FDuration, tbSeek->maximum()));
    FLastSeekPos = tbSeek->value();
    FTrackChanging = false;
}

void TfrPreviewMultimedia::StateChanged(TPlayerState state)
{
    switch (state) {
    case psPlay:
    case psResume:
        tbSeek->setEnabled(FDuration > 0);
        tmrPaused.start();
        if (Host.OnMultimediaStopped) Host.OnMultimediaStopped(false);
        CanStop = false;
        break;
    case psPause:
    case psStop:
        tmrPaused.start();
        break;
    case psEnd: {
        // Asked before Stop, which pauses and seeks the player. The message is shown after it,
        // when Stop has finished handling messages.
        const bool damaged = FPlayer.Damaged();
        Stop();
        ShowError(damaged);
        break;
    }
    default:
        break;
    }
    Host.AbortThumbnailByPreview();
}

void TfrPreviewMultimedia::ShowError(bool damaged)
{
    if (!damaged) return;
    lblError->setText(LangText(62, "The file ends early or is damaged: playback stopped there."));
    lblError->show();
}

// Runs for each change of the bar's value, by the user or by the program. Only a new position
// outside FTrackChanging seeks, but FLastSeekPos is updated in either case. IsSeeking stops a
// second seek from starting inside the first. The player is paused before the seek, and if it was
// playing, tmrPlay resumes it 50 ms later.
void TfrPreviewMultimedia::SeekChanged(int position)
{
    if (position != FLastSeekPos) {
        FLastSeekPos = position;
        if (!FTrackChanging && !IsSeeking) {
            IsSeeking = true;
            const bool wasPlaying = IsPlaying();
            FPlayer.Pause();
            FPlayer.Seek(SeekBarTarget(position, FDuration, tbSeek->maximum()), false);
            if (wasPlaying && !CanStop) tmrPlay.start();
            IsSeeking = false;
        }
    }
    TimeChanged(SeekBarTarget(position, FDuration, tbSeek->maximum()));
}

void TfrPreviewMultimedia::TimeChanged(int64_t us)
{
    FTimeText = Q(PlayTimeText(us, FDuration, TimeSeparator()));
    if (Host.OnMultimediaTimeChanged) Host.OnMultimediaTimeChanged(FTimeText);
}

void TfrPreviewMultimedia::VolumeChanged(int position)
{
    FPlayer.SetVolume(PlayerVolumeOfBar(position));
    FPlayer.SetMute(false);
    btnMute->setChecked(false);
    ReportVolume();
}

void TfrPreviewMultimedia::ReportVolume()
{
    if (Host.OnMultimediaVolumeChanged) Host.OnMultimediaVolumeChanged(FPlayer.Mute(), FPlayer.Volume() / 128.0);
}

bool TfrPreviewMultimedia::MouseOverVolume() const
{
    const QPoint cursor = QCursor::pos();
    auto over = [&](const QWidget* w) {
        return w && w->isVisible() && w->rect().contains(w->mapFromGlobal(cursor));
    };
    // The host's volume button counts as part of the pop-up, so resting the mouse on it keeps the
    // pop-up open. A missing callback or a null button counts as not over.
    return over(pnVolume) || over(Host.OnMultimediaGetVolumeButton ? Host.OnMultimediaGetVolumeButton() : nullptr);
}

void TfrPreviewMultimedia::ShowVolume(int xpos)
{
    // A visible pop-up is hidden whatever xpos says, so a second call works as a toggle. In a
    // frame 300 wide, x 290 gives 290 - 17 = 273, held back to 300 - 35 = 265. The inner max keeps
    // the upper bound from falling below 0, which std::clamp does not allow.
    if (pnVolume->isHidden() && xpos >= 0) {
        const int x = FFrame->mapFromGlobal(QPoint(xpos, 0)).x() - pnVolume->width() / 2;
        const int y = pnVideo->geometry().bottom() - 4 - pnVolume->height();
        pnVolume->move(std::clamp(x, 0, std::max(0, FFrame->width() - pnVolume->width())), std::max(0, y));
    }
    const bool show = pnVolume->isHidden() && xpos >= 0;
    pnVolume->setVisible(show);
    if (show) {
        tmrCheckVolume.start();
        pnVolume->raise();
    } else {
        tmrCheckVolume.stop();
        tmrHideVolume.stop();
    }
}

QImage TfrPreviewMultimedia::DrawAudioThumbnail(int width, int height, const QColor& background, int64_t seconds)
{
    QImage picture(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    picture.fill(background);
    QPainter painter(&picture);
    // Centred vertically: at a height of 160 the picture starts at 30 and the text at 116, below
    // the note. At a height of 50 it starts at -25 and is cut at both ends.
    painter.drawImage(0, (height - 100) / 2, AudioPicture());
    painter.setPen(QColor(113, 113, 113));
    const QString text = Q(FormatPlayTime(seconds, TimeSeparator()));
    const QFontMetrics metrics(painter.font());
    painter.drawText(14, height / 2 + 36 + metrics.ascent(), text);
    painter.end();
    return picture;
}

// The worker writes only locals declared here, and they are read after RunOffGuiThread has joined
// it, so they need no lock. The adapter is declared outside the worker's function because it must
// outlive the TMediaFile that reads through it.
bool TfrPreviewMultimedia::GetThumbnail(TThumbnailRequest& request)
{
    if (Host.CanThumbnailAbort() || !request.WantContent) return false;
    const bool isAudio = request.List == elAudio;
    TMediaReadAdapter adapter(Host.ThumbnailFile.FileIndex);
    adapter.CanAbort = [this] { return Host.CanThumbnailAbort(); };
    bool loaded = false, hasAudio = false;
    int64_t audioUs = 0;
    QImage frame;
    RunOffGuiThread([&] {
        TMediaFile file;
        loaded = file.Open(adapter);
        if (!loaded) return;
        hasAudio = file.HasAudio();
        audioUs = file.AudioDurationUs();
        if (!isAudio && file.OpenVideo()) frame = FirstVideoFrame(file);
    });
    if (!loaded || Host.CanThumbnailAbort()) return false;
    if (isAudio) {
        if (!hasAudio) return false;
        request.Picture = DrawAudioThumbnail(request.Width, request.Height, request.Background, PlaySeconds(audioUs));
        return true;
    }
    if (frame.isNull()) return false;
    request.Picture = frame;
    return true;
}

void TfrPreviewMultimedia::TestDump(std::vector<std::string>& lines) const
{
    // Indexed by the player's state, so the order and length must follow TPlayerState; two states
    // both read "play".
    const char* states[] = {"play", "pause", "play", "step", "stop", "end"};
    lines.push_back("duration_ms=" + std::to_string(FDuration / 1000));
    lines.push_back("duration=" + (FDuration > 0 ? FormatPlayTime(PlaySeconds(FDuration)) : std::string()));
    lines.push_back("time=" + FTimeText.toStdString());
    lines.push_back(std::string("state=") + (FPlayer.IsOpen() ? states[FPlayer.State()] : "closed"));
    lines.push_back("seek=" + std::to_string(tbSeek->value()) + (tbSeek->isEnabled() ? "" : " disabled"));
    const QImage& picture = pnVideo->Picture();
    std::string frame = "none";
    if (!picture.isNull()) {
        // How many colours the picture shows (a blank one has one).
        std::set<QRgb> colours;
        const QImage p = picture.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < p.height() && colours.size() < 1000; y += std::max(1, p.height() / 64))
            for (int x = 0; x < p.width() && colours.size() < 1000; x += std::max(1, p.width() / 64))
                colours.insert(p.pixel(x, y));
        frame = std::to_string(picture.width()) + "x" + std::to_string(picture.height()) + " colours " +
                std::to_string(colours.size());
    }
    lines.push_back("frame=" + frame);
    lines.push_back("error=" + (lblError->isVisibleTo(FFrame) ? lblError->text().toStdString() : std::string()));
}
