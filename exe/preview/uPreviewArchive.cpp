#include "exe/preview/uPreviewArchive.h"

#include <QApplication>
#include <QCollator>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/analysis/e_uContainedDisks.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/formats/ole/ole_listing.h"
#include "engine/formats/pe/pe_resources.h"
#include "exe/preview/uPreviewPassword.h"
#include "exe/preview/uPreviewReader.h"
#include "exe/preview/uSandboxDecode.h"
#include "exe/preview/uPreview_main.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "platform/BlockSource.h"

using namespace arc;

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString Text(const std::string& lang, const char* fallback)
{
    return lang.empty() ? QString::fromUtf8(fallback) : ToDisplayText(lang);
}

int IconOf(const TArchiveEntry& e)
{
    if (!SystemIcons) return -1;
    return e.IsFolder || e.iSize < 0 ? SystemIcons->FolderNormal : SystemIcons->GetFileIcon(e.strName, false);
}

QPixmap IconPicture(int index, int size)
{
    if (!frGeneral || index < 0) return {};
    const TImageList& list = size >= 48 ? frGeneral->ilFiles48 : size >= 32 ? frGeneral->ilFiles32 : frGeneral->ilFiles20;
    return index < list.Count() ? list.Get(index) : QPixmap();
}

std::string SizeInKb(const TArchiveEntry& e)
{
    if (e.IsFolder || e.iSize < 0) return {};
    const std::string& unit = Lang_e_General[1].empty() ? std::string("KB") : Lang_e_General[1];
    return FormatThousands(static_cast<int64_t>(std::llround(static_cast<double>(e.iSize) / 1024.0))) + " " + unit;
}

// The found file through the preview link, for the listing.
TArchiveSource SourceOf(TPreviewReader& reader, std::function<bool()> canAbort)
{
    TArchiveSource source;
    source.Size = reader.size();
    source.ReadAt = [&reader](int64_t offset, uint8_t* data, int64_t count) {
        return reader.ReadAt(offset, reinterpret_cast<char*>(data), count);
    };
    source.CanAbort = std::move(canAbort);
    return source;
}

// The whole file, when it is no larger than the decoder process takes; empty otherwise or when aborted.
std::vector<uint8_t> WholeFile(TPreviewReader& reader)
{
    std::vector<uint8_t> bytes;
    const int64_t size = reader.size();
    if (size <= 0 || uint64_t(size) > SANDBOX_MAX_DATA) return bytes;
    bytes.resize(size_t(size));
    int64_t done = 0;
    while (done < size) {
        const int64_t n = reader.ReadAt(done, reinterpret_cast<char*>(bytes.data() + done), size - done);
        if (n <= 0) break;
        done += n;
    }
    if (done < size) bytes.clear();
    return bytes;
}

// The found file as a block source for the engine's disk readers.
class TPreviewBlockSource : public IBlockSource {
public:
    explicit TPreviewBlockSource(TPreviewReader& reader) : FReader(reader) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        int64_t done = 0;
        while (done < length) {
            const int64_t n = FReader.ReadAt(offset + done, static_cast<char*>(buffer) + done, length - done);
            if (n <= 0) return done > 0 ? done : n;
            done += n;
        }
        return done;
    }
    int64_t Size() const override { return FReader.size(); }
    int32_t LogicalSectorSize() const override { return 512; }
    int32_t PhysicalSectorSize() const override { return 512; }

private:
    TPreviewReader& FReader;
};

std::string LowerExtension(std::string_view fileName)
{
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(fileName.substr(dot + 1));
    for (char& c : ext) c = char(std::tolower(uint8_t(c)));
    return ext;
}

}  // namespace

bool MayBeDiskImage(std::string_view fileName) { return LowerExtension(fileName) == "img"; }

TOtherArchive OtherArchiveOf(std::string_view fileName)
{
    const std::string ext = LowerExtension(fileName);
    if (ext == "vhd" || ext == "mbr" || ext == "fat" || ext == "ntfs" || ext == "hfs" || ext == "img")
        return TOtherArchive::Disk;
    if (ext == "chm" || ext == "chi" || ext == "chq" || ext == "chw") return TOtherArchive::Chm;
    if (ext == "wim" || ext == "swm") return TOtherArchive::Wim;
    if (ext == "msi" || ext == "msp") return TOtherArchive::Compound;
    if (ext == "arj" || ext == "nsis" || ext == "dmg" || ext == "lzma86") return TOtherArchive::SevenZip;
    return TOtherArchive::None;
}

TListResult ListOtherArchive(TOtherArchive kind, TPreviewReader& reader, const std::function<bool()>& canAbort,
                             const std::function<void()>& idle, const std::string& fileName)
{
    TListResult result;
    if (kind == TOtherArchive::None) return result;
    if (kind == TOtherArchive::Disk) {
        TContainedListing disk =
            ListContainedDisk(std::make_shared<TPreviewBlockSource>(reader), MaxArchiveEntries, canAbort);
        if (canAbort && canAbort()) {
            result.Status = TListStatus::Aborted;
            return result;
        }
        for (TContainedEntry& e : disk.Entries) {
            TArchiveEntry entry;
            entry.IsFolder = e.IsFolder;
            entry.strName = std::move(e.Path);
            entry.iSize = e.IsFolder ? 0 : e.Size;
            result.Entries.push_back(std::move(entry));
        }
        result.Status = result.Entries.empty() ? TListStatus::Failed
                        : disk.TooMany        ? TListStatus::TooMany
                                              : TListStatus::Listed;
        return result;
    }
    const std::vector<uint8_t> bytes = WholeFile(reader);
    if (canAbort && canAbort()) {
        result.Status = TListStatus::Aborted;
        return result;
    }
    if (bytes.empty()) return result;
    if (kind == TOtherArchive::Compound) {
        TOleFile file;
        if (file.Open(bytes) != TOleStatus::Ok) return result;
        for (TOleListedEntry& e : ListOleEntries(file, MaxArchiveEntries)) {
            TArchiveEntry entry;
            entry.IsFolder = e.IsStorage;
            entry.strName = std::move(e.Path);
            entry.iSize = e.IsStorage ? 0 : int64_t(e.Size);
            result.Entries.push_back(std::move(entry));
        }
    } else {
        std::string format = kind == TOtherArchive::Chm ? "CHM" : kind == TOtherArchive::Wim ? "WIM" : std::string();
        if (kind == TOtherArchive::SevenZip)
            for (char c : LowerExtension(fileName)) format += char(std::toupper(uint8_t(c)));
        const TSandboxRun run = RunSandbox(TSandboxJob::Listing, format, 0, bytes, canAbort, idle);
        if (run.Outcome == TSandboxOutcome::Aborted) {
            result.Status = TListStatus::Aborted;
            return result;
        }
        if (run.Outcome != TSandboxOutcome::Replied || run.Reply->Status != TSandboxStatus::Ok) return result;
        int unnamed = 0;
        for (const TSandboxEntry& e : run.Reply->Entries) {
            TArchiveEntry entry;
            entry.IsFolder = e.IsFolder;
            entry.strName = e.Path;
            entry.iSize = e.Size;
            if (entry.strName.empty()) {
                // A bare stream's one file: the archive's name without its extension.
                const size_t slash = fileName.find_last_of('/'), dot = fileName.rfind('.');
                const size_t from = slash == std::string::npos ? 0 : slash + 1;
                entry.strName = dot != std::string::npos && dot > from ? fileName.substr(from, dot - from)
                                                                         : "File " + std::to_string(++unnamed);
            }
            result.Entries.push_back(std::move(entry));
        }
    }
    result.Status = result.Entries.empty() ? TListStatus::Failed : TListStatus::Listed;
    return result;
}

void SortArchiveItems(const std::vector<TArchiveEntry>& entries, std::vector<int32_t>& items)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    struct TKey {
        int32_t Index;
        bool Folder;
        QCollatorSortKey Key;
    };
    std::vector<TKey> keys;
    keys.reserve(items.size());
    for (int32_t n : items) {
        const TArchiveEntry& e = entries[static_cast<size_t>(n)];
        keys.push_back({n, e.IsFolder, collator.sortKey(Q(e.strName))});
    }
    // Folders first; equal names: the later entry first.
    std::sort(keys.begin(), keys.end(), [](const TKey& a, const TKey& b) {
        if (a.Folder != b.Folder) return a.Folder;
        const int c = a.Key.compare(b.Key);
        if (c != 0) return c < 0;
        return a.Index > b.Index;
    });
    for (size_t i = 0; i < keys.size(); ++i) items[i] = keys[i].Index;
}

// ---- Model ----

int TArchiveListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return static_cast<int>(FViewer.ShownItems().size()) + (FViewer.ShownDir() >= 0 ? 1 : 0);
}

QVariant TArchiveListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const bool up = FViewer.ShownDir() >= 0 && index.row() == 0;
    if (up) {
        if (index.column() != 0) return {};
        if (role == Qt::DisplayRole) return QStringLiteral("..");
        if (role == Qt::DecorationRole && SystemIcons) return IconPicture(SystemIcons->FolderNormal, FLargeIconSize);
        return {};
    }
    const size_t row = static_cast<size_t>(index.row() - (FViewer.ShownDir() >= 0 ? 1 : 0));
    if (row >= FViewer.ShownItems().size()) return {};
    const int32_t n = FViewer.ShownItems()[row];
    const TArchiveEntry& e = FViewer.Entries()[static_cast<size_t>(n)];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0: return Q(e.strName);
        case 1: return FViewer.TypeOf(n);
        case 2: return Q(SizeInKb(e));
        default: return {};
        }
    }
    if (role == Qt::DecorationRole && index.column() == 0) return IconPicture(IconOf(e), FLargeIconSize);
    if (role == Qt::TextAlignmentRole && index.column() == 2) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ForegroundRole && index.column() > 0) return GetFadedTextColor();
    return {};
}

QVariant TArchiveListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const Captions[] = {"File name", "Type", "Size"};
    return section >= 0 && section < 3 ? QString::fromUtf8(Captions[section]) : QVariant();
}

void TArchiveListModel::Reset(int largeIconSize)
{
    beginResetModel();
    FLargeIconSize = largeIconSize;
    endResetModel();
}

// ---- Viewer ----

TfrPreviewArchive::TfrPreviewArchive(TfrPreview_main& host) : TPreviewViewer(host)
{
    FFrame = new QWidget;
    FFrame->setObjectName(QStringLiteral("frPreviewArchive"));
    auto* layout = new QVBoxLayout(FFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    FPages = new QStackedWidget(FFrame);
    layout->addWidget(FPages);
    FModel = new TArchiveListModel(*this);
    FModel->setParent(FFrame);

    lvMain = new QListView(FPages);
    lvMain->setObjectName(QStringLiteral("lvMain"));
    lvMain->setModel(FModel);
    lvMain->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvMain->setUniformItemSizes(true);
    lvMain->setResizeMode(QListView::Adjust);
    tvDetails = new QTreeView(FPages);
    tvDetails->setObjectName(QStringLiteral("tvDetails"));
    tvDetails->setModel(FModel);
    tvDetails->setSelectionModel(lvMain->selectionModel());
    tvDetails->setRootIsDecorated(false);
    tvDetails->setUniformRowHeights(true);
    tvDetails->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvDetails->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvDetails->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvDetails->setIconSize(QSize(20, 20));
    tvDetails->header()->setSectionsClickable(false);
    tvDetails->setColumnWidth(0, 200);
    tvDetails->setColumnWidth(1, 160);
    tvDetails->setColumnWidth(2, 90);

    pnPassword = new QWidget(FPages);
    pnPassword->setObjectName(QStringLiteral("pnPassword"));
    auto* pw = new QVBoxLayout(pnPassword);
    auto* imgPassword = new QLabel(pnPassword);
    imgPassword->setPixmap(FFrame->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    imgPassword->setAlignment(Qt::AlignCenter);
    lblPassword = new QLabel(QStringLiteral("The document is password protected"), pnPassword);
    lblPassword->setObjectName(QStringLiteral("lblPassword"));
    lblPassword->setAlignment(Qt::AlignCenter);
    lblPassword->setWordWrap(true);
    btnPassword = new QPushButton(QStringLiteral("Enter password"), pnPassword);
    btnPassword->setObjectName(QStringLiteral("btnPassword"));
    pw->addStretch(1);
    pw->addWidget(imgPassword);
    pw->addWidget(lblPassword);
    pw->addWidget(btnPassword, 0, Qt::AlignHCenter);
    pw->addStretch(2);  // a third of the free height above

    FPages->addWidget(lvMain);
    FPages->addWidget(tvDetails);
    FPages->addWidget(pnPassword);

    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(lvMain), static_cast<QAbstractItemView*>(tvDetails)})
        QObject::connect(view, &QAbstractItemView::doubleClicked, FFrame, [this] { OpenSelected(); });
    QObject::connect(lvMain->selectionModel(), &QItemSelectionModel::selectionChanged, FFrame,
                     [this] { UpdateArchiveInfo(); });
    QObject::connect(btnPassword, &QPushButton::clicked, FFrame, [this] { BtnPasswordClick(); });
}

QString TfrPreviewArchive::TypeOf(int32_t n) const
{
    const TArchiveEntry& e = ArchiveFiles[static_cast<size_t>(n)];
    if (e.IsFolder) return Text(Lang_e_General[6], "Folder");
    return Q(Files.GetType(e.strName));
}

QAbstractItemView* TfrPreviewArchive::View() const
{
    return FViewStyle == 1 ? static_cast<QAbstractItemView*>(tvDetails) : static_cast<QAbstractItemView*>(lvMain);
}

bool TfrPreviewArchive::PreviewFile(const std::string& fileName, TExtensionList)
{
    if (Host.CanPreviewAbort()) return false;
    if (FViewStyle < 0) ChangeViewStyle(2);
    PreviewedFileName = fileName;
    IsPasswordProtected = false;
    btnPassword->setText(Text(Lang_s_PreviewMain[37], "Enter password"));
    return OpenArchive();
}

bool TfrPreviewArchive::OpenArchive()
{
    ClearPreview();
    const TArchiveClass kind = FindDecompressFormat(PreviewedFileName);
    const TOtherArchive other = kind == TArchiveClass::None ? OtherArchiveOf(PreviewedFileName) : TOtherArchive::None;
    if (kind == TArchiveClass::None && other == TOtherArchive::None) return false;
    TPreviewReader reader(Host.PreviewedFile.FileIndex, [this] { return Host.CanPreviewAbort(); },
                          [this](double p) { Host.ChangeProgress(p); });
    TListResult result =
        other != TOtherArchive::None
            ? ListOtherArchive(other, reader, [this] { return Host.CanPreviewAbort(); }, [] { ProcessMessagesNow(); },
                               PreviewedFileName)
            : ListArchive(SourceOf(reader, [this] { return Host.CanPreviewAbort(); }), kind, PreviewedFileName,
                          ArchivePassword);
    if (result.Entries.empty() && result.Status != TListStatus::Aborted && MayBeDiskImage(PreviewedFileName))
        result = ListOtherArchive(TOtherArchive::Disk, reader, [this] { return Host.CanPreviewAbort(); }, {});
    FStatus = result.Status;
    if (result.Status == TListStatus::Aborted || Host.CanPreviewAbort()) return false;
    if (result.Entries.empty()) {
        // Only a password can open it: the panel. Anything else that lists
        // nothing (random bytes, another format, damage) shows the icon.
        if (!result.Encrypted) return false;
        ShowPasswordPanel(!ArchivePassword.empty());
        return true;
    }
    FPages->setCurrentWidget(View());
    ProcessMessages();
    ShowEntries(std::move(result.Entries));
    IsPasswordProtected = false;
    if (Host.OnTypeChanged) Host.OnTypeChanged(Host.FPreviewType);
    return true;
}

void TfrPreviewArchive::ShowPasswordPanel(bool wrongPassword)
{
    lblPassword->setText(wrongPassword
                             ? Text(Lang_s_PreviewMain[33], "The password is wrong or the archive is damaged")
                             : Text(Lang_s_PreviewMain[32], "The archive is password protected"));
    FPages->setCurrentWidget(pnPassword);
    IsPasswordProtected = true;
}

void TfrPreviewArchive::BtnPasswordClick()
{
    if (AskPassword(ArchivePassword, FFrame)) {
        const bool ok = OpenArchive();
        if (!ok) ShowPasswordPanel(true);
    }
}

std::vector<int32_t> TfrPreviewArchive::SortedChildren(const std::vector<TArchiveEntry>& entries, int32_t dir) const
{
    std::vector<int32_t> items;
    if (&entries == &ArchiveFiles && !FChildren.empty()) {
        items = FChildren[dir < 0 ? entries.size() : static_cast<size_t>(dir)];
    } else {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].ParentIndex == dir) items.push_back(static_cast<int32_t>(i));
    }
    SortArchiveItems(entries, items);
    return items;
}

void TfrPreviewArchive::ShowFolder(int32_t dir)
{
    if (dir >= static_cast<int32_t>(ArchiveFiles.size())) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FShownDir = dir;
    FShownItems = SortedChildren(ArchiveFiles, dir);
    FModel->Reset(FViewStyle == 0 ? 48 : FViewStyle == 2 ? 32 : 20);
    UpdateArchiveInfo();
    QApplication::restoreOverrideCursor();
}

int32_t TfrPreviewArchive::EntryOfRow(int row) const
{
    if (FShownDir >= 0) {
        if (row == 0) return -2;  // ".."
        --row;
    }
    return row >= 0 && row < static_cast<int>(FShownItems.size()) ? FShownItems[static_cast<size_t>(row)] : -1;
}

void TfrPreviewArchive::GoUp()
{
    if (FShownDir >= 0) ShowFolder(ArchiveFiles[static_cast<size_t>(FShownDir)].ParentIndex);
}

void TfrPreviewArchive::OpenSelected()
{
    const QModelIndex current = View()->currentIndex();
    if (!current.isValid()) return;
    const int32_t n = EntryOfRow(current.row());
    if (n == -2) GoUp();
    else if (n >= 0 && ArchiveFiles[static_cast<size_t>(n)].IsFolder) ShowFolder(n);
}

void TfrPreviewArchive::UpdateArchiveInfo()
{
    if (!Host.OnArchiveInfoChanged) return;
    const QModelIndexList selected = lvMain->selectionModel()->selectedRows(0);
    int64_t count = 0, size = 0;
    bool hasFiles = false;
    auto add = [&](int row) {
        const int32_t n = EntryOfRow(row);
        if (n < 0) return;
        ++count;
        const TArchiveEntry& e = ArchiveFiles[static_cast<size_t>(n)];
        if (!e.IsFolder) {
            hasFiles = true;
            if (e.iSize > 0) size += e.iSize;  // entries without a size add nothing
        }
    };
    if (!selected.isEmpty()) {
        for (const QModelIndex& i : selected) add(i.row());
    } else {
        for (int row = 0, rows = FModel->rowCount(); row < rows; ++row) add(row);
    }
    Host.OnArchiveInfoChanged(count, hasFiles, size);
}

void TfrPreviewArchive::ChangeViewStyle(int style)
{
    if (style < 0 || style > 3) return;
    FViewStyle = style;
    if (style == 1) {
        if (!IsPasswordProtected) FPages->setCurrentWidget(tvDetails);
    } else {
        const int size = style == 0 ? 48 : style == 2 ? 32 : 20;
        lvMain->setViewMode(style == 3 ? QListView::ListMode : QListView::IconMode);
        lvMain->setFlow(style == 3 ? QListView::TopToBottom : QListView::LeftToRight);
        lvMain->setWrapping(true);
        lvMain->setIconSize(QSize(size, size));
        lvMain->setGridSize(style == 3 ? QSize() : QSize(size + 64, size + 36));
        lvMain->setWordWrap(style != 3);
        if (!IsPasswordProtected) FPages->setCurrentWidget(lvMain);
    }
    FModel->Reset(style == 0 ? 48 : style == 2 ? 32 : 20);
    if (Host.OnArchiveViewStyleChanged) Host.OnArchiveViewStyleChanged(style);
}

void TfrPreviewArchive::SetNextViewStyle()
{
    // 2 -> 3 -> 1 -> 0 -> 2
    static constexpr int Next[4] = {2, 0, 3, 1};
    ChangeViewStyle(Next[FViewStyle < 0 ? 2 : FViewStyle]);
}

void TfrPreviewArchive::ClearPreview()
{
    ArchiveFiles.clear();
    FChildren.clear();
    FShownItems.clear();
    FShownDir = -1;
    FListed = false;
    FModel->Reset(FViewStyle == 0 ? 48 : FViewStyle == 2 ? 32 : 20);
    if (FPages->currentWidget() == pnPassword) FPages->setCurrentWidget(View());
}

bool TfrPreviewArchive::IsFocused() const { return lvMain->hasFocus() || tvDetails->hasFocus(); }

void TfrPreviewArchive::SetFocusToShowed()
{
    if (!IsPasswordProtected) View()->setFocus();
}

void TfrPreviewArchive::KeyDown(QKeyEvent& key)
{
    if (key.key() == Qt::Key_Backspace) GoUp();
    else if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) OpenSelected();
    else if (key.key() == Qt::Key_A && (key.modifiers() & Qt::ControlModifier)) View()->selectAll();
}

bool TfrPreviewArchive::PreviewSFXFile(const std::string& fileName)
{
    if (Host.CanPreviewAbort()) return false;
    if (!Host.PrefillPreviewedFile(0, 16, false) || !pe::MatchesDosHeader(Host.PreviewedFile.Data)) return false;
    if (FViewStyle < 0) ChangeViewStyle(2);
    PreviewedFileName = fileName;
    IsPasswordProtected = false;
    return OpenSFXArchive();
}

void TfrPreviewArchive::ShowEntries(std::vector<arc::TArchiveEntry> entries)
{
    ArchiveFiles = std::move(entries);
    LinkArchiveParents(ArchiveFiles);
    // Children per folder in one pass; each list is sorted when it is shown.
    FChildren.assign(ArchiveFiles.size() + 1, {});
    for (size_t i = 0; i < ArchiveFiles.size(); ++i) {
        const int32_t p = ArchiveFiles[i].ParentIndex;
        FChildren[p < 0 ? ArchiveFiles.size() : static_cast<size_t>(p)].push_back(static_cast<int32_t>(i));
    }
    FListed = true;
    ShowFolder(-1);
}

bool TfrPreviewArchive::OpenSFXArchive()
{
    ClearPreview();
    TPreviewReader reader(Host.PreviewedFile.FileIndex, [this] { return Host.CanPreviewAbort(); },
                          [this](double p) { Host.ChangeProgress(p); });
    for (const char* format : {"zip", "rar"}) {
        TListResult result = ListArchive(SourceOf(reader, [this] { return Host.CanPreviewAbort(); }),
                                         TArchiveClass::Archive, PreviewedFileName, {}, format);
        if (result.Status == TListStatus::Aborted || Host.CanPreviewAbort()) return false;
        if (result.Entries.empty()) continue;
        FStatus = result.Status;
        FPages->setCurrentWidget(View());
        ShowEntries(std::move(result.Entries));
        return true;
    }
    return false;
}

bool TfrPreviewArchive::GetThumbnail(TThumbnailRequest& request)
{
    if (!request.WantContent) return false;
    const TArchiveClass kind = FindDecompressFormat(request.FileName);
    const TOtherArchive other = kind == TArchiveClass::None ? OtherArchiveOf(request.FileName) : TOtherArchive::None;
    if (kind == TArchiveClass::None && other == TOtherArchive::None) return false;
    TPreviewReader reader(Host.ThumbnailFile.FileIndex, [this] { return Host.CanThumbnailAbort(); });
    TListResult result =
        other != TOtherArchive::None
            ? ListOtherArchive(other, reader, [this] { return Host.CanThumbnailAbort(); }, [] { ProcessMessagesNow(); },
                               request.FileName)
            : ListArchive(SourceOf(reader, [this] { return Host.CanThumbnailAbort(); }), kind, request.FileName, {});
    if (result.Entries.empty() && result.Status != TListStatus::Aborted && MayBeDiskImage(request.FileName))
        result = ListOtherArchive(TOtherArchive::Disk, reader, [this] { return Host.CanThumbnailAbort(); }, {});
    if (result.Status == TListStatus::Aborted || (result.Entries.empty() && !result.Encrypted)) return false;
    if (result.Entries.empty()) {
        request.IsPasswordProtected = true;
        return true;
    }
    std::vector<TArchiveEntry> entries = std::move(result.Entries);
    LinkArchiveParents(entries);
    const std::vector<int32_t> top = SortedChildren(entries, -1);
    if (top.empty()) return false;
    const int w = std::max(13, request.Width), h = std::max(13, request.Height);
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(request.Background);
    QImage rows(w - 12, h - 12, QImage::Format_RGB32);
    rows.fill(request.Background);
    QPainter painter(&rows);
    painter.setPen(DarkenColor(QApplication::palette().color(QPalette::WindowText), -30));
    for (size_t r = 0; r < top.size(); ++r) {
        const int y = static_cast<int>(r) * 20;
        if (y > rows.height()) break;
        const TArchiveEntry& e = entries[static_cast<size_t>(top[r])];
        const QPixmap icon = IconPicture(IconOf(e), 16);
        if (!icon.isNull()) painter.drawPixmap(0, y, icon.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        const QRect box(19, y + 2, rows.width() - 19, 18);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(Q(e.strName), Qt::ElideRight, box.width()));
    }
    painter.end();
    QPainter whole(&picture);
    whole.drawImage(6, 6, rows);
    whole.end();
    request.Picture = picture;
    return true;
}

void TfrPreviewArchive::TestDump(std::vector<std::string>& lines) const
{
    lines.push_back("entries=" + std::to_string(ArchiveFiles.size()));
    lines.push_back(std::string("archive.state=") + (IsPasswordProtected ? "password" : FListed ? "listed" : "empty"));
    if (IsPasswordProtected) lines.push_back("archive.message=" + lblPassword->text().toStdString());
    lines.push_back("archive.folder=" + (FShownDir >= 0 ? ArchiveFiles[static_cast<size_t>(FShownDir)].strName : std::string("/")));
    lines.push_back("archive.style=" + std::to_string(FViewStyle));
    std::string items;
    const int rows = FModel->rowCount();
    for (int r = 0; r < rows && r < 50; ++r) {
        if (r) items += "|";
        items += FModel->data(FModel->index(r, 0), Qt::DisplayRole).toString().toStdString();
        const std::string size = FModel->data(FModel->index(r, 2), Qt::DisplayRole).toString().toStdString();
        if (!size.empty()) items += " (" + size + ")";
    }
    lines.push_back("archive.rows=" + std::to_string(rows));
    lines.push_back("archive.items=" + items);
}
