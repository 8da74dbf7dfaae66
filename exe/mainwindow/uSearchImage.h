// TfrmSearchImage: a small picture in which a search icon circles over a file
// icon while a long operation runs. Every search picture advances one shared
// angle, so two moving at once each turn faster than one alone.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

extern double SearchImageAngle;  // radians; starts at 3.88

class TfrmSearchImage : public QWidget {
public:
    static constexpr double AngleStep = 0.12;
    static constexpr int FrameMs = 100;  // at speed 1

    explicit TfrmSearchImage(QWidget* parent = nullptr);
    void SetIconIndex(int index);
    void SetMoving(bool moving);
    // 0 or below counts as 1; 2 halves the time between frames.
    void SetSpeed(double speed);
    double Speed() const { return FSpeed; }
    // One tick of the 10 ms timer: a frame when its time has come; true when drawn.
    bool Tick();
    // The icon's offset from its centre position at the current angle.
    QPoint SearchIconPosition() const;
    // Milliseconds of a steady clock; tests set their own.
    std::function<qint64()> Clock;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer tmrMove;
    QPixmap icoBack, icoSearch;
    double FSpeed = 1.0;
    qint64 FLastRepaintTime = 0;
};
