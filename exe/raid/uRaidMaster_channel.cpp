// The RAID wizard's verbs and dump for the test channel (TARNWICK_TEST_HOOKS=1).
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>

#include "engine/drives/e_uDrives.h"
#include "exe/raid/uRaidGraphics.h"
#include "exe/raid/uRaidMaster.h"
#include "foundation/uMessageHook.h"
#include "foundation/uSha256.h"

namespace {

// The manual page's verbs: a parameter by its value, members by caption.
bool RaidManualTestCommand(TfrmRaidManual& page, const std::string& command)
{
    const auto [verb, argument] = SplitTestCommand(command);
    // atoi gives 0 for text without a leading number, so this can run before the verb is known:
    // "add" ignores it and reads argument itself.
    const int32_t value = std::atoi(argument.c_str());
    if (verb == "type") return page.ChooseValue(page.TypeBox(), value);
    if (verb == "order") return page.ChooseValue(page.OrderBox(), value);
    if (verb == "size") return page.ChooseValue(page.SizeBox(), value);
    if (verb == "group") return page.ChooseValue(page.GroupBox(), value);
    if (verb == "goffset") return page.ChooseValue(page.GroupOffsetBox(), value);
    if (verb == "sector") return page.ChooseValue(page.SectorBox(), value);
    if (verb == "byteorder") return page.ChooseValue(page.ByteOrderBox(), value);
    if (verb == "orderauto") {
        // Any number but 0 turns the automatic order on. A bare "orderauto" turns it off, since an
        // empty argument reads as 0.
        page.SetOrderAuto(value != 0);
        return true;
    }
    if (verb == "add") {
        QTreeWidget* list = page.AvailableList();
        // The walk stops at the first entry that fits, so of two members with the same caption the
        // upper one is moved.
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const int32_t n = list->topLevelItem(i)->data(0, Qt::UserRole).toInt();
            // The number kept in the item is checked before it indexes Drives.List, so an entry
            // whose drive is gone is passed over.
            if (Drives.IsWrongNumber(n)) continue;
            if (Drives.List[size_t(n)].Caption == argument || RaidDiskCaption(n) == argument ||
                list->topLevelItem(i)->text(0).toStdString() == argument) {
                // MoveAvailableToSelected is given no drive, so the wanted one has to be the
                // selection first.
                page.SelectAvailable({n});
                page.MoveAvailableToSelected(-1);
                return true;
            }
        }
        return false;
    }
    if (verb == "empty") {
        page.AddSelectedDisk(-1, -1, 0, 0);
        return true;
    }
    if (verb == "clear") {
        // Builds the index of each row, for example {0, 1, 2} for three rows, because
        // RemoveSelectedDisks takes its rows from the selection. With no rows the list is simply
        // empty.
        std::vector<int> all(page.Model().Rows.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = int(i);
        page.SelectSelected(all);
        page.RemoveSelectedDisks();
        return true;
    }
    if (verb == "update") {
        page.UpdateResult();
        return true;
    }
    if (verb == "offset") {
        // "offset ROW BYTES": the data offset of the member in that row, as its edit dialog sets it.
        const auto [row, bytes] = SplitTestCommand(argument);
        const int r = std::atoi(row.c_str());
        const long long offset = std::atoll(bytes.c_str());
        // The sign of r is tested before the cast, as a negative row would turn into a huge
        // size_t. The test for empty bytes tells "offset 2", which is refused, from "offset 2 0",
        // which sets the offset to 0; atoll reads both as 0.
        if (r < 0 || size_t(r) >= page.Model().Rows.size() || offset < 0 || bytes.empty()) return false;
        page.SelectSelected({r});
        const auto dialog = page.OnEditDisk;
        page.OnEditDisk = [offset](int64_t& o, int64_t&, int32_t) {
            o = offset;
            return true;
        };
        page.EditDiskInfo();
        page.OnEditDisk = dialog;
        return true;
    }
    return false;
}

}  // namespace

// Runs one verb against the open wizard. False means no wizard, the wrong page, a bad argument or
// an unknown verb; branches that don't return a result of their own fall through to the final
// true.
bool RaidMasterTestCommand(const std::string& command)
{
    TfRaidMaster* m = fRaidMaster;
    if (!m) return false;
    const auto [verb, argument] = SplitTestCommand(command);
    // The wizard gets the verb first, so one that RunTestVerb accepts doesn't reach the branches
    // below.
    if (m->RunTestVerb(verb)) return true;
    if (verb == "method") {
        if (!m->AnalyseTypePage() || m->ActivePage() != rpAnalyseType) return false;
        const int n = std::atoi(argument.c_str());
        // The range is checked before the cast, so no number outside 0 to 3 becomes a
        // TRaidAnalyseType.
        if (n < 0 || n > 3) return false;
        m->AnalyseTypePage()->SetRaidAnalyseType(TRaidAnalyseType(n));
    } else if (verb == "count") {
        if (!m->SelectDrivesPage() || m->ActivePage() != rpSelectDrives) return false;
        m->SelectDrivesPage()->SetCount(std::atoi(argument.c_str()));
    } else if (verb == "manual") {
        if (m->ActivePage() != rpManual || !m->ManualPage()) return false;
        // The argument is a whole command again: "manual type 5" hands "type 5" to the page.
        return RaidManualTestCommand(*m->ManualPage(), argument);
    } else if (verb == "shot") {
        m->grab().save(QString::fromStdString(argument), "PNG");
    } else if (verb == "only") {
        // On the result page: only the Nth best listed configuration stays checked.
        if (m->ActivePage() != rpResult || !m->ResultPage()) return false;
        TfrRaidConfig* config = m->ResultPage()->Config();
        const TRaidsFound all = config->GetAllRaids();
        const std::vector<size_t> listed = config->ListedRaids();
        TRaidsFound shown;
        // shown keeps one entry for each listed row, with an empty TRaidFound where the index lies
        // past the end. That keeps positions in shown equal to row numbers, which SetChecked needs
        // below.
        for (size_t i : listed) shown.push_back(i < all.size() ? all[i] : TRaidFound{});
        const std::vector<size_t> ranked = RankedRaids(shown);
        const size_t n = size_t(std::atoi(argument.c_str()));
        // Counting starts at 1, so "only 1" takes ranked[0]. Text or 0 fails the first test, and a
        // negative number wraps to a huge size_t and fails the second.
        if (n < 1 || n > ranked.size()) return false;
        // Clearing all rows first leaves exactly the chosen one checked.
        config->SelectAll(false);
        config->SetChecked(ranked[n - 1], true);
        m->NextButton()->setEnabled(true);
    } else if (verb == "check" || verb == "uncheck") {
        const bool on = verb == "check";
        if (m->ActivePage() == rpVendor && m->VendorPage()) return m->VendorPage()->CheckNode(argument, on);
        if (m->ActivePage() != rpSelectDrives || !m->SelectDrivesPage()) return false;
        // A drive fits by its plain caption or by its RAID caption, and the first that fits
        // decides the result.
        for (int32_t n : m->SelectDrivesPage()->ListedDrives())
            if (Drives.List[size_t(n)].Caption == argument || RaidDiskCaption(n) == argument)
                return m->SelectDrivesPage()->SetDriveChecked(n, on);
        return false;
    } else
        return false;
    return true;
}

// Gives two different dumps: without a wizard, one "built" line for each array of the last run
// that still exists; with one, the state of its pages as "name=value" lines.
std::vector<std::string> RaidMasterTestDump()
{
    std::vector<std::string> lines;
    TfRaidMaster* m = fRaidMaster;
    if (!m) {
        // The arrays the last run built: caption, bytes and the digest of every byte they present.
        for (uint64_t id : RaidMasterLastBuilt()) {
            const int32_t n = Drives.FindByIdentity(id);
            // An id that no longer leads to a drive adds no line.
            if (Drives.IsWrongNumber(n)) continue;
            const TRaidInfo info = Drives.List[size_t(n)].Details().RaidInfo;
            const int64_t bytes = TRaid::GetSize(info);
            // A sector size of 0 or less becomes 512, which also keeps the divisions below from
            // dividing by zero.
            const int32_t bps = info.BytesPerSector > 0 ? info.BytesPerSector : 512;
            TSha256 digest;
            std::vector<uint8_t> buffer(size_t(1) << 20);
            // Sectors that fit the 1 MiB buffer: 2048 at 512 bytes each, 256 at 4096.
            const int64_t step = int64_t(buffer.size()) / bps;
            for (int64_t sector = 0; sector < bytes / bps; sector += step) {
                // The last round takes what is left: an array of 2050 sectors of 512 bytes is read
                // as 2048 and then 2.
                const int64_t count = std::min<int64_t>(step, bytes / bps - sector);
                // Cleared before each read, so that whatever ReadSectors leaves unwritten counts
                // as zeros and not as bytes of the round before, which would make the digest
                // depend on leftovers.
                std::fill(buffer.begin(), buffer.end(), 0);
                Raid.ReadSectors(info, sector, count, buffer.data(), bps);
                // Only the bytes of this round are hashed, not the whole buffer, which matters in
                // a short last round.
                digest.Update(buffer.data(), size_t(count * bps));
            }
            lines.push_back("built=" + Drives.List[size_t(n)].Caption + "," + std::to_string(bytes) + "," + digest.Hex());
        }
        return lines;
    }
    m->DumpPage(lines);
    lines.push_back(std::string("back=") + (m->BackButton()->isVisible() ? (m->BackButton()->isEnabled() ? "on" : "off") : "hidden"));
    lines.push_back("searching=" + std::string(m->IsSearching() ? "1" : "0"));
    if (m->AnalyseTypePage()) lines.push_back("method=" + std::to_string(int(m->Method())));
    if (m->SelectDrivesPage()) {
        lines.push_back("count=" + std::to_string(m->SelectDrivesPage()->Count()));
        for (int32_t n : m->SelectDrivesPage()->ListedDrives())
            lines.push_back(std::string("disk=") + (m->SelectDrivesPage()->IsDriveChecked(n) ? "1," : "0,") +
                            Drives.List[size_t(n)].Caption);
    }
    if (m->ActivePage() == rpManual && m->ManualPage()) {
        TfrmRaidManual* page = m->ManualPage();
        lines.push_back("manual_next=" + m->NextButton()->text().toStdString());
        lines.push_back(std::string("manual_pending=") + (page->ResultPending() ? "1" : "0"));
        QTreeWidget* selected = page->SelectedList();
        for (int i = 0; i < selected->topLevelItemCount(); ++i)
            lines.push_back("manual_row=" + selected->topLevelItem(i)->text(0).toStdString());
        const TRaidGrid& grid = page->Graphics()->Grid();
        if (grid.CanShow) lines.push_back("manual_grid=" + RaidGridText(grid, 6));
        // The result tree, depth first: DEPTH,TEXT.
        std::vector<std::pair<QTreeWidgetItem*, int>> stack;
        QTreeWidget* tree = page->ResultTree();
        // Pushed last to first, because the stack gives back the latest entry first. With roots A
        // and B, A is popped first and its children land above B, so the lines come in the order
        // the tree shows.
        for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) stack.push_back({tree->topLevelItem(i), 0});
        // The limit counts all lines gathered so far, not just those of the tree. It ends a very
        // large tree early, while the lines added further down still follow.
        while (!stack.empty() && lines.size() < 5000) {
            auto [item, depth] = stack.back();
            stack.pop_back();
            lines.push_back("manual_tree=" + std::to_string(depth) + "," + item->text(0).toStdString());
            for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back({item->child(i), depth + 1});
        }
    }
    if (m->ProgressPage()) {
        lines.push_back("bar=" + std::to_string(m->ProgressPage()->Bar()->value()));
        lines.push_back("percent=" + m->ProgressPage()->ProgressLabel()->text().toStdString());
    }
    // The configurations of the visible list, best first.
    const TfrRaidConfig* config = m->ActivePage() == rpResult && m->ResultPage() ? m->ResultPage()->Config()
                                  : m->ProgressPage()                            ? m->ProgressPage()->Config()
                                                                                 : nullptr;
    // Null when neither the result page is active nor a progress page exists; no candidates are
    // listed then.
    if (config) {
        const TRaidsFound all = config->GetAllRaids();
        const std::vector<size_t> listed = config->ListedRaids();
        TRaidsFound shown;
        std::vector<bool> checked;
        for (size_t row = 0; row < listed.size(); ++row)
            if (listed[row] < all.size()) {
                shown.push_back(all[listed[row]]);
                checked.push_back(config->IsChecked(row));
            }
        // RankedRaids gives positions in shown, best first, so they index shown and not the rows
        // of the list.
        for (size_t i : RankedRaids(shown)) lines.push_back("candidate=" + RaidCandidateLine(shown[i]));
    }
    return lines;
}
