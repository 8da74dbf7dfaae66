// Arbitrary bytes as a ReFS volume header and as a metadata page: the header
// decoded, the page header of both layouts, the superblock and checkpoint,
// the page's node taken apart into live and deleted rows (with and without a
// fixed row length), and every row decoded as each table's row; the page as
// the full scan's loose-page pass takes it (its kind, volume information and
// the cluster-size probe through its children, reading the same bytes).
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include "engine/refs/e_uReFS.h"

namespace {

void ReadNode(std::span<const uint8_t> buf, int64_t root, int depth)
{
    TReFSNode node;
    if (depth > 3 || !ReadReFSNode(buf, root, node)) return;
    for (const int64_t fixed : {int64_t(0), int64_t(24)}) {
        for (const TReFSRow& r : ReadReFSRows(buf, node, fixed)) {
            if (r.Start < 0 || r.Size <= 0 || r.Start + r.Size > static_cast<int64_t>(buf.size())) __builtin_trap();
            const TReFSRowView row{buf.subspan(static_cast<size_t>(r.Start), static_cast<size_t>(r.Size))};
            (void)row.KeyType();
            (void)row.Text(row.KeyOffset() + 4, row.KeySize() - 4);
            (void)row.Text(row.ValueOffset(), row.ValueSize());
            for (const bool v1 : {false, true}) {
                (void)DecodeReFSObjectIDRow(row, v1);
                (void)DecodeReFSEntryFixed(row, v1);
                (void)ReFSFolderLinkObject(row, v1);
                (void)DecodeReFSExtentRow(row, v1);
                TReFSNameLink link;
                (void)DecodeReFSNameLink(row, v1, link);
                TReFSContainerRow container;
                (void)DecodeReFSContainerRow(buf, r.Start, v1, container);
            }
            (void)DecodeReFSVolumeInfoRow(row);
            (void)DecodeReFSAttributeRow(row);
            (void)DecodeReFSStreamRoot(row);
            (void)ReFSEntryName(row);
            (void)ReFSAllocatorFree(row);
            int64_t size = 0;
            std::span<const uint8_t> bytes;
            if (DecodeReFSResident(row, size, bytes) && (bytes.data() < row.Bytes.data() ||
                                                         bytes.data() + bytes.size() > row.Bytes.data() + row.Bytes.size()))
                __builtin_trap();
            if (fixed == 0) ReadNode(row.Bytes, row.ValueOffset(), depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::span<const uint8_t> buf(data + 1, size - 1);
    TReFSHeader header;
    (void)DecodeReFSHeader(buf, data[0] % 16, header);
    TReFSPageHeader pageHeader;
    (void)DecodeReFSPageHeaderV3(buf, 0, REFS_SIG_TREE, pageHeader);
    (void)DecodeReFSPageHeaderV1(buf, 0, data[0] & 1, pageHeader);
    const int64_t h = (data[0] & 0x80) ? REFS_PAGE_HEADER_V3 : REFS_PAGE_HEADER_V1;
    TReFSSuperblock superblock;
    (void)DecodeReFSSuperblock(buf, h, superblock);
    TReFSCheckpointRecord checkpoint;
    (void)DecodeReFSCheckpoint(buf, h, h == REFS_PAGE_HEADER_V1, checkpoint);
    // The page as a full scan meets it on its own, and where its volume would start.
    TReFSLoosePage page;
    if (DecodeReFSLoosePage(buf, 0, page)) {
        constexpr int64_t kAt = int64_t(1) << 40;
        int64_t start = 0;
        if (ReFSLooseVolumeStart(kAt, page.Address, 8, 0, start) && (start < 0 || start >= kAt)) __builtin_trap();
        TReFSLooseVolumeInfo info;
        (void)DecodeReFSLooseVolumeInfo(buf, 0, page, info);
        // Every probe reads the input again: at most 17 reads a child.
        page.Sector = kAt;
        int64_t reads = 0;
        const int64_t q = ReFSProbeSectorsPerCluster(page, 0, [&](int64_t, std::vector<uint8_t>& bytes) {
            ++reads;
            bytes.assign(buf.begin(), buf.end());
            return true;
        });
        if (reads > 17 * int64_t(std::size(page.Children)) || q < 0 || q > 65536) __builtin_trap();
    }
    // The node after a 48- or 80-byte page header.
    ReadNode(buf, (data[0] & 0x80) ? 80 : 48, 0);
    return 0;
}
