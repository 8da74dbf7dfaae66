/*
 * Shows catalog entries in a pane, either a folder's files or search hits, or the drives in their
 * groups, as a table or as a list, icons or tiles. One model holds the file numbers and feeds both
 * a tree view and a list view, and it fetches texts and icons from the global Files and Drives
 * when a view asks. The frame collects and sorts the numbers, hands them to the model, and
 * afterwards restores selection, expanded groups and thumbnails. Sort order, view style and column
 * widths are stored separately for drives and for files, so the view category has to be set before
 * a style is applied. Model resets and layout changes drive cell fitting and hint caching through
 * signals.
 */
#include "exe/filelist/uFileList.h"
#include "exe/filelist/uFileDrag.h"

#include <QApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QPixmapCache>
#include <QDropEvent>
#include <filesystem>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <functional>
#include <QMimeData>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_map>
#include <array>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/base/e_uParentClusters.h"
#include "exe/filelist/uItemHint.h"
#include "exe/mainwindow/uViewStyles.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/gui/uSystemIcons.h"
#include "exe/filelist/uTileView.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageHook.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uSettings.h"

namespace {

// A drive inside a group carries the group's position plus one, so 0 is free for the group rows.
// Flat rows also carry 0, which is why the id may be compared with this only while grouped_ is
// set.
constexpr quintptr GroupRow = 0;  // internal id of top-level rows in the grouped view
// AddFilesToList shows the wait cursor from 513 rows on; 512 rows still go without it.
constexpr int BusyCursorEntries = 512;

// The list view's cells, all of one size in a long list: wide enough for the widest name.
class TListCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // With uniform item sizes the list view takes one cell's size for the rest, so the width has
    // to come from the widest name and not from the cell that happens to be asked. The height
    // stays the cell's own.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QSize own = QStyledItemDelegate::sizeHint(option, index);
        // For the widest row itself the second measurement would give the same size, so it is
        // spared. A persistent index turns invalid when its row goes, which brings the cells back
        // to their own width.
        if (!Widest.isValid() || Widest == index) return own;
        return own.expandedTo(QSize(QStyledItemDelegate::sizeHint(option, Widest).width(), 0));
    }
    // The row whose name is the widest; none outside the list view.
    QPersistentModelIndex Widest;
};

// The ids are those of Drives.GetViewGroup. An id outside 1 to 7 falls into the default caption,
// so a group row has a caption whatever its id.
QString GroupCaption(int32_t group)
{
    switch (group) {
    case 1: return QString::fromStdString(Lang_e_Raid[1]);
    case 2: return QString::fromStdString(Lang_e_Raid[0]);
    case 3: return QString::fromStdString(Lang_e_General[10]);
    case 4: return QString::fromStdString(Lang_e_Drives[0]);
    case 5: return QString::fromStdString(Lang_e_Drives[4]);
    case 6: return QString::fromStdString(Lang_e_Drives[2]);
    case 7: return QString::fromStdString(Lang_e_Drives[1]);
    default: return QString::fromStdString(Lang_e_Drives[3]);
    }
}

// Puts three sizes into one icon, so that Qt can pick the fitting one when the view's icon size
// changes with the style.
QIcon FileIcon(int32_t index)
{
    // The bound comes from ilFiles20 alone, so the three lists must hold the same icons at the
    // same positions. An index outside it gives a null icon.
    if (!frGeneral || index < 0 || index >= frGeneral->ilFiles20.Count()) return {};
    QIcon icon;
    icon.addPixmap(frGeneral->ilFiles20.Get(index));
    icon.addPixmap(frGeneral->ilFiles32.Get(index));
    icon.addPixmap(frGeneral->ilFiles48.Get(index));
    return icon;
}

// The stored thumbnail of a file, decoded once and kept in the pixmap cache:
// its picture, else its text (a document's first words) drawn as a picture.
QIcon ThumbnailIcon(int64_t fileNumber)
{
    // t points into this local object, so file has to live until the picture is made.
    const TFile file = Files.Get(fileNumber);
    const TThumbnail& t = file.FileInfo.Thumbnail;
    const bool text = t.Image.empty();
    if (text && t.Text.empty()) return {};
    const QByteArrayView bytes = text ? QByteArrayView(t.Text.data(), qsizetype(t.Text.size()))
                                      : QByteArrayView(t.Image.data(), qsizetype(t.Image.size()));
    // The hash of the content is part of the key: a thumbnail that changes, or another file that
    // takes over this number, is looked up under a new key and does not get the old picture. The
    // letter keeps text and picture entries apart.
    const QString key = QStringLiteral("thumb:%1:%2:%3").arg(fileNumber).arg(QLatin1Char(text ? 't' : 'p')).arg(qHash(bytes));
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        if (text) picture = TextThumbnailPicture(t.Text);
        else if (!picture.loadFromData(t.Image.data(), static_cast<uint>(t.Image.size()), "JPEG")) return {};
        // A picture that fails to decode returns before this point, so the failure is not cached
        // and the next request tries again.
        QPixmapCache::insert(key, picture);
    }
    return QIcon(picture);
}

// Gives -1 for a number the catalog does not have, so BuildGroups and Sort can pass the result on
// without checking the number first.
int32_t RootDrive(int64_t fileNumber)
{
    return Files.IsWrongNumber(fileNumber) ? -1 : Files.DriveNumber(fileNumber);
}

}  // namespace

// Draws into a square of ThumbnailTextBox pixels with a margin of 6 on each side, hence the 12
// taken off width and height. Long text wraps at words, and what does not fit the rectangle is
// clipped.
QPixmap TextThumbnailPicture(const std::string& text)
{
    QPixmap picture(ThumbnailTextBox, ThumbnailTextBox);
    picture.fill(GetWindowShadeLight());
    QPainter painter(&picture);
    QFont font = painter.font();
    font.setPointSizeF(7.5);
    painter.setFont(font);
    painter.setPen(GetFadedTextColor());
    painter.drawText(QRect(6, 6, ThumbnailTextBox - 12, ThumbnailTextBox - 12),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(text));
    return picture;
}

// ---- Model ----

TFileListModel::TFileListModel(QObject* parent) : QAbstractItemModel(parent) {}

// Drive lists have one column less than file lists. The parent is ignored, so a group row and the
// drives under it have the same number of columns.
int TFileListModel::columnCount(const QModelIndex&) const { return driveContent_ ? 5 : 6; }

// Serves two shapes: a flat list, where parents are refused, and a tree of groups with their
// drives. Whether headers are mixed into the flat list matters only for the row count.
QModelIndex TFileListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= columnCount()) return {};
    if (!grouped_) {
        if (parent.isValid() || row >= rowCount()) return {};
        return createIndex(row, column, quintptr(0));
    }
    if (!parent.isValid()) return row < static_cast<int>(groups_.size()) ? createIndex(row, column, GroupRow) : QModelIndex();
    // A nonzero id marks a drive, and drives have no children.
    if (parent.internalId() != GroupRow) return {};
    const auto& rows = groups_[static_cast<size_t>(parent.row())].Rows;
    if (row >= static_cast<int>(rows.size())) return {};
    // The id is how parent() finds the way back: a drive under the third group, position 2,
    // carries id 3, and parent() turns that into row 2 again.
    return createIndex(row, column, quintptr(parent.row() + 1));
}

// Undoes the numbering of index(). Group rows and flat rows have no parent, and the parent is
// given in column 0, the column that holds the children.
QModelIndex TFileListModel::parent(const QModelIndex& child) const
{
    if (!grouped_ || !child.isValid() || child.internalId() == GroupRow) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, GroupRow);
}

int TFileListModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention children hang on column 0 only; without this the groups would show their
    // drives again under each further column.
    if (parent.column() > 0) return 0;
    // headed_ has one more entry per group than items_, so while headers are on, a row number must
    // not be used as a position in items_.
    if (!grouped_) return parent.isValid() ? 0 : static_cast<int>(headers_ ? headed_.size() : items_.size());
    if (!parent.isValid()) return static_cast<int>(groups_.size());
    if (parent.internalId() != GroupRow) return 0;
    return static_cast<int>(groups_[static_cast<size_t>(parent.row())].Rows.size());
}

// Turns a row of any shape into its file number. -1 stands for everything that is no entry: an
// invalid index, a group row, a header or a row past the end, so callers need just one test.
int64_t TFileListModel::FileNumber(const QModelIndex& index) const
{
    if (!index.isValid()) return -1;
    // headed_ stores headers as -1, -2, -3 and so on. The lower bound folds them into -1, so a
    // header stored as -3 looks like any other row without a file.
    if (headers_) return index.row() < static_cast<int>(headed_.size()) ? std::max<int64_t>(headed_[size_t(index.row())], -1) : -1;
    if (!grouped_) return index.row() < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(index.row())] : -1;
    if (index.internalId() == GroupRow) return -1;
    const auto& rows = groups_[static_cast<size_t>(index.internalId() - 1)].Rows;
    return index.row() < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(index.row())] : -1;
}

// Gives the position in groups_ of a group row or a header, and -1 for entries.
int TFileListModel::GroupOfRow(const QModelIndex& index) const
{
    if (!index.isValid()) return -1;
    if (grouped_) return index.internalId() == GroupRow ? index.row() : -1;
    if (!headers_ || index.row() >= static_cast<int>(headed_.size())) return -1;
    const int64_t v = headed_[size_t(index.row())];
    // Reverses the coding of BuildGroups: a stored -1 is group 0 and -3 is group 2.
    return v < 0 ? static_cast<int>(-1 - v) : -1;
}

// Searches from the front, so the cost grows with the list; MovePersistentIndexes goes round it
// for big selections. The result is in column 0.
QModelIndex TFileListModel::IndexOfFile(int64_t fileNumber) const
{
    // Negative numbers must stop here, because headed_ holds negative values for its headers and a
    // search for -1 would find the first header.
    if (fileNumber < 0) return {};
    if (headers_) {
        const auto at = std::find(headed_.begin(), headed_.end(), fileNumber);
        return at == headed_.end() ? QModelIndex() : index(static_cast<int>(at - headed_.begin()), 0);
    }
    if (!grouped_) {
        const auto at = std::find(items_.begin(), items_.end(), fileNumber);
        return at == items_.end() ? QModelIndex() : index(static_cast<int>(at - items_.begin()), 0);
    }
    for (size_t g = 0; g < groups_.size(); ++g) {
        const auto& rows = groups_[g].Rows;
        const auto at = std::find(rows.begin(), rows.end(), fileNumber);
        if (at != rows.end()) return index(static_cast<int>(at - rows.begin()), 0, index(static_cast<int>(g), 0));
    }
    return {};
}

// Makes the text straight from the catalog at each call, so nothing needs updating here when an
// entry changes, as long as the views are told. The incremental search and the dumps read the same
// texts.
QString TFileListModel::CellText(int64_t n, int column) const
{
    if (Files.IsWrongNumber(n)) return {};
    // These two kinds of entry show their name and leave the other columns blank.
    const bool special = Files.IsDeepAnalyse(n) || Files.IsLostAndFound(n);
    // A drive list can also hold a deep analysis entry, which is no root directory. It passes this
    // block and is handled as a special entry below.
    if (driveContent_ && Files.IsRootDir(n)) {
        const int32_t d = Files.DriveNumber(n);
        if (Drives.IsWrongNumber(d)) return {};
        TDriveInfo& drive = Drives.List[d];
        switch (column) {
        case 0: return QString::fromStdString(drive.Caption);
        case 1: return QString::fromStdString(TDrives::GetDriveTypeCaption(drive));
        case 2: {
            // A size of zero or less is shown as an empty cell.
            const int64_t size = Drives.GetSize(d, false);
            return size > 0 ? QString::fromStdString(FormatDriveSize(size)) : QString();
        }
        case 3:
            // Only volumes show free space, and a negative value leaves the cell empty while 0 is
            // still shown.
            return Drives.IsVolume(d) && drive.aFreeSize >= 0 ? QString::fromStdString(FormatDriveSize(drive.aFreeSize))
                                                              : QString();
        case 4: return QString::fromStdString(TDrives::GetSystemNameBySystem(drive, false));
        default: return {};
        }
    }
    const std::string_view name = Files.Name(n);
    switch (column) {
    // The name is a view with a length, so the length is passed on and no terminating zero is
    // relied on.
    case 0: return QString::fromUtf8(name.data(), static_cast<int>(name.size())) + (special ? QStringLiteral("    ") : QString());
    case 1:
        if (special) return {};
        if (Files.IsFolder(n)) return QString::fromStdString(Lang_e_General[6]);
        return QString::fromStdString(Files.GetType(std::string(name)));
    case 2: return special ? QString() : QString::fromStdString(Files.GetSizeInKB(n));
    case 3:
        // In a drive list the columns from 3 on carry drive values under other headings, so an
        // entry that is no drive leaves them blank.
        if (special || driveContent_) return {};
        return QString::fromStdString(Files.StatusText(n, allFilesDeleted_));
    case 4:
    case 5: {
        if (special || driveContent_) return {};
        const TTimeStamp t = Files.TimeStamp(n);
        return QString::fromStdString(FormatFileDate("ddddd t", column == 4 ? t.dtModified : t.dtCreated));
    }
    default: return {};
    }
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    // Group rows and headers are answered completely in here. Beyond this block index belongs to
    // an entry, and FileNumber can be looked up in the catalog.
    if (const int group = GroupOfRow(index); group >= 0) {
        if (role == GroupHeaderRole) return true;
        if (role == Qt::DisplayRole && index.column() == 0) {
            // The position fits groups_ in the tree and in the headed list alike, since
            // BuildGroups fills headed_ from groups_ in the same run. A group of three drives
            // reads as its caption followed by (3).
            const TGroup& g = groups_[static_cast<size_t>(group)];
            return QStringLiteral("%1 (%2)").arg(GroupCaption(g.Id)).arg(g.Rows.size());
        }
        if (role == Qt::FontRole) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        if (role == Qt::ForegroundRole) return BgrColor(ColorHeaderText);
        return {};
    }
    const int64_t n = FileNumber(index);
    if (Files.IsWrongNumber(n)) return {};
    switch (role) {
    case Qt::DisplayRole:
        return CellText(n, index.column());
    case Qt::DecorationRole:
        if (index.column() != 0) return {};
        // The drive number is tested before it is used as a position in Drives.List. A root
        // without a valid drive goes on to the ordinary file icon.
        if (driveContent_ && Files.IsRootDir(n) && !Drives.IsWrongNumber(Files.DriveNumber(n)))
            return FileIcon(Drives.List[Files.DriveNumber(n)].DriveIcon);
        if (showThumbnails_ && !driveContent_) {
            // Files without a stored thumbnail, or with one that cannot be decoded, fall through
            // to their type icon. A thumbnail finished later shows up when the frame emits
            // dataChanged for this role.
            const QIcon thumbnail = ThumbnailIcon(n);
            if (!thumbnail.isNull()) return thumbnail;
        }
        return FileIcon(Files.Get(n).FileInfo.IconIndex);
    case Qt::TextAlignmentRole:
        // Column 2 is a size in both kinds of list; column 3 is one only among drives.
        if (index.column() == 2 || (driveContent_ && index.column() == 3))
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::FontRole:
        if (Files.IsDeepAnalyse(n) || Files.IsLostAndFound(n)) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ForegroundRole: {
        // The side columns keep the secondary colour whatever the file's attributes are, so the
        // colours below mark the name alone.
        if (index.column() > 0) return BgrColor(ColorSecondaryText);
        if (!SettingMainEncryptedInColor) return {};
        const TFile f = Files.Get(n);
        // Compression is tested first, so a file with both attributes gets the colour of
        // compressed ones.
        if (f.FileInfo.Atributes.blnCompressed) return BgrColor(0x00FF0000);
        if (f.FileInfo.Atributes.blnEncrypted) return BgrColor(0x000D9213);
        return {};
    }
    case Qt::UserRole:
        return QVariant::fromValue<qlonglong>(n);
    default:
        return {};
    }
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (driveContent_) {
        switch (section) {
        case 0: return QString::fromStdString(Lang_e_Files[11]);
        case 1: return QString::fromStdString(Lang_e_Files[12]);
        case 2: return QString::fromStdString(Lang_e_Files[13]);
        case 3: return QString::fromStdString(Lang_e_Drives[28]);
        case 4: return QString::fromStdString(Lang_e_Drives[29]);
        default: return {};
        }
    }
    // The six file headings stand one after another from entry 11 to 16. The drive list shares the
    // first three of them.
    if (section >= 0 && section < 6) return QString::fromStdString(Lang_e_Files[11 + section]);
    return {};
}

// Group rows of the tree are enabled but cannot be selected or dragged, so a selection holds
// entries only.
Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    if (grouped_ && index.internalId() == GroupRow) return Qt::ItemIsEnabled;
    if (GroupOfRow(index) >= 0) return Qt::NoItemFlags;  // a header is no item: keys and clicks pass it by
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TFileListModel::mimeTypes() const { return {CatalogFilesMimeType()}; }

// A selected row can bring one index for each column, so only column 0 is read and a file is not
// put in twice. Rows without a file are left out. The caller owns the returned object.
QMimeData* TFileListModel::mimeData(const QModelIndexList& indexes) const
{
    std::vector<int64_t> numbers;
    for (const QModelIndex& i : indexes) {
        if (i.column() != 0) continue;
        const int64_t n = FileNumber(i);
        if (n >= 0) numbers.push_back(n);
    }
    return MakeCatalogFilesMime(numbers);
}

// Replaces the content with a flat file list in the order given; sorting is up to the caller. The
// reset drops the selection and persistent indexes, and its signal makes the frame measure the
// list cells again and forget the cached hint.
void TFileListModel::SetFiles(std::vector<int64_t> items, bool allFilesDeleted)
{
    beginResetModel();
    items_ = std::move(items);
    items_.shrink_to_fit();
    groups_.clear();
    headed_.clear();
    driveContent_ = false;
    grouped_ = false;
    headers_ = false;
    allFilesDeleted_ = allFilesDeleted;
    endResetModel();
}

// Works only for a flat list, where the new row's number is the size of items_. In the grouped
// shapes the end of items_ is not the end of the rows, so the call does nothing there.
void TFileListModel::AppendFile(int64_t fileNumber)
{
    if (grouped_ || headers_) return;
    const int row = static_cast<int>(items_.size());
    beginInsertRows({}, row, row);
    items_.push_back(fileNumber);
    endInsertRows();
}

// Sorts items_ into groups, keeping their order within each group, and then puts the groups in
// their fixed order. It changes what rows mean, so it has to run between the begin and end of a
// reset or between the two layout signals.
void TFileListModel::BuildGroups()
{
    groups_.clear();
    for (int64_t n : items_) {
        const int32_t group = Drives.GetViewGroup(RootDrive(n));
        auto at = std::find_if(groups_.begin(), groups_.end(), [&](const TGroup& g) { return g.Id == group; });
        if (at == groups_.end()) {
            groups_.push_back({group, {}});
            // push_back may move the vector's storage, so the iterator is taken anew.
            at = groups_.end() - 1;
        }
        at->Rows.push_back(n);
    }
    std::stable_sort(groups_.begin(), groups_.end(), [](const TGroup& a, const TGroup& b) {
        return DriveListGroupRank(a.Id) < DriveListGroupRank(b.Id);
    });
    // headed_ is built for drive lists even while headers are off, so that SetGroupHeaders can
    // switch without building anything. Two groups with files 7, 9 and 4 give -1, 7, 9, -2, 4.
    headed_.clear();
    if (!driveContent_) return;
    for (size_t g = 0; g < groups_.size(); ++g) {
        headed_.push_back(-1 - static_cast<int64_t>(g));
        headed_.insert(headed_.end(), groups_[g].Rows.begin(), groups_[g].Rows.end());
    }
}

// Takes the root entries as given; AddDrivesToList and AddSubDrivesToList sort afterwards through
// AlphaSort. The tree and the flat list with headers exclude each other, and the tree wins when
// both are asked for.
void TFileListModel::SetDrives(std::vector<int64_t> roots, bool grouped, bool headers)
{
    beginResetModel();
    items_ = std::move(roots);
    driveContent_ = true;
    grouped_ = grouped;
    headers_ = headers && !grouped;
    allFilesDeleted_ = false;
    BuildGroups();
    endResetModel();
}

// Switches the shape without touching the data, since groups_ is already there. File lists are
// left alone, and a call that changes nothing returns before the reset, which would cost the views
// their selection.
void TFileListModel::SetGrouped(bool grouped)
{
    if (!driveContent_ || (grouped == grouped_ && !(grouped && headers_))) return;
    beginResetModel();
    grouped_ = grouped;
    if (grouped) headers_ = false;
    endResetModel();
}

// The counterpart of SetGrouped for the flat list with headers; turning headers on turns the tree
// off. A file list cannot have headers, so there the request counts as false.
void TFileListModel::SetGroupHeaders(bool headers)
{
    headers = headers && driveContent_;
    if (headers == headers_ && !(headers && grouped_)) return;
    beginResetModel();
    headers_ = headers;
    if (headers) grouped_ = false;
    endResetModel();
}

// driveContent_ keeps its value, so the columns and headings stay those of the last content until
// SetFiles or SetDrives sets another.
void TFileListModel::Clear()
{
    beginResetModel();
    items_.clear();
    items_.shrink_to_fit();
    groups_.clear();
    headed_.clear();
    grouped_ = false;
    headers_ = false;
    allFilesDeleted_ = false;
    endResetModel();
}

// Leads selection, current item and the views' other persistent indexes to the new rows.
// numbers[k] must belong to before[k] and be read before the rows change, as the old index would
// afterwards name another entry. Group rows and headers have -1 and lose their index, so the frame
// has to expand the groups again after a sort or renumbering.
void TFileListModel::MovePersistentIndexes(const QModelIndexList& before, const std::vector<int64_t>& numbers)
{
    // A big selection is looked up through one map of the rows, not a search per row.
    std::unordered_map<int64_t, int> rows;
    // Up to 16 indexes are searched one by one; from 17 on, one pass over items_ builds the map.
    // The map holds flat row numbers, so it would be wrong for the tree and the headed list.
    if (!grouped_ && !headers_ && before.size() > 16) {
        rows.reserve(items_.size());
        for (size_t r = 0; r < items_.size(); ++r) rows.emplace(items_[r], static_cast<int>(r));
    }
    for (qsizetype k = 0; k < before.size(); ++k) {
        const int64_t n = numbers[static_cast<size_t>(k)];
        QModelIndex now;
        if (n >= 0 && !rows.empty()) {
            const auto at = rows.find(n);
            if (at != rows.end()) now = index(at->second, 0);
        } else if (n >= 0) {
            now = IndexOfFile(n);
        }
        // The new index is found in column 0 and moved back to the old column, so a row selected
        // across its columns stays selected across them. An entry that is gone gets an invalid
        // index, which removes it from the selection.
        changePersistentIndex(before[k], now.isValid() ? now.siblingAtColumn(before[k].column()) : QModelIndex());
    }
}

// Follows a catalog that drops entries and moves the numbers of others. A layout change is used
// and no reset, so the surviving rows keep their selection.
void TFileListModel::Renumber(const TFileRenumbering& renumbering)
{
    if (renumbering.Empty() || items_.empty()) return;
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<int64_t> numbers;
    numbers.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& i : before) {
        const int64_t n = FileNumber(i);
        // FileNumber still reads the old rows here, so this has to come before items_ is swapped.
        // Map gives a negative number for an entry that was dropped.
        numbers.push_back(n >= 0 ? renumbering.Map(n) : -1);
    }
    std::vector<int64_t> kept;
    kept.reserve(items_.size());
    for (int64_t n : items_)
        if (const int64_t now = renumbering.Map(n); now >= 0) kept.push_back(now);
    items_.swap(kept);
    BuildGroups();
    MovePersistentIndexes(before, numbers);
    emit layoutChanged();
}

// Sorts items_ first and then brings the persistent indexes along by file number, in the same
// order of steps as Renumber.
void TFileListModel::Sort(const TFileSortOptions& options)
{
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<int64_t> numbers;
    numbers.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& i : before) numbers.push_back(FileNumber(i));
    TFileSorter sorter(options);
    sorter.Sort(items_);
    if (driveContent_ && !grouped_) {
        // Every view keeps a group's drives together, in the groups' order.
        std::stable_sort(items_.begin(), items_.end(), [](int64_t a, int64_t b) {
            return DriveListGroupRank(Drives.GetViewGroup(RootDrive(a))) <
                   DriveListGroupRank(Drives.GetViewGroup(RootDrive(b)));
        });
    }
    if (driveContent_) {
        BuildGroups();
        // The groups keep their fixed order; rows inside each are sorted already.
    }
    MovePersistentIndexes(before, numbers);
    emit layoutChanged();
}

// Counts the reserved capacity, not just the used part, and spreads it over the entries. A flat
// list of 1000 files in a vector of exactly that capacity comes to 8 bytes per row; groups and
// headers add to this.
double TFileListModel::BytesPerRow() const
{
    if (items_.empty()) return 0;
    size_t bytes = (items_.capacity() + headed_.capacity()) * sizeof(int64_t);
    for (const TGroup& g : groups_) bytes += sizeof(TGroup) + g.Rows.capacity() * sizeof(int64_t);
    return static_cast<double>(bytes) / static_cast<double>(items_.size());
}

// ---- Frame ----

TfrFileList::TfrFileList(QWidget* parent)
    : QWidget(parent), model_(new TFileListModel(this)), FSelf(std::make_shared<TfrFileList*>(this))
{
    // Both views show the same model but have a selection model each, so selection has to be read
    // and set through CurrentView(). The connections to the selection models come after setModel,
    // because setModel gives a view a new one.
    setObjectName(QStringLiteral("frFileList"));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    tvDetails = new QTreeView(stack_);
    tvDetails->setObjectName(QStringLiteral("lvFiles"));
    tvDetails->setModel(model_);
    tvDetails->setRootIsDecorated(false);
    // Spares the tree measuring each row of a long folder; it relies on rows of one height.
    tvDetails->setUniformRowHeights(true);
    tvDetails->setItemsExpandable(true);
    tvDetails->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvDetails->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvDetails->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvDetails->setFrameShape(QFrame::NoFrame);
    tvDetails->setIconSize(QSize(20, 20));
    tvDetails->setAllColumnsShowFocus(true);
    tvDetails->header()->setSectionsClickable(true);
    tvDetails->header()->setStretchLastSection(true);  // the columns fill the pane
    tvDetails->header()->setMinimumSectionSize(50);
    lvIcons = new QListView(stack_);
    lvIcons->setModel(model_);
    lvIcons->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvIcons->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvIcons->setFrameShape(QFrame::NoFrame);
    lvIcons->setResizeMode(QListView::Adjust);
    lvIcons->setUniformItemSizes(true);
    auto* cells = new TListCellDelegate(lvIcons);
    // The delegates are kept as children of lvIcons and found again by these object names in
    // ChangeViewStyle and FitListCells, so the names must match there.
    cells->setObjectName(QStringLiteral("plainDelegate"));
    lvIcons->setItemDelegate(cells);
    // The argument tells FitListCells what to measure: 0 for the whole list, a row number for the
    // rows from there on, and -1 after a removal.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { FitListCells(0); });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first) {
        if (!parent.isValid()) FitListCells(first);
    });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { FitListCells(-1); });
    auto* tiles = new TTileDelegate(lvIcons);
    tiles->setObjectName(QStringLiteral("tileDelegate"));
    tiles->DriveContent = [this] { return model_->DriveContent(); };
    auto* headed = new TGroupHeaderDelegate(lvIcons);
    headed->setObjectName(QStringLiteral("groupDelegate"));
    connect(model_, &QAbstractItemModel::modelReset, tiles, [tiles] { tiles->ClearBars(); });
    stack_->addWidget(tvDetails);
    stack_->addWidget(lvIcons);
    stEmptyFolder = new QLabel(this);
    stEmptyFolder->setTextFormat(Qt::PlainText);
    stEmptyFolder->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    stEmptyFolder->setStyleSheet(QStringLiteral("color: gray; padding-top: 40px"));
    stEmptyFolder->setWordWrap(true);
    stEmptyFolder->hide();
    layout->addWidget(stack_);
    layout->addWidget(stEmptyFolder);
    // A new content makes the next hint afresh, even for the same entry.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { FHintFileIndex = -1; });
    connect(model_, &QAbstractItemModel::layoutChanged, this, [this] { FHintFileIndex = -1; });
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(tvDetails), static_cast<QAbstractItemView*>(lvIcons)}) {
        view->setAcceptDrops(true);
        view->viewport()->setAcceptDrops(true);
        view->setDragEnabled(true);
        // Drag, drop and tooltip events reach the viewport, while keys reach the view itself, so
        // the filter sits on both.
        view->viewport()->installEventFilter(this);
        view->installEventFilter(this);
        // Double click: a folder (or drive) opens, a file goes to the recovery.
        connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
            // Group rows and headers give -1 and do not react to a double click.
            const int64_t n = model_->FileNumber(i);
            if (n < 0 || Files.IsWrongNumber(n)) return;
            if (Files.IsFolder(n) || Files.IsRootDir(n)) {
                if (OnOpen) OnOpen(n);
            } else if (OnRecoverFile) {
                OnRecoverFile(n);
            }
        });
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            if (OnSelectionChanged) OnSelectionChanged();
        });
    }
    connect(tvDetails->header(), &QHeaderView::sectionClicked, this, [this](int column) { ChangeSort(column); });
    // Carved files shown while a deep analysis adds them are put in order in batches.
    tmrDeepResort.setInterval(1000);
    // A single shot, so nothing runs while no files arrive; AddFileToList starts it again when
    // needed.
    tmrDeepResort.setSingleShot(true);
    connect(&tmrDeepResort, &QTimer::timeout, this, [this] { AlphaSort(-1); });
    InitKeyboardNavigation(FKbrdNav);
    FThumbnails.OnItemChanged = [this](int row) {
        // The row comes from a list handed over at the start, and the model may have become
        // shorter since. Only the decoration is announced, as the texts have not changed.
        if (row >= model_->rowCount()) return;
        emit model_->dataChanged(model_->index(row, 0), model_->index(row, 0), {Qt::DecorationRole});
    };
    // The catalog drops entries (a drive that goes): the rows never show another entry meanwhile.
    std::weak_ptr<TfrFileList*> self = FSelf;
    auto previous = Files.OnFilesRenumbered;
    // The handler stays in Files after this frame is gone, so it holds a weak pointer and no bare
    // this. Handlers form a chain: with two frames the second calls the first one's and then its
    // own.
    Files.OnFilesRenumbered = [previous, self](const TFileRenumbering& r) {
        if (previous) previous(r);
        if (auto s = self.lock(); s && *s) (*s)->FollowRenumbering(r);
    };
}

// Handlers still in the chain find an empty or expired pointer from here on and just pass the call
// to the earlier ones.
TfrFileList::~TfrFileList() { *FSelf = nullptr; }

// The group rows lose their persistent indexes in the renumbering, and with them their expanded
// state, so they are opened again.
void TfrFileList::FollowRenumbering(const TFileRenumbering& renumbering)
{
    model_->Renumber(renumbering);
    if (model_->Grouped()) tvDetails->expandAll();
}

// Walks from the entry in the direction of step, 1 or -1, to the next one of the same group. There
// is no wrap: at the group's end the result is -1, as it is for a number not in the list, such as
// the -1 that GetSelected gives without a single selection.
int64_t TfrFileList::NeighbourInGroup(int64_t fileNumber, int step) const
{
    const std::vector<int64_t>& items = model_->Items();
    const auto at = std::find(items.begin(), items.end(), fileNumber);
    if (at == items.end() || Files.IsWrongNumber(fileNumber)) return -1;
    const int32_t group = Drives.GetViewGroup(Files.DriveNumber(fileNumber));
    // Within a group every view shows the drives in the order of Items().
    for (auto k = at - items.begin() + step; k >= 0 && k < std::ssize(items); k += step) {
        const int64_t n = items[size_t(k)];
        if (!Files.IsWrongNumber(n) && Drives.GetViewGroup(Files.DriveNumber(n)) == group) return n;
    }
    return -1;
}

QAbstractItemView* TfrFileList::CurrentView() const
{
    return stack_->currentWidget() == tvDetails ? static_cast<QAbstractItemView*>(tvDetails)
                                                : static_cast<QAbstractItemView*>(lvIcons);
}

TFileFilter TfrFileList::GetFileFilter() const
{
    TFileFilter filter;
    if (OnGetFileFilter) OnGetFileFilter(filter);
    return filter;
}

TFileSortOptions TfrFileList::SortOptions() const
{
    // The direction is 1 or -1, as ApplyStoredSettings and ChangeSort keep it.
    TFileSortOptions options;
    options.Column = FilesSortIndex;
    options.Direction = FilesSortRevers;
    options.AllFilesDeleted = FAllFilesDeleted;
    options.DriveContent = ViewCategory == vcDrives || ViewCategory == vcSubDrives;
    return options;
}

// The thumbnail job and the pending sort are stopped before the rows they work on go away.
void TfrFileList::Clear()
{
    AbortThumbnails();
    FAllFilesDeleted = false;
    tmrDeepResort.stop();
    model_->Clear();
    stEmptyFolder->hide();
}

// Copies between the frame and the stored settings, choosing the set for drives or files by
// ViewCategory. On reading it fetches just the sort order: ChangeViewCategory reads the style and
// ChangeViewStyle the column widths.
void TfrFileList::ApplyStoredSettings(bool toSettings)
{
    const bool drives = ViewCategory == vcDrives || ViewCategory == vcSubDrives;
    if (toSettings) {
        (drives ? SettingFileListDisksSortIndex : SettingFileListSortIndex) = FilesSortIndex;
        (drives ? SettingFileListDisksSortRevers : SettingFileListSortRevers) = FilesSortRevers;
        (drives ? SettingFileListDisksViewStyle : SettingFileListViewStyle) = ViewStyle;
        // Widths are taken only in the table style, the one in which tvDetails is shown and the
        // user can drag its columns.
        if (ViewStyle == 1) {
            if (drives)
                for (size_t c = 0; c < SettingFileListDisksColumnWidths.size() && int(c) < 5; ++c)
                    SettingFileListDisksColumnWidths[c] = tvDetails->columnWidth(static_cast<int>(c));
            else
                for (size_t c = 0; c < SettingFileListColumnWidths.size() && int(c) < 6; ++c)
                    SettingFileListColumnWidths[c] = tvDetails->columnWidth(static_cast<int>(c));
        }
        return;
    }
    FilesSortIndex = drives ? SettingFileListDisksSortIndex : SettingFileListSortIndex;
    // Anything but -1 becomes 1, so ChangeSort can turn the direction round by changing the sign.
    FilesSortRevers = (drives ? SettingFileListDisksSortRevers : SettingFileListSortRevers) == -1 ? -1 : 1;
    // A stored column past the end is pulled back to the last one: 5 becomes 4 among drives and
    // stays 5 among files.
    FilesSortIndex = std::clamp(FilesSortIndex, 0, drives ? 4 : 5);
}

// A ViewStyle of -1 means that no style has been applied yet, so the first call goes through even
// when the category is already the wanted one. The old category's settings are stored before
// ViewCategory changes, since ApplyStoredSettings uses it to choose the set.
void TfrFileList::ChangeViewCategory(TViewCategory category)
{
    if (ViewStyle != -1) {
        if (category == ViewCategory) return;
        ApplyStoredSettings(true);
    }
    // Keeps ChangeViewStyle below from storing the widths on screen, which belong to the old
    // category, into the new category's settings.
    ViewStyle = -1;
    ViewCategory = category;
    ApplyStoredSettings(false);
    const bool drives = category == vcDrives || category == vcSubDrives;
    int32_t style = drives ? SettingFileListDisksViewStyle : SettingFileListViewStyle;
    if (!ViewStyleAllowed(style, category)) style = 1;
    ChangeViewStyle(style);
    if (OnViewCategoryChanged) OnViewCategoryChanged(category);
}

// Switches view, model shape, delegate and cell sizes together. ViewStyle still has its old value
// at the first line, which is how the widths of a table being left get stored.
void TfrFileList::ChangeViewStyle(int32_t code)
{
    if (ViewStyle == 1) ApplyStoredSettings(true);
    ViewStyle = ViewStyleRow(code).Code;
    const TViewStyleRow& row = ViewStyleRow(ViewStyle);
    if (row.Mode == lmReport) {
        stack_->setCurrentWidget(tvDetails);
        // Only the top drive list is a tree. SetGrouped and SetGroupHeaders reset the model when
        // they change it, so widths and expansion are set after them.
        model_->SetGrouped(ViewCategory == vcDrives);
        model_->SetGroupHeaders(false);
        const bool drives = model_->DriveContent();
        for (int c = 0; c < model_->columnCount(); ++c) {
            const int width = drives ? SettingFileListDisksColumnWidths[static_cast<size_t>(std::min(c, 4))]
                                     : SettingFileListColumnWidths[static_cast<size_t>(std::min(c, 5))];
            tvDetails->setColumnWidth(c, std::max(width, 50));
        }
        if (!drives) {
            // The date columns fit a whole date and time of the user's format.
            const QString widest = QString::fromStdString(FormatFileDate("ddddd t", EncodeDateTime(2028, 12, 28, 22, 58, 58)));
            // The sample has two digits in each part that can have them, and 24 pixels are added
            // for spacing: a text of 130 pixels asks for a column of at least 154. Wider columns
            // set by the user are kept.
            const int dateWidth = tvDetails->fontMetrics().horizontalAdvance(widest) + 24;
            for (int c : {4, 5})
                if (c < model_->columnCount() && tvDetails->columnWidth(c) < dateWidth) tvDetails->setColumnWidth(c, dateWidth);
        }
        tvDetails->setRootIsDecorated(false);
        // After a reset the groups are closed, so they are opened here.
        tvDetails->expandAll();
    } else {
        // The drive list shows its groups' headers in the icon and tile
        // views; the list view (columns top to bottom) has none.
        const bool headers = ViewCategory == vcDrives && row.Mode != lmList;
        // Turning the headers on also ends the tree shape, so no separate call is needed in this
        // branch.
        if (headers) model_->SetGroupHeaders(true);
        else {
            model_->SetGrouped(false);
            model_->SetGroupHeaders(false);
        }
        stack_->setCurrentWidget(lvIcons);
        lvIcons->setIconSize(QSize(row.IconSize, row.IconSize));
        // Tiles are drawn by their own delegate: name, usage bar or type, size.
        QAbstractItemDelegate* tiles = lvIcons->findChild<TTileDelegate*>(QStringLiteral("tileDelegate"));
        QAbstractItemDelegate* plain = lvIcons->findChild<QAbstractItemDelegate*>(QStringLiteral("plainDelegate"));
        auto* headed = lvIcons->findChild<TGroupHeaderDelegate*>(QStringLiteral("groupDelegate"));
        QAbstractItemDelegate* items = row.Mode == lmTile ? tiles : plain;
        // The cell follows the icon size: for 48 pixel icons a tile is 240 by 60 and an icon cell
        // 112 by 88.
        const QSize cell = row.Mode == lmTile ? QSize(240, row.IconSize + 12) : QSize(row.IconSize + 64, row.IconSize + 40);
        // The header delegate is shared by icons, thumbnails and tiles, so it gets the inner
        // delegate and cell size of the new style before the view starts to use it.
        if (headed) {
            headed->Items = items;
            headed->Cell = cell;
        }
        // Icons, thumbnails and tiles fill cells of one size, whatever the
        // first item's own size (a folder's small icon would shrink them all).
        if (items) lvIcons->setItemDelegate(row.Mode != lmList && headed ? headed : items);
        if (row.Mode == lmList) {
            lvIcons->setViewMode(QListView::ListMode);
            lvIcons->setFlow(QListView::TopToBottom);
            lvIcons->setWrapping(true);
            // Drops the fixed grid an icon style may have left, as a grid would override the
            // widths from the delegate.
            lvIcons->setGridSize(QSize());
            // A file list may be long: its cells share the first one's size.
            // The drives are few, and each caption is as wide as it is.
            lvIcons->setUniformItemSizes(ViewCategory != vcDrives);
            // Comes last because FitListCells looks at the view mode and the uniform size setting
            // made just above.
            FitListCells(0);
        } else {
            lvIcons->setViewMode(QListView::IconMode);
            lvIcons->setFlow(QListView::LeftToRight);
            lvIcons->setWrapping(true);
            // A header fills its own line: the cells take their size from
            // the delegate then, not from a grid.
            lvIcons->setUniformItemSizes(!headers);
            lvIcons->setGridSize(headers ? QSize() : cell);
            // Static keeps the icons in sorted order; the user cannot move them to other places.
            lvIcons->setMovement(QListView::Static);
        }
    }
    SetListViewSortArrow(tvDetails->header(), FilesSortIndex, FilesSortRevers == 1);
    model_->SetShowThumbnails(ViewStyle == 5);
    // Leaving the thumbnail style stops a job that still runs, and during a search this switch
    // starts none.
    if (ViewStyle == 5 && !IsSearching) StartThumbnails(true);
    else AbortThumbnails();
    if (OnViewStyleChanged) OnViewStyleChanged(ViewStyle);
}

// Finds the row with the widest name for TListCellDelegate. Comparing text widths from the font is
// cheaper than asking for a size hint per row; the delegate then measures the winner alone.
void TfrFileList::FitListCells(int first)
{
    auto* cells = lvIcons->findChild<TListCellDelegate*>(QStringLiteral("plainDelegate"));
    if (!cells) return;
    // Where cells are not uniform, or are sized by the style, a widest row has no use and is
    // forgotten.
    if (lvIcons->viewMode() != QListView::ListMode || !lvIcons->uniformItemSizes() || model_->GroupHeaders()) {
        cells->Widest = QPersistentModelIndex();
        return;
    }
    // Rows removed: only the widest one going asks for a new look.
    if (first < 0) {
        // A valid index means that the widest row is still there, so the remaining rows cannot
        // need more room.
        if (cells->Widest.isValid()) return;
        first = 0;
    }
    const QFontMetrics metrics(lvIcons->font());
    int widest = -1;
    if (first == 0) cells->Widest = QPersistentModelIndex();
    else if (cells->Widest.isValid()) widest = metrics.horizontalAdvance(cells->Widest.data(Qt::DisplayRole).toString());
    for (int row = first; row < model_->rowCount(); ++row) {
        const QModelIndex i = model_->index(row, 0);
        const int width = metrics.horizontalAdvance(model_->data(i, Qt::DisplayRole).toString());
        if (width > widest) {
            widest = width;
            cells->Widest = i;
        }
    }
}

void TfrFileList::StartThumbnails(bool showProgress)
{
    // Callers need not check the style or content themselves: outside the thumbnail style and for
    // drive lists nothing starts.
    if (ViewStyle != 5 || model_->DriveContent()) return;
    FThumbnails.Start(model_->Items(), [](int64_t n) { return !Files.IsWrongNumber(n) && !Files.IsFolder(n); },
                      showProgress);
}

void TfrFileList::AbortThumbnails()
{
    if (FThumbnails.Creating()) FThumbnails.Abort();
}

void TfrFileList::SetNextViewStyle() { ChangeViewStyle(NextViewStyle(ViewStyle, ViewCategory)); }

// Scans the catalog for root directories and leaves out hidden drives and those that belong to
// another drive. The table gets the tree, icons and tiles get headers, and the list style gets
// neither, in agreement with ChangeViewStyle.
void TfrFileList::AddDrivesToList(int64_t selectFileNumber)
{
    std::vector<int64_t> roots;
    for (int64_t n = 0; n < Files.Count(); ++n) {
        if (!Files.IsRootDir(n)) continue;
        const int32_t d = Files.DriveNumber(n);
        if (Drives.IsWrongNumber(d) || Drives.IsSubDrive(d) || Drives.IsHidden(d)) continue;
        roots.push_back(n);
    }
    const TViewStyleRow& style = ViewStyleRow(ViewStyle);
    model_->SetDrives(std::move(roots), ViewStyle == 1, ViewStyle != 1 && style.Mode != lmList);
    // SetDrives resets the model and so loses the selection, which is why the entry to select has
    // to be passed in.
    AlphaSort(selectFileNumber);
    if (ViewStyle == 1) tvDetails->expandAll();
    UpdateEmptyFolderText();
}

void TfrFileList::AddSubDrivesToList(int64_t fileIndex, int64_t selectFileNumber)
{
    // With an unknown entry or drive the list stays as it is.
    if (Files.IsWrongNumber(fileIndex) || Drives.IsWrongNumber(Files.DriveNumber(fileIndex))) return;
    const int32_t drive = Files.DriveNumber(fileIndex);
    const auto& subs = Drives.List[drive].SubDrives;
    std::vector<int64_t> rows;
    for (int64_t n = 0; n < Files.Count(); ++n) {
        const int32_t d = Files.DriveNumber(n);
        // The rows are the disk's own deep analysis entry and the root directories of its
        // sub-drives; the disk's own root is not listed.
        if (Files.IsDeepAnalyse(n) && d == drive) rows.push_back(n);
        else if (Files.IsRootDir(n) && std::find(subs.begin(), subs.end(), d) != subs.end()) rows.push_back(n);
    }
    model_->SetDrives(std::move(rows), false);
    AlphaSort(selectFileNumber);
    UpdateEmptyFolderText();
}

// Collects the folder's children, filters and sorts them, and hands the finished list to the
// model, so that the views see one reset and no unsorted state. A folder number the catalog does
// not have gives an empty list.
void TfrFileList::AddFilesToList(int64_t fileIndex, int64_t selectFileNumber, bool allFilesDeleted)
{
    // A sort still waiting for the former folder is pointless, as the new list is sorted here.
    tmrDeepResort.stop();
    FAllFilesDeleted = allFilesDeleted;
    std::vector<int64_t> shown;
    if (!Files.IsWrongNumber(fileIndex)) {
        const TFileFilter filter = GetFileFilter();
        // Children are found by the drive and the folder's first cluster, not through a list in
        // the folder's own entry.
        const TInt64DynArray children = GetParentClusters(Files.DriveNumber(fileIndex), Files.FirstCluster(fileIndex));
        shown.reserve(children.size());
        for (int64_t child : children)
            if (Files.IsFiltered(child, allFilesDeleted, filter)) {
                Files.UpdateIcon(child);
                shown.push_back(child);
            }
    }
    const bool busy = shown.size() > BusyCursorEntries;
    if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    // The override cursor is a stack in Qt, so each set needs exactly one restore, also when an
    // exception leaves the function.
    const auto cursor = qScopeGuard([busy] {
        if (busy) QApplication::restoreOverrideCursor();
    });
    // Events are handled while the new rows are still in a local vector, so a handler that runs
    // now meets the old list in the model, not a half built one.
    if (busy) ProcessMessagesNow();
    TFileSorter(SortOptions()).Sort(shown);
    model_->SetFiles(std::move(shown), allFilesDeleted);
    SelectItem(selectFileNumber);
    UpdateEmptyFolderText();
    StartThumbnails(true);
}

// Sorts a copy, so the caller's list keeps its order. The hits are taken as they are, without the
// file filter.
void TfrFileList::AddFindFilesToList(const std::vector<int64_t>& files)
{
    FAllFilesDeleted = false;
    std::vector<int64_t> shown = files;
    TFileSorter(SortOptions()).Sort(shown);
    model_->SetFiles(std::move(shown), false);
    UpdateEmptyFolderText();
    StartThumbnails(true);
}

// Adds one entry at the end of the list and then puts it in place, at once or with the next batch.
// Drive lists do not take single entries.
void TfrFileList::AddFileToList(int64_t fileNumber, bool canSort)
{
    if (Files.IsWrongNumber(fileNumber) || model_->DriveContent()) return;
    Files.UpdateIcon(fileNumber);
    model_->AppendFile(fileNumber);
    UpdateEmptyFolderText();
    StartThumbnails(false);
    if (!canSort) return;
    // Waiting is allowed only where the end of the list is a fair place for the moment: names
    // ascending, in a folder view, and a carved file that is no folder. Everything else is sorted
    // at once.
    const bool carvedAtEnd = FilesSortRevers == 1 && FilesSortIndex == scName && ViewCategory == vcFiles &&
                             !Files.IsFolder(fileNumber) && Files.IsDeepAnalyseEntry(fileNumber);
    if (carvedAtEnd) {
        // A running timer is not started again. With a steady stream of files a restart would push
        // the sort ahead forever, whereas now it comes about one second after the first waiting
        // file.
        if (!tmrDeepResort.isActive()) tmrDeepResort.start();
        return;
    }
    AlphaSort(-1);
}

// A negative number means that the selected entry stays selected and is scrolled into view. With
// several selected, GetSelected gives -1 and SelectItem is not called, so the model's persistent
// indexes keep the whole selection.
void TfrFileList::AlphaSort(int64_t selectFileNumber)
{
    if (selectFileNumber < 0) selectFileNumber = GetSelected();
    model_->Sort(SortOptions());
    if (model_->Grouped()) tvDetails->expandAll();
    if (selectFileNumber >= 0) SelectItem(selectFileNumber);
    SetListViewSortArrow(tvDetails->header(), FilesSortIndex, FilesSortRevers == 1);
}

// A click on the current column turns the order round, and another column starts ascending: from
// column 0 ascending, clicks on 0, 0 and 2 give descending, ascending, and column 2 ascending.
void TfrFileList::ChangeSort(int32_t column)
{
    if (column == FilesSortIndex) FilesSortRevers = -FilesSortRevers;
    else {
        FilesSortIndex = column;
        FilesSortRevers = 1;
    }
    AlphaSort(-1);
    if (OnSortChanged) OnSortChanged();
}

// Gives a number only when exactly one entry is selected, and -1 for none or several.
int64_t TfrFileList::GetSelected() const
{
    const QModelIndexList rows = CurrentView()->selectionModel()->selectedRows();
    if (stack_->currentWidget() == lvIcons) {
        // A row selected whole (SelectItem) gives one index per column.
        int64_t found = -1;
        // selectedRows lists only rows with every column selected, and a click in the list view
        // selects a single column. So the indexes are compared by file number instead, and several
        // columns of one row count as one entry.
        for (const QModelIndex& item : lvIcons->selectionModel()->selectedIndexes()) {
            const int64_t n = model_->FileNumber(item);
            if (found >= 0 && n != found) return -1;
            found = n;
        }
        return found;
    }
    return rows.size() == 1 ? model_->FileNumber(rows.front()) : -1;
}

std::vector<int64_t> TfrFileList::GetSelectedFiles() const
{
    std::vector<int64_t> result;
    // Column 0 stands for the row, so an entry selected across its columns is returned once.
    for (const QModelIndex& i : CurrentView()->selectionModel()->selectedIndexes())
        if (i.column() == 0 && model_->FileNumber(i) >= 0) result.push_back(model_->FileNumber(i));
    return result;
}

int32_t TfrFileList::SelectedCount() const { return static_cast<int32_t>(GetSelectedFiles().size()); }

// Clears the selection before looking for the entry, so a number that is not in the list leaves
// nothing selected.
void TfrFileList::SelectItem(int64_t fileNumber)
{
    QAbstractItemView* view = CurrentView();
    view->selectionModel()->clearSelection();
    const QModelIndex index = model_->IndexOfFile(fileNumber);
    if (!index.isValid()) return;
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->scrollTo(index);
}

void TfrFileList::SetFocusEx() { CurrentView()->setFocus(); }

void TfrFileList::SelectAll() { CurrentView()->selectAll(); }

void TfrFileList::InvertSelection()
{
    QItemSelection all;
    // Rows with a file are added whole. A row without one is entered instead: a group of the tree
    // leads to its drives, while a header in the flat list has no children and ends there.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        const int rows = model_->rowCount(parent);
        if (rows == 0) return;
        for (int r = 0; r < rows; ++r)
            if (model_->FileNumber(model_->index(r, 0, parent)) >= 0)
                all.select(model_->index(r, 0, parent), model_->index(r, model_->columnCount(parent) - 1, parent));
            else
                walk(model_->index(r, 0, parent));
    };
    walk({});
    // One toggle over the collected ranges changes the selection in a single step, so
    // selectionChanged does not come for each row.
    CurrentView()->selectionModel()->select(all, QItemSelectionModel::Toggle);
}

void TfrFileList::ChangeLanguage()
{
    // Texts are made when asked for, so telling the views to ask again is enough to change the
    // language.
    emit model_->headerDataChanged(Qt::Horizontal, 0, model_->columnCount() - 1);
    if (model_->rowCount() > 0)
        emit model_->dataChanged(model_->index(0, 0), model_->index(model_->rowCount() - 1, model_->columnCount() - 1));
    UpdateEmptyFolderText();
}

// The menu is built at each request, so it can suit the selection of that moment, and a null
// result shows nothing. Each call adds another connection, so it should be made once per frame.
void TfrFileList::SetContextMenu(std::function<QMenu*()> menu)
{
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(tvDetails), static_cast<QAbstractItemView*>(lvIcons)}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [view, menu](const QPoint& at) {
            // A click beside the items drops the selection first.
            if (!view->indexAt(at).isValid()) view->clearSelection();
            // For a scrolling view the position is given in the viewport's coordinates, so that is
            // the widget to map from.
            if (QMenu* m = menu ? menu() : nullptr) m->popup(view->viewport()->mapToGlobal(at));
        });
    }
}

// Has to be called after each change of the content, since no signal leads here. An empty list
// explains itself in one of two ways: nothing to show, or a drive not analysed yet.
void TfrFileList::UpdateEmptyFolderText()
{
    if (model_->rowCount() > 0) {
        stEmptyFolder->hide();
        stack_->show();
        return;
    }
    QString text;
    const int32_t current = Drives.Current;
    const bool analysed = !Drives.IsWrongNumber(current) &&
                          (Drives.List[current].Analysed != aiNone || Drives.List[current].DeepAnalysed != aiNone);
    if (model_->DriveContent() || analysed) {
        const TFileFilter filter = GetFileFilter();
        text = QString::fromStdString(Lang_Main[7]);
        // The second line appears when the filter hides existing or deleted files, as the folder
        // may then be empty because of it.
        if (!(filter.Existing && filter.Deleted))
            text += QStringLiteral("\n") + QString::fromStdString(FormatLang(Lang_Main[8], Lang_Main[2], Lang_Menu[48]));
    } else {
        text = QString::fromStdString(Lang_Main[18] + "\n" + Lang_Main[19]);
    }
    stEmptyFolder->setText(text);
    stEmptyFolder->show();
}

// Writes the entries as lines with tabs between the cells. Headers and group rows are left out,
// and the inner loop reaches the drives of the tree.
QStringList TfrFileList::Dump() const
{
    QStringList lines;
    auto row = [&](const QModelIndex& i) {
        QStringList cells;
        for (int c = 0; c < model_->columnCount(); ++c) cells << model_->data(i.siblingAtColumn(c), Qt::DisplayRole).toString();
        lines << cells.join(QLatin1Char('\t'));
    };
    for (int r = 0; r < model_->rowCount(); ++r) {
        const QModelIndex top = model_->index(r, 0);
        if (model_->FileNumber(top) >= 0) row(top);
        for (int k = 0; k < model_->rowCount(top); ++k) row(model_->index(k, 0, top));
    }
    return lines;
}

// Gives one line per group in both shapes, for instance a caption with (2), a colon, and the two
// drives with a bar between them. Other views give no lines.
QStringList TfrFileList::DumpGroups() const
{
    QStringList lines;
    const QAbstractItemView* view = CurrentView();
    const bool tree = model_->Grouped() && view == tvDetails;
    const bool headers = model_->GroupHeaders() && view == lvIcons;
    if (!tree && !headers) return lines;
    const auto caption = [&](const QModelIndex& i) { return model_->data(i, Qt::DisplayRole).toString(); };
    for (int r = 0; r < model_->rowCount(); ++r) {
        const QModelIndex top = model_->index(r, 0);
        if (tree) {
            QStringList drives;
            for (int k = 0; k < model_->rowCount(top); ++k) drives << caption(model_->index(k, 0, top));
            lines << caption(top) + QStringLiteral(": ") + drives.join(QLatin1Char('|'));
        } else if (model_->data(top, TFileListModel::GroupHeaderRole).toBool()) {
            lines << caption(top) + QStringLiteral(": ");
        } else if (!lines.isEmpty()) {
            // In the flat list a drive belongs to the last header above it. The line still ends in
            // the colon and blank before the first drive, so that one gets no bar.
            lines.back() += (lines.back().endsWith(QStringLiteral(": ")) ? QString() : QStringLiteral("|")) + caption(top);
        }
    }
    return lines;
}

void TfrFileList::dragEnterEvent(QDragEnterEvent* event)
{
    // Only drags with URLs are accepted on entering; the private type of catalog files is not
    // taken here.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrFileList::dropEvent(QDropEvent* event)
{
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());  // whole paths, never cut
    event->acceptProposedAction();
    if (paths.empty() || !OnImagesDropped) return;
    // Without a callback of its own the frame asks with a message box, and only OK counts as
    // consent.
    const auto ask = OnAskMount ? OnAskMount : [](const std::string& question) {
        return QtShowMessageBox(question, MB_ICONQUESTION, MB_OKCANCEL) == IDOK;
    };
    const std::vector<std::string> mount = DroppedImagesToMount(paths, ask);
    if (!mount.empty()) OnImagesDropped(mount);
}

std::vector<std::string> DroppedImagesToMount(const std::vector<std::string>& paths,
                                              const std::function<bool(const std::string& question)>& ask)
{
    // Looks at the file name alone, so a dot in a folder's name does not count. disk.img passes,
    // while disk. and .img do not, having nothing after or before the dot.
    const auto hasExtension = [](const std::string& path) {
        const std::string name = std::filesystem::path(path).filename().string();
        const size_t dot = name.rfind('.');
        return dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    };
    std::vector<std::string> mount;
    // A single path is checked before the question, so a drop without an extension asks nothing.
    // With several there is one question for the lot, and paths without an extension are sorted
    // out after it.
    if (paths.size() == 1) {
        if (!hasExtension(paths[0])) return mount;
        const std::string name = std::filesystem::path(paths[0]).filename().string();
        if (!ask(FormatLang(Lang_e_Message[13].empty() ? std::string("Mount the disk image \"%s\"?") : Lang_e_Message[13],
                            name)))
            return mount;
        mount.push_back(paths[0]);
        return mount;
    }
    if (paths.empty() ||
        !ask(Lang_e_Message[14].empty() ? std::string("Mount the selected disk images?") : Lang_e_Message[14]))
        return mount;
    for (const std::string& path : paths)
        if (hasExtension(path)) mount.push_back(path);
    return mount;
}

// Keeps the last text, since tooltip events repeat while the mouse rests on an entry.
// FHintFileIndex is set to -1 when the content or order changes, and the text is then made again.
QString TfrFileList::ItemHint(int64_t fileNumber)
{
    if (fileNumber != FHintFileIndex) {
        FHintFileIndex = fileNumber;
        FHintText = PlainToolTip(QString::fromStdString(GetItemHintText(
            fileNumber, ViewCategory == vcSearchResults, true, FAllFilesDeleted, GetFileFilter(), OnGetFileLocation)));
    }
    return FHintText;
}

bool TfrFileList::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    // The views would take these events themselves, so they are led to the frame's own handlers,
    // and true keeps the view from handling them a second time.
    case QEvent::DragEnter:
        dragEnterEvent(static_cast<QDragEnterEvent*>(event));
        return true;
    case QEvent::DragMove:
        static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
        return true;
    case QEvent::Drop:
        dropEvent(static_cast<QDropEvent*>(event));
        return true;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        auto* view = qobject_cast<QAbstractItemView*>(watched->parent());
        // indexAt expects viewport coordinates, so a tooltip event that came to the view itself is
        // left to the default handling.
        if (!view || watched != view->viewport()) break;
        const QModelIndex index = view->indexAt(help->pos());
        const int64_t n = index.isValid() ? model_->FileNumber(index) : -1;
        const QString text = n >= 0 ? ItemHint(n) : QString();
        if (text.isEmpty()) {
            QToolTip::hideText();
            FHintFileIndex = -1;
        } else {
            // The row's rectangle makes the hint go as soon as the mouse leaves the entry;
            // otherwise it stays for ten seconds.
            QToolTip::showText(help->globalPos(), text, view->viewport(), view->visualRect(index), 10000);
        }
        return true;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        ResetKeyboardNavigationOnEscape(key->key() == Qt::Key_Escape ? 27 : 0, FKbrdNav);
        if (key->key() == Qt::Key_Backspace) {
            if (OnBackClicked) OnBackClicked();
            return true;
        }
        // The key is used up only when OnKey returns true; if not, it goes on through the checks
        // below to the view.
        if ((key->key() == Qt::Key_Escape || key->key() == Qt::Key_Delete) && OnKey && OnKey(key->key())) return true;
        // Among drives, Left and Right move within the focused drive's group.
        if ((key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) && model_->DriveContent() &&
            !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
            // At the end of a group, or without a single selected drive, there is no neighbour.
            // The key is still used up, so the view does not move into another group.
            const int64_t next = NeighbourInGroup(GetSelected(), key->key() == Qt::Key_Left ? -1 : 1);
            if (next >= 0) SelectItem(next);
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::AltModifier)) {
            const int64_t n = GetSelected();
            // A file goes to OnEnterFile if that is set. Folders and drives, and files without
            // such a handler, go to OnOpen. Enter with Alt is left for others.
            if (n >= 0 && !Files.IsWrongNumber(n) && !Files.IsFolder(n) && OnEnterFile) OnEnterFile(n);
            else if (n >= 0 && OnOpen) OnOpen(n);
            return true;
        }
        const QString text = key->text();
        // Search by typing relies on a row number being a position in Items(). That holds for file
        // lists but not for groups and headers, hence the test for drive content.
        if (!model_->DriveContent() && !text.isEmpty() && text.at(0).isPrint() && !(key->modifiers() & Qt::ControlModifier)) {
            const QModelIndex current = CurrentView()->currentIndex();
            const int32_t found = ListIncrementalSearch(
                text.toStdString(), QDateTime::currentMSecsSinceEpoch(), FKbrdNav, model_->rowCount(),
                current.isValid() ? current.row() : -1,
                [this](int32_t row) { return model_->CellText(model_->Items()[static_cast<size_t>(row)], 0).toStdString(); });
            if (found >= 0) SelectItem(model_->Items()[static_cast<size_t>(found)]);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
