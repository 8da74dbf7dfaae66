// The pictures of the small windows: the banner at the top of the About box
// and of the "Where are my files?" guide, and the guide's block pictures.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// A band in the header colour with icon at the left and title beside it.
QPixmap BannerPicture(int width, int height, const QIcon& icon, const QString& title);
// The theme's icon of that name, else the style's standard one.
QIcon ThemeIconOr(const char* name, int standardPixmap);
// An icon of size x size pixels with a one-pixel frame in the panel colour over its edge.
QPixmap FramedPicture(const QIcon& icon, int size);
