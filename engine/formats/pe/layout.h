// Windows executable structures the resource scan reads, one decoder each:
// the DOS header's pointer to the PE header, the COFF header, a section
// header and a version block node's fixed part. A decoder checks the
// structure's bounds once and fills named fields with little-endian loads.
#pragma once

#include <cstdint>
#include <span>

namespace pe {

constexpr int64_t PE_DOS_HEADER_SIZE = 16;  // the part that identifies an executable
constexpr int64_t PE_LFANEW_OFFSET = 0x3C;  // 32 bits: the PE header's file offset
constexpr int64_t PE_LFANEW_SIZE = 4;
// The 16 bytes of a DOS header the viewer takes: "MZ", a header of 4
// paragraphs, no relocations, maximum allocation FFFF.
bool MatchesDosHeader(std::span<const uint8_t> first16);
// The PE header's offset from the 4 bytes at PE_LFANEW_OFFSET; false when they do not fit.
bool DecodePeHeaderOffset(std::span<const uint8_t> lfanew, int64_t& peHeader);

constexpr int64_t PE_SIGNATURE_SIZE = 4;  // "PE\0\0", then the COFF header
constexpr int64_t PE_COFF_HEADER_SIZE = 20;
struct TPeCoffHeader {
    uint16_t NumberOfSections = 0;      // 0x02
    uint16_t SizeOfOptionalHeader = 0;  // 0x10
};
bool DecodePeCoffHeader(std::span<const uint8_t> buf, TPeCoffHeader& out);

constexpr int64_t PE_SECTION_HEADER_SIZE = 40;
struct TPeSectionHeader {
    uint8_t Name[8] = {};           // 0x00, zero-padded
    uint32_t SizeOfRawData = 0;     // 0x10
    uint32_t PointerToRawData = 0;  // 0x14
};
bool DecodePeSectionHeader(std::span<const uint8_t> buf, TPeSectionHeader& out);

// A version block node: wLength, wValueLength, wType, then the key.
constexpr int64_t PE_VERSION_NODE_HEADER_SIZE = 6;
struct TPeVersionNodeHeader {
    uint16_t Length = 0;       // 0x00: the whole node's bytes
    uint16_t ValueLength = 0;  // 0x02: in words for text values, else bytes
    uint16_t Type = 0;         // 0x04: 1 text, 0 binary
};
bool DecodePeVersionNodeHeader(std::span<const uint8_t> buf, int64_t offset, TPeVersionNodeHeader& out);
// A version block's wLength alone (the first 2 bytes); false when they do not fit.
bool DecodePeVersionBlockLength(std::span<const uint8_t> buf, uint16_t& length);

}  // namespace pe
