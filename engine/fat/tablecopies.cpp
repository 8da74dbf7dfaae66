// Table copies that differ: the entries of the live files and folders say
// which copy is right. Each live chain is followed in a copy; a chain that
// meets a free cluster, ends before its file's size or goes on past it, a
// cluster two chains reach, and a cluster in use that no chain reaches are
// each a disagreement. The first copy where they differ, the second, or the
// mix the loading took (per sector: no impossible value, more in use), is
// kept, whichever disagrees least.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/fat/e_uFAT.h"
#include "foundation/uMessageLoop.h"

namespace {

enum class TMix : uint8_t { Loaded, First, Second };

// Clusters a folder's chain is followed at most, as the walk reads it.
constexpr int64_t kMaxFolderClusters = 8193;

class TCopies {
public:
    TCopies(const TFATInfo& info, int32_t bits, int64_t bytesPerSector, uint32_t bad)
        : info_(info), bits_(bits), bps_(bytesPerSector), bad_(bad),
          end_(std::min<int64_t>(int64_t(info.FATTable.size()), info.ClusterCount + 2))
    {
    }

    int64_t End() const { return end_; }
    uint8_t ChoiceOf(int64_t c) const
    {
        const int64_t sector = c * bits_ / 8 / bps_;
        return sector < int64_t(info_.TableChoice.size()) ? info_.TableChoice[size_t(sector)] : 0;
    }
    // Entry c of the table the mix gives.
    uint32_t Entry(int64_t c, TMix mix) const
    {
        const uint8_t choice = ChoiceOf(c);
        if (choice == 0 || mix == TMix::Loaded) return info_.FATTable[size_t(c)];
        const uint8_t wanted = mix == TMix::First ? TABLE_FIRST_TAKEN : TABLE_SECOND_TAKEN;
        return choice == wanted ? info_.FATTable[size_t(c)] : info_.OtherTable[size_t(c)];
    }
    bool Used(uint32_t v) const { return v != 0 && v != FAT_ENTRY_UNKNOWN && v != bad_; }

    int64_t Disagreements(const std::vector<TFATChainStart>& starts, TMix mix) const
    {
        std::vector<uint8_t> reached(size_t(std::max<int64_t>(end_, 0)), 0);
        int64_t count = 0;
        for (const TFATChainStart& s : starts) {
            const bool folder = s.Clusters < 0;
            const int64_t most = folder ? kMaxFolderClusters : s.Clusters;
            int64_t c = s.First;
            for (int64_t k = 0; k < most; ++k) {
                if (c < 2 || c >= end_) {
                    ++count;
                    break;
                }
                if (reached[size_t(c)] < 2) ++reached[size_t(c)];
                const uint32_t v = Entry(c, mix);
                if (v == FAT_ENTRY_UNKNOWN) break;
                if (v == 0) {
                    ++count;  // the chain meets a free cluster
                    break;
                }
                if (v >= bad_) {
                    count += !folder && k + 1 < most;  // it ends before the size
                    break;
                }
                if (!folder && k + 1 == most) {
                    ++count;  // it goes on past the size
                    break;
                }
                c = v;
            }
        }
        for (int64_t c = 2; c < end_; ++c) {
            if (reached[size_t(c)] > 1) ++count;
            else if (reached[size_t(c)] == 0 && Used(Entry(c, mix))) ++count;
        }
        return count;
    }

private:
    const TFATInfo& info_;
    int32_t bits_;
    int64_t bps_;
    uint32_t bad_;
    int64_t end_;
};

}  // namespace

void ResolveTableCopies(TFATInfo& info, TFileSystem fs, int64_t bytesPerSector, const std::vector<TFATChainStart>& starts)
{
    if (info.TableChoice.empty() || info.OtherTable.size() != info.FATTable.size() || bytesPerSector <= 0) return;
    const int32_t bits = fs == fsFAT12 ? 12 : fs == fsFAT16 ? 16 : 32;
    const TCopies copies(info, bits, bytesPerSector, TFAT::BadMark(fs));
    TMix best = TMix::Loaded;
    int64_t least = copies.Disagreements(starts, TMix::Loaded);
    for (const TMix mix : {TMix::First, TMix::Second}) {
        ProcessMessages();
        const int64_t d = copies.Disagreements(starts, mix);
        if (d < least) {
            least = d;
            best = mix;
        }
    }
    if (best == TMix::Loaded) return;
    const uint8_t wanted = best == TMix::First ? TABLE_FIRST_TAKEN : TABLE_SECOND_TAKEN;
    for (int64_t c = 2; c < copies.End(); ++c) {
        const uint8_t choice = copies.ChoiceOf(c);
        if (choice != 0 && choice != wanted) std::swap(info.FATTable[size_t(c)], info.OtherTable[size_t(c)]);
    }
    for (uint8_t& choice : info.TableChoice) {
        if (choice == 0 || choice == wanted) continue;
        info.Damage.TableSectorsRepaired += wanted == TABLE_SECOND_TAKEN ? 1 : -1;
        choice = wanted;
    }
}
