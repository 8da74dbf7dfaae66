/*
 * Runs the engineer commands: a test write on a member disk, a read test through an assembled
 * array and a window that lists the detected arrays. PrepareMenu fills the write submenu when the
 * mode is on and empties it when it is off; a chosen item asks OnGetSelectedDrive for the drive
 * and passes its own tag on as the block size. The engine does the reading and writing, and the
 * commands here turn its result into a message box. The list window makes its pages from
 * EngineerRaidInfoLines when it is constructed and is not refreshed afterwards.
 */
#include "exe/mainwindow/uEngineerMode.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <optional>

#include "engine/drives/e_uDrives.h"
#include "engine/raid/e_uEngineerMode.h"
#include "engine/raid/e_uRaid.h"
#include "exe/mainwindow/uMainActions.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageHook.h"

namespace {

const char* const WriteBlocksCommand = "actEngineerRaidWriteBlocks";
const char* const ReadBlocksCommand = "actEngineerRaidReadBlocks";
const char* const RaidsInfoCommand = "actEngineerRaidsInfo";

// Holds the wait cursor for a scope. Qt keeps override cursors on a stack, so each set needs
// exactly one restore; copying is deleted because a copy would restore twice.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// The write submenu inside a list menu: the menu of the item bound to the write command.
QMenu* WriteBlocksSubmenu(QMenu* listMenu)
{
    // The submenu is known by the name of the item that carries it, so the item must keep the
    // object name of the write command.
    for (QAction* item : listMenu->actions())
        if (item->menu() && item->objectName() == QLatin1String(WriteBlocksCommand)) return item->menu();
    return nullptr;
}

// "label: value", trimmed, two blanks per indent level in front; empty stays empty.
std::string MemoLine(const std::string& label, const std::string& value, int indent = 0)
{
    // For example "Raid type" with the value "RAID 5" and indent 1 gives "  Raid type: RAID 5". A
    // label without a value gives just "Disks:", and a value without a label stands alone. The
    // indent goes in after the trimming, which would otherwise remove it.
    std::string line;
    if (!TrimText(label).empty()) line = label + ":";
    if (!value.empty()) line += " " + value;
    line = TrimText(line);
    if (!line.empty()) line.insert(0, size_t(2 * indent), ' ');
    return line;
}

std::string MemberName(const TRaidDisk& disk)
{
    // A member without a valid drive number is an empty place in the array; it has to be caught
    // before the number is used as an index.
    if (Drives.IsWrongNumber(disk.DriveNumber)) return "Empty ";
    const TDriveInfo& drive = Drives.List[size_t(disk.DriveNumber)];
    return TrimText(drive.Drive).empty() ? drive.Caption : "Drive " + drive.Drive;
}

// Where the window stood when it was closed last in this run.
std::optional<QPoint> LastRaidInfoPosition;

}  // namespace

// ---- Commands ----

void TEngineerCommands::RaidWriteBlocksCreateMenu(QMenu* parent)
{
    // The tag is stored in the item and captured by the handler. The drive is asked for at the
    // click, not when the menu is built, so the selection of that moment counts.
    auto add = [this, parent](const QString& caption, int32_t tag) {
        QAction* item = parent->addAction(caption);
        item->setData(tag);
        QObject::connect(item, &QAction::triggered, parent, [this, tag] {
            if (OnGetSelectedDrive) RaidWriteBlocks(OnGetSelectedDrive(), tag);
        });
    };
    for (const int32_t size : TRaid::GetAllBlockSizes(rt5, true, -1)) add(QString::fromStdString(FormatSize(size)), size);
    // The separator gets data 0, a value that none of the commands below it uses as a tag.
    parent->addSeparator()->setData(0);
    add(QStringLiteral("RAID 1"), TEngineerMode::kRaid1Block);
    add(QStringLiteral("JBOD"), TEngineerMode::kJbodBlock);
}

void TEngineerCommands::RaidWriteBlocksDestroyMenu(QMenu* parent)
{
    // A copy of the list is walked, because removeAction changes the menu's own. An item is
    // deleted only if the menu is its parent; one owned elsewhere is just taken out.
    const QList<QAction*> items = parent->actions();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        parent->removeAction(*it);
        if ((*it)->parent() == parent) delete *it;
    }
}

void TEngineerCommands::RaidWriteBlocks(int32_t driveNumber, int32_t blockSize)
{
    if (Drives.IsWrongNumber(driveNumber)) return;
    // Caption and identity are copied before the question. The message box runs a message loop,
    // during which drives may come and go, so neither the number nor a reference into the list may
    // be relied on after it.
    const std::string caption = Drives.List[size_t(driveNumber)].Caption;
    const uint64_t identity = Drives.List[size_t(driveNumber)].Identity;
    if (ShowMessageBox(caption + " will be modified. Do you want to continue?", MB_ICONQUESTION, MB_OKCANCEL) != IDOK)
        return;
    // The list may have changed while the question was open.
    const int32_t number = Drives.List.IndexOfIdentity(identity);
    // The drive left while the question was open, so nothing is written.
    if (number < 0) return;
    const TDriveInfo& drive = Drives.List[size_t(number)];
    // Tested before the write: a step of zero or less would give no distance from one marker to
    // the next.
    if (TEngineerMode::GetWriteStep(drive, blockSize) <= 0) {
        ShowMessageBox("Unknown error: block size <= 0", MB_ICONWARNING, MB_OK);
        return;
    }
    TEngineerMode::TWriteResult result;
    {
        // The inner block ends the wait cursor before a message box opens.
        TWaitCursor wait;
        result = TEngineerMode::RaidWriteBlocks(drive, blockSize);
    }
    // Three outcomes: refused or nothing written, kMarkers sectors written, or a number in
    // between, which is reported as a partial update.
    if (result.Refused || result.Written == 0) {
        std::string text = "Cannot write information on " + caption + ".";
        if (!result.Reason.empty()) text += "\r\n\r\n" + result.Reason;
        ShowMessageBox(text, MB_ICONWARNING, MB_OK);
    } else if (result.Written == TEngineerMode::kMarkers) {
        ShowMessageBox(caption + " has been successfully updated.", MB_ICONINFORMATION, MB_OK);
    } else {
        ShowMessageBox(caption + " has been partially updated. Only " + std::to_string(result.Written) +
                           " sectors was written from " + std::to_string(TEngineerMode::kMarkers),
                       MB_ICONWARNING, MB_OK);
    }
}

void TEngineerCommands::RaidReadBlocks(int32_t driveNumber)
{
    if (Drives.IsWrongNumber(driveNumber)) return;
    TEngineerMode::TReadResult result;
    {
        // As with the write, the cursor is restored before the verdict is shown.
        TWaitCursor wait;
        result = TEngineerMode::RaidReadBlocks(Drives.List[size_t(driveNumber)]);
    }
    if (result.Refused) ShowMessageBox(result.Reason, MB_ICONWARNING, MB_OK);
    else ShowMessageBox(result.Text, result.Good ? MB_ICONINFORMATION : MB_ICONWARNING, MB_OK);
}

void TEngineerCommands::RaidShowInfo(QWidget* parent)
{
    // exec blocks until the window closes, and its last position is kept for the next opening in
    // this run. The first time there is none and Qt places the window.
    TfEngineerRaidInfo form(RaidVendors.EngineerItems(), parent);
    if (LastRaidInfoPosition) form.move(*LastRaidInfoPosition);
    form.exec();
    LastRaidInfoPosition = form.pos();
}

void TEngineerCommands::PrepareMenu(QMenu* listMenu, TMainActions& actions, bool engineerMode)
{
    // The three commands are switched before the submenu is looked for, so they follow the mode in
    // menus without a write submenu too.
    for (const char* name : {WriteBlocksCommand, ReadBlocksCommand, RaidsInfoCommand}) {
        actions.SetVisible(name, engineerMode);
        actions.SetEnabled(name, engineerMode);
    }
    QMenu* sub = WriteBlocksSubmenu(listMenu);
    if (!sub) return;
    // Filled just when empty, so that opening the menu repeatedly does not add the items twice.
    if (!engineerMode) RaidWriteBlocksDestroyMenu(sub);
    else if (sub->actions().isEmpty()) RaidWriteBlocksCreateMenu(sub);
}

// ---- The autodetected-RAID list ----

std::vector<std::string> EngineerRaidInfoLines(const TRaidVendors::TEngineerItem& item)
{
    // The first block is the same for all arrays. The layout lines that follow depend on the RAID
    // type, so a level without parity rotation, for instance, gets no line about it. The on-disk
    // values and the members come last.
    const TRaidInfo& info = item.RaidInfo;
    std::vector<std::string> lines = {
        MemoLine("Received function", item.ReceivedFunction),
        MemoLine("Manufacturer", TRaidVendors::GetName(info.Manufacturer)),
        MemoLine("Version", item.Version),
        MemoLine("Byte order", item.BigEndian ? "BE" : "LE"),
        "",
        MemoLine("Name", info.Name),
        MemoLine("Status", TRaid::GetStatus(info.Status)),
        MemoLine("Raid type", TRaid::GetType(info.RaidType, true, false)),
    };
    if (TRaid::HasBlockOrders(info.RaidType))
        lines.push_back(MemoLine("Block order", TRaid::GetBlockOrderForProperties(info.RaidType, info.BlockOrder)));
    if (TRaid::HasBlockSizes(info.RaidType)) lines.push_back(MemoLine("Block size", FormatSize(info.BlockSize)));
    if (TRaid::HasParityGroupOffset(info.RaidType))
        lines.push_back(MemoLine("Parity group offset", info.ParityGroupOffset ? "Yes" : "No"));
    if (TRaid::HasRotateParity(info.RaidType))
        lines.push_back(MemoLine("Rotate parity count", std::to_string(info.RotateParity)));
    if (TRaid::HasDisksInGroup(info.RaidType))
        lines.push_back(MemoLine("Disks in group", std::to_string(info.DisksInGroup)));
    lines.push_back("");
    lines.push_back(MemoLine("On-disk structure", ""));
    lines.push_back(MemoLine("Raid type", item.OndiskRaidType, 1));
    // A negative value means that no order was read from the disk, and the line is left out.
    if (item.OndiskBlockOrder >= 0) lines.push_back(MemoLine("Block order", std::to_string(item.OndiskBlockOrder), 1));
    lines.push_back("");
    lines.push_back(MemoLine("Disks", ""));
    // An empty label makes MemoLine return just the indented value.
    for (const TRaidDisk& disk : info.Disks)
        lines.push_back(MemoLine("", MemberName(disk) + " (offset: " + FormatThousands(disk.Offset) +
                                         " bytes, size: " + FormatThousands(disk.Size) + " bytes)", 1));
    if (info.Disks.empty()) lines.push_back(MemoLine("", "no disks detected", 1));
    return lines;
}

TfEngineerRaidInfo::TfEngineerRaidInfo(const std::vector<TRaidVendors::TEngineerItem>& items, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("fEngineerRaidInfo"));
    setWindowTitle(QStringLiteral("Autodetected RAIDs"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(784, 561);
    setMinimumSize(600, 400);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 8, 8, 16);
    // The tab control and the "No RAIDs detected" label share one place in the layout. The end of
    // the constructor shows one of them, depending on whether there are items.
    pcMain = new QTabWidget(this);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    pcMain->setDocumentMode(true);
    lblNoItems = new QLabel(QStringLiteral("No RAIDs detected"), this);
    lblNoItems->setObjectName(QStringLiteral("lblNoItems"));
    lblNoItems->setAlignment(Qt::AlignCenter);
    body->addWidget(pcMain);
    body->addWidget(lblNoItems);
    layout->addLayout(body, 1);

    auto* pnButtons = new QWidget(this);
    pnButtons->setObjectName(QStringLiteral("pnButtons"));
    pnButtons->setFixedHeight(46);
    auto* buttons = new QHBoxLayout(pnButtons);
    buttons->addStretch(1);
    btnOk = new QPushButton(QStringLiteral("Ok"), pnButtons);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    buttons->addWidget(btnOk);
    layout->addWidget(pnButtons);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    for (const TRaidVendors::TEngineerItem& item : items) {
        // Escape in the memo reaches the window and closes it.
        auto* memo = new QPlainTextEdit(pcMain);
        memo->setReadOnly(true);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        QStringList lines;
        for (const std::string& line : EngineerRaidInfoLines(item)) lines << QString::fromStdString(line);
        memo->setPlainText(lines.join(QLatin1Char('\n')));
        // count() is read before the new page is in, so the captions begin with "RAID Array 0" and
        // match the index that Memo takes.
        pcMain->addTab(memo, QStringLiteral("RAID Array %1").arg(pcMain->count()));
        FMemos.push_back(memo);
    }
    pcMain->setVisible(!items.empty());
    lblNoItems->setVisible(items.empty());
}

QPlainTextEdit* TfEngineerRaidInfo::Memo(int index) const
{
    // An index outside the pages gives null instead of reaching past the vector.
    return index >= 0 && size_t(index) < FMemos.size() ? FMemos[size_t(index)] : nullptr;
}
