/*
 * Builds the shared pictures once and hands out indexes into them. CreateSharedImageLists makes
 * the lists first and then the fixed icons; later lookups add further icons on demand. A lookup
 * goes through two caches: FExtConformities maps an extension or path to an index, and the
 * FIndexConformities maps let different keys with the same picture share one. New pictures enter
 * through AddToLists, which keeps the four file lists in step. When nothing fits, the lookups
 * return the fixed file or folder icon.
 */
#include "foundation/gui/uSystemIcons.h"

#include "foundation/uMessageLoop.h"
#include "foundation/uFunctions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>

TfrGeneral* frGeneral = nullptr;
TSystemIcons* SystemIcons = nullptr;

namespace {
// A new QPixmap has undefined content, so it must be filled before anything is drawn on it.
QPixmap Transparent(int w, int h)
{
    QPixmap p(w, h);
    p.fill(Qt::transparent);
    return p;
}

// A picture of `size` pixels from an icon, or an empty transparent square.
QPixmap IconPicture(const QIcon& icon, int size)
{
    QPixmap p = icon.isNull() ? QPixmap() : icon.pixmap(QSize(size, size));
    if (p.isNull()) return Transparent(size, size);
    // An icon may deliver less than the requested size. Smaller pictures are centred without
    // enlarging: 24 pixels in a 32 pixel square start at 4.
    if (p.width() != size || p.height() != size) {
        QPixmap fitted = Transparent(size, size);
        QPainter painter(&fitted);
        const QPixmap scaled =
            p.width() > size || p.height() > size ? p.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation) : p;
        painter.drawPixmap((size - scaled.width()) / 2, (size - scaled.height()) / 2, scaled);
        return fitted;
    }
    return p;
}

QPixmap Overlaid(const QPixmap& base, const QPixmap& overlay)
{
    // Painting detaches the copy, so the caller's base stays unchanged. The overlay goes to the
    // top left corner unscaled and should have the size of the base.
    QPixmap out = base;
    QPainter painter(&out);
    painter.drawPixmap(0, 0, overlay);
    return out;
}

// The deleted look: a red cross in the lower left quarter.
QIcon MakeDeletedOverlay()
{
    QIcon icon;
    // The sizes of the four file lists, each drawn on its own so the cross stays sharp without
    // scaling.
    for (int size : {16, 20, 32, 48}) {
        QPixmap p = Transparent(size, size);
        QPainter painter(&p);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal s = size * 0.5;
        // At size 16 the circle is 8 wide and covers 0.5 to 8.5 across and 7.5 to 15.5 down; the
        // half pixel keeps the outline inside the picture.
        const QRectF r(0.5, size - s - 0.5, s, s);
        painter.setPen(QPen(QColor(255, 255, 255), 1));
        painter.setBrush(QColor(200, 30, 30));
        painter.drawEllipse(r);
        painter.setPen(QPen(Qt::white, std::max(1.0, size / 12.0), Qt::SolidLine, Qt::RoundCap));
        const qreal m = s * 0.3;
        painter.drawLine(QPointF(r.left() + m, r.top() + m), QPointF(r.right() - m, r.bottom() - m));
        painter.drawLine(QPointF(r.right() - m, r.top() + m), QPointF(r.left() + m, r.bottom() - m));
        // Painting must be over before the picture is handed to the icon.
        painter.end();
        icon.addPixmap(p);
    }
    return icon;
}

QIcon ThemeOr(const char* themeName, QStyle::StandardPixmap fallback)
{
    // The fallback asks the application's style, so a QApplication must exist.
    if (QIcon::hasThemeIcon(QLatin1String(themeName))) return QIcon::fromTheme(QLatin1String(themeName));
    return QApplication::style()->standardIcon(fallback);
}

// Key that names the source picture of an icon, so that two file types with
// the same picture share one index.
QString IconKey(const QIcon& icon)
{
    if (!icon.name().isEmpty()) return QStringLiteral("theme:") + icon.name();
    // Copies of an icon have the same cacheKey, separately built icons do not; a nameless icon
    // therefore shares its index just with its copies. The prefixes keep both kinds apart from the
    // "std:" keys of the fixed icons.
    return QStringLiteral("key:") + QString::number(icon.cacheKey());
}

// Draws the small flag for one language entry. The case numbers are the indexes in ilLanguage, so
// a new language needs its case here and a higher count in the TfrGeneral constructor.
QPixmap Flag(int index)
{
    QPixmap p = Transparent(16, 16);
    QPainter g(&p);
    const QRect r(0, 2, 16, 11);
    const auto bands = [&](std::initializer_list<QColor> colours, bool vertical) {
        const int n = static_cast<int>(colours.size());
        int i = 0;
        for (const QColor& c : colours) {
            if (vertical) {
                // Both edges come from the same formula, so rounding leaves no gap: three bands
                // over 16 pixels meet at 5 and 10 and are 5, 5 and 6 wide.
                const int x0 = r.left() + r.width() * i / n, x1 = r.left() + r.width() * (i + 1) / n;
                g.fillRect(QRect(x0, r.top(), x1 - x0, r.height()), c);
            } else {
                const int y0 = r.top() + r.height() * i / n, y1 = r.top() + r.height() * (i + 1) / n;
                g.fillRect(QRect(r.left(), y0, r.width(), y1 - y0), c);
            }
            ++i;
        }
    };
    const QColor red(206, 17, 38), white(Qt::white), blue(0, 57, 166), green(0, 122, 61), yellow(255, 206, 0);
    switch (index) {
    case 0:  // Arabic
        bands({green, green, green}, false);
        g.fillRect(QRect(3, 7, 10, 1), white);
        break;
    case 1:  // Chinese
        bands({red}, false);
        g.fillRect(QRect(2, 4, 3, 3), yellow);
        break;
    case 2: bands({Qt::black, red, yellow}, false); break;  // Deutsch
    case 3: bands({QColor(174, 28, 40), white, QColor(33, 70, 139)}, false); break;  // Dutch
    case 4:  // English
        bands({QColor(1, 33, 105)}, false);
        g.setPen(QPen(white, 3));
        g.drawLine(r.topLeft(), r.bottomRight());
        g.drawLine(r.topRight(), r.bottomLeft());
        // The white bars must come before the red ones, which leave a white pixel on both sides:
        // columns 6 to 9 against 7 and 8, rows 6 to 8 against 7.
        g.fillRect(QRect(6, r.top(), 4, r.height()), white);
        g.fillRect(QRect(0, 6, 16, 3), white);
        g.fillRect(QRect(7, r.top(), 2, r.height()), red);
        g.fillRect(QRect(0, 7, 16, 1), red);
        break;
    case 5: bands({blue, white, red}, true); break;                    // French
    case 6: bands({green, white, red}, true); break;                   // Italian
    case 7:  // Japanese
        bands({white}, false);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(188, 0, 45));
        g.drawEllipse(QRectF(5, 4.5, 6, 6));
        break;
    case 8: bands({white, red}, false); break;                         // Polish
    case 9: bands({white, blue, red}, false); break;                   // Russian
    // Yellow is given twice to widen the middle: the 11 rows split into 2, 3, 3 and 3, that is 2
    // red, 6 yellow and 3 red.
    case 10: bands({QColor(170, 21, 27), yellow, yellow, QColor(170, 21, 27)}, false); break;  // Spanish
    case 11: bands({QColor(0, 87, 183), yellow}, false); break;        // Ukrainian
    // An unknown index gives an empty picture with just the outline.
    default: break;
    }
    g.setPen(QColor(0, 0, 0, 80));
    // The Japanese case leaves a red brush and antialiasing behind; without these resets the
    // outline would be filled and blurred.
    g.setBrush(Qt::NoBrush);
    g.setRenderHint(QPainter::Antialiasing, false);
    // drawRect with a one pixel pen reaches one pixel beyond the rectangle's width and height,
    // hence the smaller rectangle.
    g.drawRect(r.adjusted(0, 0, -1, -1));
    return p;
}

// Drawn by the style in force at the time of the call; the stored pictures do not follow a later
// change of style.
QPixmap CheckBoxPicture(bool checked, bool enabled)
{
    QPixmap p = Transparent(13, 13);
    QPainter painter(&p);
    QStyleOptionButton option;
    option.rect = QRect(0, 0, 13, 13);
    option.state = (checked ? QStyle::State_On : QStyle::State_Off) | (enabled ? QStyle::State_Enabled : QStyle::State_None);
    QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
    return p;
}

// The tip lies in the middle of one edge and the base fills the opposite one: arLeft in 5 by 11
// has its tip at (0, 5.5).
QPixmap ArrowPicture(int w, int h, TArrow arrow)
{
    QPixmap p = Transparent(w, h);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    QPolygonF triangle;
    switch (arrow) {
    case arLeft: triangle << QPointF(w, 0) << QPointF(0, h / 2.0) << QPointF(w, h); break;
    case arRight: triangle << QPointF(0, 0) << QPointF(w, h / 2.0) << QPointF(0, h); break;
    case arUp: triangle << QPointF(0, h) << QPointF(w / 2.0, 0) << QPointF(w, h); break;
    case arDown: triangle << QPointF(0, 0) << QPointF(w / 2.0, h) << QPointF(w, 0); break;
    }
    painter.drawPolygon(triangle);
    return p;
}

std::string ExtensionOf(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/readme" has no extension. Otherwise
    // the last dot counts and is kept, so "x.tar.gz" gives ".gz" and ".profile" is an extension as
    // a whole.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return LowerCaseAscii(name.substr(dot));
}
}  // namespace

int TImageList::Add(const QPixmap& picture)
{
    QPixmap fitted = Transparent(Width_, Height_);
    // A null picture still takes a place, as a transparent square; parallel lists would drift
    // apart if it were skipped.
    if (!picture.isNull()) {
        QPainter painter(&fitted);
        const QPixmap source = picture.width() > Width_ || picture.height() > Height_
                                   ? picture.scaled(Width_, Height_, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                   : picture;
        // A 16 pixel picture in the 20 pixel list starts at 2.
        painter.drawPixmap((Width_ - source.width()) / 2, (Height_ - source.height()) / 2, source);
    }
    Images_.push_back(fitted);
    return Count() - 1;
}

// An index out of range, such as the -1 of an icon not yet created, gives a null pixmap. The
// reference points into the vector, so don't keep it across Add, Assign or Clear.
const QPixmap& TImageList::Get(int index) const
{
    if (index < 0 || index >= Count()) return Empty_;
    return Images_[static_cast<size_t>(index)];
}

void TImageList::Draw(QPainter& painter, int x, int y, int index) const
{
    if (index < 0 || index >= Count()) return;
    painter.drawPixmap(x, y, Images_[static_cast<size_t>(index)]);
}

TfrGeneral::TfrGeneral()
{
    // The nesting of the loops fixes the order that DrawCheckBoxImage computes: enabled pair
    // first, checked before unchecked.
    for (bool enabled : {true, false})
        for (bool checked : {true, false}) ilCheckBoxes.Add(CheckBoxPicture(checked, enabled));
    for (int i = 0; i < 12; ++i) ilLanguage.Add(Flag(i));
    ilMenuVertArrows.Add(ArrowPicture(5, 11, arLeft));
    ilMenuVertArrows.Add(ArrowPicture(5, 11, arRight));
    ilMenuHorArrows.Add(ArrowPicture(11, 5, arUp));
    ilMenuHorArrows.Add(ArrowPicture(11, 5, arDown));
}

void TfrGeneral::DrawCheckBoxImage(QPainter& painter, int x, int y, bool checked, bool enabled) const
{
    // Disabled and unchecked, for example, is 1 + 2 = 3.
    ilCheckBoxes.Draw(painter, x, y, (checked ? 0 : 1) + (enabled ? 0 : 2));
}

void TfrGeneral::GetArrow(QAbstractButton* button, TArrow arrow) const
{
    if (!button) return;
    // The constructor adds left before right and up before down, so the first of each pair is
    // index 0.
    const TImageList& list = arrow == arLeft || arrow == arRight ? ilMenuVertArrows : ilMenuHorArrows;
    const int index = arrow == arLeft || arrow == arUp ? 0 : 1;
    button->setIcon(list.GetIcon(index));
    button->setIconSize(QSize(list.Width(), list.Height()));
}

// Adds one picture to each of the four lists, which is what keeps an index valid in all of them.
// The deleted cross takes precedence over a given overlay. Callers make sure that frGeneral
// exists.
int TSystemIcons::AddToLists(const QIcon& icon, bool deleted, const QIcon* overlay)
{
    const QIcon* over = deleted ? &DeletedOverlay : overlay;
    const auto picture = [&](int size) {
        QPixmap base = IconPicture(icon, size);
        return over ? Overlaid(base, IconPicture(*over, size)) : base;
    };
    const QPixmap p16 = picture(16);
    frGeneral->ilFiles16.Add(p16);
    frGeneral->ilFiles20.Add(p16);  // centred
    frGeneral->ilFiles32.Add(picture(32));
    frGeneral->ilFiles48.Add(picture(48));
    return frGeneral->ilFiles16.Count() - 1;
}

int TSystemIcons::SharedIndex(const QString& key, const QIcon& icon, bool deleted)
{
    // Separate maps let the normal and the deleted look of an icon use the same key.
    auto& map = deleted ? FIndexConformitiesDeleted : FIndexConformitiesNormal;
    if (const auto it = map.find(key); it != map.end()) return it->second;
    const int index = AddToLists(icon, deleted);
    map.emplace(key, index);
    // The entry is stored before messages are handled, so a request for the same key made from
    // there finds it and adds no second picture.
    ProcessMessages();
    return index;
}

void TSystemIcons::CreateSystemImageList()
{
    if (!frGeneral) return;
    // Without a desktop (offscreen, bare sessions) no theme is chosen: take
    // the common one when it is installed.
    if (!QIcon::hasThemeIcon(QStringLiteral("folder"))) {
        // The first theme folder that exists wins.
        for (const char* theme : {"Adwaita", "hicolor"}) {
            if (QFileInfo(QStringLiteral("/usr/share/icons/") + QLatin1String(theme)).isDir()) {
                QIcon::setThemeName(QLatin1String(theme));
                break;
            }
        }
    }
    // Must come before the first icon with the deleted look, because AddToLists draws this overlay
    // on it.
    DeletedOverlay = MakeDeletedOverlay();
    Up = AddToLists(ThemeOr("go-up", QStyle::SP_FileDialogToParent), false);
    Deleted = AddToLists(DeletedOverlay, false);
    // The caches start anew, but the picture lists are not emptied: new icons are appended and
    // indexes given out earlier keep their pictures.
    FExtConformities.clear();
    FIndexConformitiesNormal.clear();
    FIndexConformitiesDeleted.clear();

    const QFileIconProvider provider;
    const QIcon file = provider.icon(QAbstractFileIconProvider::File);
    const QIcon folder = provider.icon(QAbstractFileIconProvider::Folder);
    const QIcon drive = provider.icon(QAbstractFileIconProvider::Drive);
    const QIcon removable = ThemeOr("drive-removable-media", QStyle::SP_DriveFDIcon);
    const QIcon search = ThemeOr("system-search", QStyle::SP_FileDialogContentsView);
    Desktop = SharedIndex(QStringLiteral("std:desktop"), provider.icon(QAbstractFileIconProvider::Desktop), false);
    MyComputer = SharedIndex(QStringLiteral("std:computer"), provider.icon(QAbstractFileIconProvider::Computer), false);
    RecycleBin = SharedIndex(QStringLiteral("std:trash"), provider.icon(QAbstractFileIconProvider::Trashcan), false);
    Search = SharedIndex(QStringLiteral("std:search"), search, false);
    FileNormal = SharedIndex(QStringLiteral("std:file"), file, false);
    FileDeleted = SharedIndex(QStringLiteral("std:file"), file, true);
    FolderNormal = SharedIndex(QStringLiteral("std:folder"), folder, false);
    FolderDeleted = SharedIndex(QStringLiteral("std:folder"), folder, true);
    DiskNormal = SharedIndex(QStringLiteral("std:drive"), drive, false);
    DiskDeleted = SharedIndex(QStringLiteral("std:drive"), drive, true);
    DiskRemovable = SharedIndex(QStringLiteral("std:removable"), removable, false);
    DiskRemovableDeleted = SharedIndex(QStringLiteral("std:removable"), removable, true);
    DiskMounted = DiskNormal;
    // Goes past SharedIndex, whose keys know nothing of an extra overlay.
    DeepAnalyse = AddToLists(folder, false, &search);
    // A snapshot: icons found later reach ilFolders20 through UpdateFolderList.
    frGeneral->ilFolders20.Assign(frGeneral->ilFiles20);
    ProcessMessages();
}

// A linear search over extensions and paths alike; -1 means the key has not been looked up with
// this look.
int TSystemIcons::CachedLookup(const std::string& key, bool deleted) const
{
    for (const TExtConformity& c : FExtConformities)
        if (c.Deleted == deleted && c.FileExt == key) return c.IconIndex;
    return -1;
}

int TSystemIcons::GetFileIcon(const std::string& name, bool deleted)
{
    const int fallback = deleted ? FileDeleted : FileNormal;
    if (!frGeneral) return fallback;
    const std::string ext = ExtensionOf(name);
    if (ext.empty()) return fallback;
    if (const int hit = CachedLookup(ext, deleted); hit >= 0) return hit;
    static const QMimeDatabase mimes;
    // A made-up name such as "a.gz" is matched by extension alone, so the file need not exist or
    // be readable.
    const QMimeType mime = mimes.mimeTypeForFile(QStringLiteral("a") + QString::fromStdString(ext),
                                                 QMimeDatabase::MatchExtension);
    int index = fallback;
    // The default type stands for unknown data and keeps the plain file icon.
    if (mime.isValid() && !mime.isDefault()) {
        QIcon icon;
        if (QIcon::hasThemeIcon(mime.iconName())) {
            icon = QIcon::fromTheme(mime.iconName());
        } else if (QIcon::hasThemeIcon(mime.genericIconName())) {
            icon = QIcon::fromTheme(mime.genericIconName());
        }
        if (!icon.isNull()) index = SharedIndex(IconKey(icon), icon, deleted);
    }
    // The fallback is still -1 before CreateSystemImageList has set it; such a result is not
    // cached, so a later call can do better.
    if (index < 0) return fallback;
    // The fallback is remembered too, which spares unknown extensions a repeated type lookup.
    FExtConformities.push_back({index, ext, deleted});
    return index;
}

int TSystemIcons::PathIcon(const std::string& key, const QFileInfo& info, bool deleted, int fallback)
{
    if (const int hit = CachedLookup(key, deleted); hit >= 0) return hit;
    const QFileIconProvider provider;
    const QIcon icon = provider.icon(info);
    // Not cached, so the provider is asked again next time.
    if (icon.isNull()) return fallback;
    const int index = SharedIndex(IconKey(icon), icon, deleted);
    if (index < 0) return fallback;
    FExtConformities.push_back({index, key, deleted});
    return index;
}

int TSystemIcons::GetFileIconByFullPath(const std::string& path, bool deleted)
{
    const int fallback = deleted ? FileDeleted : FileNormal;
    if (!frGeneral || path.empty()) return fallback;
    return PathIcon(LowerCaseAscii(path), QFileInfo(QString::fromStdString(path)), deleted, fallback);
}

int TSystemIcons::GetFolderIconByFullPath(const std::string& path, bool deleted)
{
    const int fallback = deleted ? FolderDeleted : FolderNormal;
    if (!frGeneral || path.empty()) return fallback;
    const QFileInfo info(QString::fromStdString(path));
    // Checked before the cache: a folder that has vanished gets the fixed icon, and one that
    // appears later is looked up then.
    if (!info.isDir()) return fallback;
    return PathIcon(LowerCaseAscii(path), info, deleted, fallback);
}

void TSystemIcons::UpdateFolderList()
{
    // AddToLists just appends to ilFiles20, so equal counts mean there is nothing new to copy.
    if (frGeneral && frGeneral->ilFolders20.Count() != frGeneral->ilFiles20.Count())
        frGeneral->ilFolders20.Assign(frGeneral->ilFiles20);
}

void CreateSharedImageLists()
{
    // The lists must exist first, as CreateSystemImageList returns at once without them. A second
    // call changes nothing.
    if (!frGeneral) frGeneral = new TfrGeneral();
    if (!SystemIcons) {
        // The pointer is set before the filling, which handles messages on the way; code run from
        // there may still meet indexes of -1, which the lists accept.
        SystemIcons = new TSystemIcons();
        SystemIcons->CreateSystemImageList();
    }
}

// Call while the QApplication still exists, since the lists hold pixmaps. The null pointers let
// CreateSharedImageLists build everything again.
void FreeSharedImageLists()
{
    delete SystemIcons;
    SystemIcons = nullptr;
    delete frGeneral;
    frGeneral = nullptr;
}
