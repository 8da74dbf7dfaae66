// Builders of NTFS structures for the reader's tests: boot sectors, MFT
// records with their attributes and update sequence, image files as drives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/ntfs/e_uNTFS.h"

namespace ntfs_test {

// Writes count bytes of value at offset. A buffer that ends before the field grows with zeros, so
// callers can lay out fields without sizing the vector first; a field past the end of a fixed-size
// record would lengthen it without any error.
inline void Put(std::vector<uint8_t>& b, size_t offset, int64_t value, int count)
{
    if (b.size() < offset + count) b.resize(offset + count, 0);
    WriteBufferValue(b, int64_t(offset), count, value);
}

// Low byte first, one code unit at a time. Surrogates pass through unchecked, so a test can store
// an unpaired one in a name.
inline std::vector<uint8_t> Utf16(const std::u16string& s)
{
    std::vector<uint8_t> out;
    for (char16_t c : s) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

// A boot sector with the given raw fields.
inline std::vector<uint8_t> BootSector(int bytesPerSector, uint8_t sectorsPerCluster, int64_t sectors,
                                       int64_t mftCluster, uint8_t recordSizeByte)
{
    // The buffer is 512 bytes whatever bytesPerSector says; that argument only fills the field at
    // offset 11.
    std::vector<uint8_t> b(512, 0);
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    const char oem[] = "NTFS    ";
    // Copies eight characters, which leaves out the literal's terminating null.
    std::copy(oem, oem + 8, b.begin() + 3);
    Put(b, 11, bytesPerSector, 2);
    b[13] = sectorsPerCluster;
    Put(b, 40, sectors, 8);
    Put(b, 48, mftCluster, 8);
    // Stored raw because NTFS reads it as a signed byte: a positive value counts clusters, a
    // negative one is a power of two, so 0xF6 (-10) means 1024 bytes.
    b[64] = recordSizeByte;
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// One MFT record of `size` bytes, built attribute by attribute.
class RecordBuilder {
public:
    // A nonzero baseRecord makes this an extension record of that base. In flags, bit 1 means in
    // use and bit 2 means folder, so 0 gives a deleted file.
    explicit RecordBuilder(uint16_t flags = 1, int size = 1024, int64_t baseRecord = 0) : size_(size)
    {
        rec_.assign(size, 0);
        rec_[0] = 'F', rec_[1] = 'I', rec_[2] = 'L', rec_[3] = 'E';
        Put(rec_, 4, 48, 2);                // update sequence offset
        // One word for the check value plus one per 512-byte stride: 1024 / 512 + 1 = 3 words,
        // bytes 48 to 53. The first attribute at 56 leaves room for four words, that is three
        // strides.
        Put(rec_, 6, size / 512 + 1, 2);    // update sequence count
        Put(rec_, 20, 56, 2);               // first attribute
        Put(rec_, 22, flags, 2);
        Put(rec_, 32, baseRecord, 8);
        pos_ = 56;
    }

    // Replaces only the four signature bytes, so it can be called at any point before Finish;
    // magic must have at least four characters.
    RecordBuilder& Magic(const char* magic)
    {
        std::copy(magic, magic + 4, rec_.begin());
        return *this;
    }

    // Header of 24 bytes, then name, then value, with the value offset and total length each
    // rounded up to 8. For the name "stream" (12 bytes) and a 40-byte value, the value starts at
    // (24 + 12 + 7) / 8 * 8 = 40 and the length is 80.
    RecordBuilder& Resident(uint32_t type, const std::vector<uint8_t>& value, const std::u16string& name = u"",
                            uint16_t flags = 0)
    {
        const auto nameBytes = Utf16(name);
        const size_t valueOffset = (24 + nameBytes.size() + 7) / 8 * 8;
        const size_t length = (valueOffset + value.size() + 7) / 8 * 8;
        std::vector<uint8_t> a(length, 0);
        Put(a, 0, type, 4);
        Put(a, 4, int64_t(length), 4);
        // The name length counts UTF-16 units, not bytes.
        a[9] = uint8_t(name.size());
        Put(a, 10, 24, 2);
        Put(a, 12, flags, 2);
        Put(a, 16, int64_t(value.size()), 4);
        Put(a, 20, int64_t(valueOffset), 2);
        std::copy(nameBytes.begin(), nameBytes.end(), a.begin() + 24);
        std::copy(value.begin(), value.end(), a.begin() + valueOffset);
        return Raw(a);
    }

    RecordBuilder& NonResident(uint32_t type, const std::vector<uint8_t>& runs, int64_t lastVcn, int64_t dataSize,
                               uint16_t flags = 0, const std::u16string& name = u"", int64_t firstVcn = 0)
    {
        const auto nameBytes = Utf16(name);
        const size_t runOffset = (64 + nameBytes.size() + 7) / 8 * 8;
        // The extra 1 reserves a zero byte after the runs, which ends the run list; callers pass
        // runs without a terminator. A 4-byte run in an unnamed attribute gives (64 + 4 + 1 + 7) /
        // 8 * 8 = 72.
        const size_t length = (runOffset + runs.size() + 1 + 7) / 8 * 8;
        std::vector<uint8_t> a(length, 0);
        Put(a, 0, type, 4);
        Put(a, 4, int64_t(length), 4);
        a[8] = 1;
        a[9] = uint8_t(name.size());
        Put(a, 10, 64, 2);
        Put(a, 12, flags, 2);
        Put(a, 16, firstVcn, 8);
        Put(a, 24, lastVcn, 8);
        Put(a, 32, int64_t(runOffset), 2);
        // The allocated size assumes 4096-byte clusters: lastVcn 2 gives 12288. A test with
        // another cluster size gets a value that does not match its runs.
        Put(a, 40, (lastVcn + 1) * 4096, 8);
        Put(a, 48, dataSize, 8);
        Put(a, 56, dataSize, 8);
        std::copy(nameBytes.begin(), nameBytes.end(), a.begin() + 64);
        std::copy(runs.begin(), runs.end(), a.begin() + runOffset);
        return Raw(a);
    }

    RecordBuilder& StandardInformation(int64_t created, int64_t modified, int64_t accessed, uint32_t attributes)
    {
        std::vector<uint8_t> v(72, 0);
        Put(v, 0, created, 8);
        Put(v, 8, modified, 8);
        // The record change time gets the modified time too, so a test that must tell these two
        // apart has to build its own value.
        Put(v, 16, modified, 8);
        Put(v, 24, accessed, 8);
        Put(v, 32, attributes, 4);
        return Resident(0x10, v);
    }

    RecordBuilder& FileName(int64_t parent, const std::u16string& name, uint8_t nameSpace = 1, int64_t size = 0)
    {
        std::vector<uint8_t> v(66, 0);
        // A file reference is a 6-byte record number followed by a 2-byte sequence number, here
        // fixed at 1.
        Put(v, 0, parent, 6);
        Put(v, 6, 1, 2);
        Put(v, 40, size, 8);
        Put(v, 48, size, 8);
        v[64] = uint8_t(name.size());
        // Namespaces are 0 POSIX, 1 Win32, 2 DOS and 3 for a name that serves as both Win32 and
        // DOS.
        v[65] = nameSpace;
        const auto bytes = Utf16(name);
        v.insert(v.end(), bytes.begin(), bytes.end());
        return Resident(0x30, v);
    }

    // Attributes stay in call order and must come already padded to 8 bytes. The copy does not
    // grow the record, so together they have to fit, with four bytes left for the end marker.
    RecordBuilder& Raw(const std::vector<uint8_t>& attribute)
    {
        std::copy(attribute.begin(), attribute.end(), rec_.begin() + pos_);
        pos_ += attribute.size();
        return *this;
    }

    // The finished record: end marker, then each stride's last two bytes moved
    // into the update sequence array and replaced by the check value.
    std::vector<uint8_t> Finish(uint16_t check = 0x0A0B) const
    {
        // Works on a copy, so a builder can be finished repeatedly or extended afterwards.
        std::vector<uint8_t> r = rec_;
        // Written before the strides are processed, since the marker may itself cover the last
        // bytes of a stride.
        Put(r, pos_, 0xFFFFFFFF, 4);
        Put(r, 48, check, 2);
        for (int i = 1; i <= size_ / 512; ++i) {
            const size_t end = size_t(i) * 512;
            // Saves the stride's end before the check value overwrites it: stride 1 moves bytes
            // 510 and 511 to 50 and 51, stride 2 moves 1022 and 1023 to 52 and 53.
            r[48 + 2 * i] = r[end - 2];
            r[48 + 2 * i + 1] = r[end - 1];
            Put(r, end - 2, check, 2);
        }
        return r;
    }

    // Counts the 56 bytes in front of the first attribute but not the end marker.
    size_t Used() const { return pos_; }

private:
    int size_;
    size_t pos_;
    std::vector<uint8_t> rec_;
};

// One entry of an attribute list naming the record that holds an attribute.
inline std::vector<uint8_t> AttributeListEntry(uint32_t type, int64_t record, int64_t firstVcn = 0)
{
    // The fixed part is 26 bytes, padded to 32. The name offset points at 26 while the name length
    // stays zero, so the entry refers to an unnamed attribute.
    std::vector<uint8_t> e(32, 0);
    Put(e, 0, type, 4);
    Put(e, 4, 32, 2);
    e[7] = 26;
    Put(e, 8, firstVcn, 8);
    Put(e, 16, record, 6);
    return e;
}

// One run list entry: length and signed offset from the previous run.
inline std::vector<uint8_t> RunEntry(int64_t length, int64_t offset, int lengthBytes = 1, int offsetBytes = 2)
{
    std::vector<uint8_t> r(1 + lengthBytes + offsetBytes, 0);
    // The low nibble holds the size of the length field, the high nibble that of the offset.
    // RunEntry(3, 500) gives 21 03 F4 01. Values must fit the chosen byte counts, so larger runs
    // need wider fields.
    r[0] = uint8_t(lengthBytes | (offsetBytes << 4));
    WriteBufferValue(r, 1, lengthBytes, length);
    WriteBufferValue(r, 1 + lengthBytes, offsetBytes, offset);
    return r;
}

// Joins the parts in order without padding, for attribute lists or run lists of several entries.
inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The reader context of listed drive n.
inline TDriveContext Ctx(int32_t n) { return {Drives.List[size_t(n)], n}; }

// Adds an image file to the drive list as a bare NTFS volume.
inline int32_t AddImageDrive(const std::string& path, int64_t sectors, int32_t bytesPerSector = 512)
{
    // The image size is passed in bytes, hence the product. Cluster and record size are not set
    // here, so a test that decodes records without analysing the drive has to fill them in.
    TDriveInfo drive = ImageFileRecord(path, sectors * bytesPerSector, bytesPerSector, dtVolume);
    drive.FileSystem = fsNTFS;
    return Drives.Add(drive, false);
}

using engine_test::EngineState;

}  // namespace ntfs_test
