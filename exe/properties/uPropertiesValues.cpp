/*
 * Reads numbers typed by the user, collects a drive's current or detected layout, checks a
 * proposed layout and stores it in the drive. Typed text goes through ParseTypedCount, whose
 * failures TypedNumberMessage puts into words. The checks return an empty string when the values
 * fit and a message otherwise, with the device size from DeviceBytesOf as the outer limit.
 * ApplyVolumeValues does no checking of its own, so CheckVolumeValues belongs before it.
 */
#include "exe/properties/uPropertiesValues.h"

#include <QLocale>
#include <limits>
#include <vector>

#include "engine/base/e_uReaderTable.h"
#include "foundation/uFunctions.h"
#include "platform/BlockSource.h"

namespace {

// Kinds of group separator; 0 for a character that is none.
int SeparatorKind(QChar c)
{
    if (c.isSpace()) return 1;  // any space: the no-break, narrow and thin spaces too
    if (c == QLatin1Char(',')) return 2;
    if (c == QLatin1Char('.')) return 3;
    if (c == QLatin1Char('\'') || c == QChar(0x2019)) return 4;
    if (c == QChar(0x066C)) return 5;  // Arabic thousands separator
    // Catches a locale separator that is not listed above; one of more than a single character is
    // ignored.
    const QString own = QLocale().groupSeparator();
    if (own.size() == 1 && c == own[0]) return 6;
    return 0;
}

// Leaves value untouched on failure. An empty string gives 0.
bool AccumulateDigits(const QString& digits, int64_t& value)
{
    int64_t v = 0;
    for (QChar c : digits) {
        const int d = c.digitValue();
        if (d < 0 || d > 9) return false;
        // Tested before multiplying, as signed overflow is undefined. At v = 922337203685477580 a
        // final 7 still fits, being the largest 64-bit value, and an 8 is refused.
        if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
    }
    value = v;
    return true;
}

}  // namespace

// Writes value only when it returns tnOk. "1,234,567" splits into groups of 1, 3 and 3 digits and
// gives 1234567; "1.5" has a last group of one digit, so it is left to the locale to accept or
// refuse. A minus sign is no separator and ends in tnNotNumber.
TTypedNumber ParseTypedCount(const QString& input, int64_t& value)
{
    const QString text = input.trimmed();
    if (text.isEmpty()) return tnEmpty;
    QString digits;
    std::vector<int> groups;
    int current = 0, kind = -1;
    bool grouped = true;
    for (QChar c : text) {
        if (c.isDigit()) {
            digits.append(c);
            ++current;
            continue;
        }
        const int k = SeparatorKind(c);
        if (k == 0) return tnNotNumber;
        // A separator with no digit before it, or of another kind than the last one, breaks the
        // grouping: "1,234.567" is not read as 1234567 here.
        if (current == 0 || (kind >= 0 && kind != k)) grouped = false;
        kind = k;
        groups.push_back(current);
        current = 0;
    }
    // The digits after the last separator form a group too; a number without separators leaves
    // just this one.
    groups.push_back(current);
    if (groups.size() > 1) {
        grouped = grouped && groups.front() >= 1 && groups.front() <= 3;
        for (size_t i = 1; i < groups.size(); ++i) grouped = grouped && groups[i] == 3;
        if (!grouped) {
            // The locale's own grouping (1,00,000 in India) is taken as the locale reads it.
            bool ok = false;
            const qlonglong v = QLocale().toLongLong(text, &ok);
            if (!ok || v < 0) return tnNotNumber;
            value = v;
            return tnOk;
        }
    }
    int64_t v = 0;
    if (!AccumulateDigits(digits, v)) return tnTooLarge;
    value = v;
    return tnOk;
}

QString TypedNumberMessage(TTypedNumber result, const QString& field)
{
    switch (result) {
        case tnEmpty: return QStringLiteral("%1: type a number.").arg(field);
        case tnNotNumber: return QStringLiteral("%1: this is not a whole number of 0 or more.").arg(field);
        case tnTooLarge: return QStringLiteral("%1: the number is too large.").arg(field);
        default: return {};
    }
}

TVolumeValues CurrentVolumeValues(const TDriveInfo& drive)
{
    TVolumeValues v;
    v.FileSystem = drive.FileSystem;
    v.FirstSector = drive.FirstSector;
    v.SectorsCount = drive.SectorsCount;
    v.BytesPerSector = drive.BytesPerSector;
    if (const TFileSystemReader* reader = GetFileSystemReader(drive.FileSystem))
        if (reader->GetSectorsPerCluster) {
            // The field keeps its initial value unless the reader supplies a positive count.
            int64_t spc = 0;
            if (reader->GetSectorsPerCluster(drive, spc) && spc > 0) v.SectorsPerCluster = spc;
        }
    return v;
}

TVolumeValues DetectedVolumeValues(const TDriveInfo& drive)
{
    TVolumeValues v;
    const TDriveDetails& details = drive.Details();
    v.FileSystem = drive.DefaultSystem;
    v.FirstSector = details.DefaultFirstSector;
    v.SectorsCount = details.DefaultSectorsCount;
    v.BytesPerSector = int32_t(details.DefaultBytesPerSector);
    v.SectorsPerCluster = details.DefaultSectorsPerCluster;
    return v;
}

// Returns -1 when the size is not known, and CheckExtent then skips the comparison with the
// device. Assembled and compressed sources are left out, as are device kinds other than the four
// listed.
int64_t DeviceBytesOf(const TDriveInfo& drive)
{
    if (drive.DriveTypes.Contains(dtRaid) || drive.DriveTypes.Contains(dtLVM) || drive.DriveTypes.Contains(dtWSS) ||
        drive.DriveTypes.Contains(dtVMWare) || drive.Details().DiskImage.Compressed || drive.Drive.empty())
        return -1;
    if (drive.DeviceKind != dkPhysicalDisk && drive.DeviceKind != dkVolume && drive.DeviceKind != dkImageFile &&
        drive.DeviceKind != dkRegion)
        return -1;
    const int64_t bytes = GetDeviceSize(drive.Drive);
    return bytes > 0 ? bytes : -1;
}

namespace {

// Whether first + count sectors of bps bytes fit in 64 bits and, when known, in the device.
std::string CheckExtent(int64_t first, int64_t count, int64_t bps, int64_t deviceBytes)
{
    if (bps < 1) return "The sector size must be chosen.";
    if (first < 0) return "The first sector cannot be negative.";
    if (count < 1) return "The sectors count must be 1 or more.";
    const int64_t max = std::numeric_limits<int64_t>::max();
    // Both limits are tested before the sum and the product are formed, so neither can overflow.
    // At 512 bytes per sector the end may be at most sector 18014398509481983.
    if (first > max - count || first + count > max / bps)
        return "The first sector and the sectors count give a drive too large to address.";
    // For first 2048, count 1000 and 512 bytes, the end is 3048 * 512 = 1560576. It is the byte
    // after the last one, so an end equal to the device size is accepted.
    const int64_t end = (first + count) * bps;
    if (deviceBytes > 0 && end > deviceBytes)
        return "The drive would end at byte " + FormatThousands(end) + ", past the end of its device (" +
               FormatThousands(deviceBytes) + " bytes).";
    return {};
}

}  // namespace

std::string CheckVolumeValues(const TVolumeValues& values, int64_t deviceBytes)
{
    std::string why = CheckExtent(values.FirstSector, values.SectorsCount, values.BytesPerSector, deviceBytes);
    if (!why.empty()) return why;
    if (values.SectorsPerCluster > 0 && HaveClustersOrBlocks(values.FileSystem)) {
        const int64_t spc = values.SectorsPerCluster;
        const int64_t max = MaxAllocationBytes(values.FileSystem);
        const std::string unit = HaveBlocks(values.FileSystem) ? "block" : "cluster";
        // CheckExtent has already refused a sector size below 1, so the division is valid. With
        // 512 bytes, 4194303 sectors pass and 4194304 do not.
        if (spc > std::numeric_limits<int32_t>::max() / values.BytesPerSector)
            return "A " + unit + " of " + FormatThousands(spc) + " sectors is too large.";
        const int64_t bytes = spc * values.BytesPerSector;
        // A maximum of 0 or less sets no limit.
        if (max > 0 && bytes > max)
            return "A " + unit + " of " + FormatThousands(bytes) + " bytes does not fit " +
                   FileSystemName(values.FileSystem) + ": at most " + FormatThousands(max) + " bytes.";
    }
    return {};
}

std::string CheckPhysicalValues(int64_t sectorsCount, int32_t bytesPerSector, int64_t deviceBytes)
{
    return CheckExtent(0, sectorsCount, bytesPerSector, deviceBytes);
}

void ApplyVolumeValues(TDriveInfo& drive, const TVolumeValues& values)
{
    drive.FileSystem = values.FileSystem;
    drive.FirstSector = values.FirstSector;
    drive.SectorsCount = values.SectorsCount;
    drive.BytesPerSector = values.BytesPerSector;
    // The cluster size is stored last, so the reader's setter receives a drive that already has
    // the new file system and sector size. It is skipped for a count of 0 or a file system without
    // clusters or blocks.
    if (values.SectorsPerCluster > 0 && HaveClustersOrBlocks(values.FileSystem))
        if (const TFileSystemReader* reader = GetFileSystemReader(values.FileSystem))
            if (reader->SetSectorsPerCluster) reader->SetSectorsPerCluster(drive, values.SectorsPerCluster);
}
