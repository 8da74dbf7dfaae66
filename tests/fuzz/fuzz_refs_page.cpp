// Arbitrary bytes as a ReFS volume header and as a metadata page: the header
// decoded, the page's node taken apart into live and deleted rows (with and
// without a fixed row length), and every row's key, value and embedded node
// read the way the directory and file readers read them; the page's own
// address and object as the full scan's loose-page pass takes them.
#include <cstdint>
#include <span>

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
    // The page as a full scan meets it on its own, and where its volume would start.
    TReFSLoosePage page;
    if (DecodeReFSLoosePage(buf, 0, page)) {
        int64_t start = 0;
        if (ReFSLooseVolumeStart(int64_t(1) << 40, page.Address, 8, 0, start) && (start < 0 || start >= int64_t(1) << 40))
            __builtin_trap();
    }
    // The node after a 48- or 80-byte page header.
    ReadNode(buf, (data[0] & 0x80) ? 80 : 48, 0);
    return 0;
}
