/*
 * Builds area-map rows and turns unit numbers into byte offsets. BootAndTableAreas sends its
 * sectors through AreaByteOf, which relies on AreaBytes, so a place that cannot be expressed
 * becomes -1 while its row still appears.
 */
#include "engine/base/e_uVolumeAreas.h"

TAreaRows AreaRow(TAreaCell first, TAreaCell second, int64_t byte)
{
    TAreaRows row;
    row.Cells = {first, second};
    row.Byte = byte;
    return row;
}

bool AreaBytes(int64_t a, int64_t b, int64_t& result)
{
    if (a < 0 || b < 0) return false;
    // Two non-negative 64-bit values always fit in 128 bits, so the range test sees the true
    // product. On failure result keeps its old value.
    const __int128 r = static_cast<__int128>(a) * b;
    if (r > INT64_MAX) return false;
    result = int64_t(r);
    return true;
}

int64_t AreaByteOf(int64_t index, int64_t unitBytes)
{
    int64_t byte = 0;
    return AreaBytes(index, unitBytes, byte) ? byte : -1;
}

std::vector<TAreaRoot> BootAndTableAreas(const std::vector<int64_t>& bootSectors, int64_t firstTable, int64_t tableSize,
                                    int64_t tableCount, int64_t dataArea, int64_t rootDir, TAreaLabel dataLabel,
                                    int64_t bytesPerSector)
{
    const auto sector = [&](int64_t s) { return AreaByteOf(s, bytesPerSector); };
    std::vector<TAreaRoot> roots(4);
    roots[0].Head = AreaRow(AreaLabel(TAreaLabel::BootSector), AreaLabel(TAreaLabel::None));
    for (size_t i = 0; i < bootSectors.size(); ++i)
        roots[0].Children.push_back(AreaRow(AreaLabel(i == 0 ? TAreaLabel::Main : TAreaLabel::Copy),
                                            AreaNumber(TAreaLabel::Sector, bootSectors[i], false),
                                            sector(bootSectors[i])));
    roots[1].Head = AreaRow(AreaLabel(TAreaLabel::FATTable), AreaLabel(TAreaLabel::None));
    // An implausible count or size leaves the table root with its heading and no rows.
    if (tableCount < 0 || tableCount > 255 || tableSize < 0) tableCount = 0;
    if (tableCount > 0) {
        TAreaRows fats = AreaRow(AreaNumber(TAreaLabel::FAT, 0, false, 1),
                                 AreaNumber(TAreaLabel::Sector, firstTable, false, tableSize), sector(firstTable));
        fats.Count = tableCount;
        // One entry stands for all tables, so the last one's offset decides for the run. With
        // first sector 32, size 1000, two tables and 512-byte sectors, Byte is 16384 and ByteStep
        // 512000, putting the second at 528384.
        if (AreaByteOf(firstTable + (tableCount - 1) * tableSize, bytesPerSector) >= 0) fats.ByteStep = tableSize * bytesPerSector;
        else fats.Byte = -1;
        roots[1].Children.push_back(fats);
    }
    roots[2].Head = AreaRow(AreaLabel(dataLabel), AreaNumber(TAreaLabel::Sector, dataArea, false), sector(dataArea));
    roots[3].Head = AreaRow(AreaLabel(TAreaLabel::RootDirectory), AreaNumber(TAreaLabel::Sector, rootDir, false),
                            sector(rootDir));
    return roots;
}
