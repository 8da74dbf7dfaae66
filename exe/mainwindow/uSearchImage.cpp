/*
 * Animates the search icon by moving a shared angle and repainting. A fast timer calls Tick, which
 * draws a frame only when enough time has passed since FLastRepaintTime; paintEvent then places
 * the icon from the current angle.
 */
#include "exe/mainwindow/uSearchImage.h"

#include <QElapsedTimer>
#include <QPainter>
#include <cmath>

#include "foundation/gui/uSystemIcons.h"

double SearchImageAngle = 3.88;

namespace {

qint64 SteadyMs()
{
    static QElapsedTimer clock;
    // One clock serves all instances and starts at its first use.
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

}  // namespace

TfrmSearchImage::TfrmSearchImage(QWidget* parent) : QWidget(parent), Clock(SteadyMs)
{
    setFixedSize(60, 48);
    tmrMove.setInterval(10);
    connect(&tmrMove, &QTimer::timeout, this, [this] { Tick(); });
}

void TfrmSearchImage::SetIconIndex(int index)
{
    // Without frGeneral the previous pixmaps stay, and null ones are skipped when painting.
    if (frGeneral) icoBack = frGeneral->ilFiles48.Get(index);
    if (frGeneral && SystemIcons) icoSearch = frGeneral->ilFiles32.Get(SystemIcons->Search);
    FLastRepaintTime = Clock();
    update();
}

void TfrmSearchImage::SetMoving(bool moving)
{
    if (moving) tmrMove.start();
    else tmrMove.stop();
}

void TfrmSearchImage::SetSpeed(double speed) { FSpeed = speed > 0 ? speed : 1.0; }

bool TfrmSearchImage::Tick()
{
    const qint64 now = Clock();
    // The wait is cut to whole milliseconds: speed 3 gives 33, so with 10 ms ticks a frame comes
    // about every 40.
    if (now - FLastRepaintTime < static_cast<qint64>(FrameMs / FSpeed)) return false;
    SearchImageAngle += AngleStep;
    FLastRepaintTime = now;
    update();
    return true;
}

QPoint TfrmSearchImage::SearchIconPosition() const
{
    // Circle of radius 8 around (8, 8), so both coordinates stay within 0 to 16. The starting
    // angle 3.88 gives (2, 3).
    return QPoint(8 + static_cast<int>(std::lround(8 * std::cos(SearchImageAngle))),
                  8 + static_cast<int>(std::lround(8 * std::sin(SearchImageAngle))));
}

void TfrmSearchImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(backgroundRole()));
    if (!icoBack.isNull()) p.drawPixmap(12, 0, icoBack);
    if (!icoSearch.isNull()) p.drawPixmap(SearchIconPosition(), icoSearch);
}
