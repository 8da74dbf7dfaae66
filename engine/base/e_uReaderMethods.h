// A reader object's members as its row's methods, so that a row reads as
// data: one adaptor that every reader's registration shares.
#pragma once

#include <concepts>
#include <cstdint>

#include "engine/base/e_uReaderTable.h"

// Sets a row's methods to the members of the same names of a reader object
// (a global that outlives the table): AnalyseSystem, GetDriveInfo,
// DoBeforeAnalyse, DoAfterAnalyse, GetFiles, GetFileData, GetFileFragments,
// GetSizeOnDisk, FillADS, ClearMemory and the scan's PartRecDoBeforeAnalyse,
// PartRecAnalyseSectors and PartRecDoAfterAnalyse. Members take the drive as
// the row does or as the record's address (GetSizeOnDisk: or the record);
// GetFileData may go without the stream and the read report, and
// GetFileFragments without residency and stream (a file never resident). An
// entry whose member is missing or asks for more is left for the row to set.
template <class Reader>
void UseReaderMethods(TFileSystemReader& row, Reader& reader)
{
    using TContext = TDriveContext;
    if constexpr (requires { reader.ClearMemory(); }) row.ClearMemory = [&reader] { reader.ClearMemory(); };
    if constexpr (requires(TContext d) { reader.AnalyseSystem(d); })
        row.AnalyseSystem = [&reader](TContext d) { reader.AnalyseSystem(d); };
    if constexpr (requires(PDriveInfo d) { { reader.GetDriveInfo(d) } -> std::same_as<bool>; })
        row.GetDriveInfo = [&reader](TContext d) { return reader.GetDriveInfo(&d.Drive); };
    if constexpr (requires(TContext d) { reader.DoBeforeAnalyse(d); })
        row.DoBeforeAnalyse = [&reader](TContext d) { reader.DoBeforeAnalyse(d); };
    if constexpr (requires(TContext d) { reader.DoAfterAnalyse(d); })
        row.DoAfterAnalyse = [&reader](TContext d) { reader.DoAfterAnalyse(d); };
    if constexpr (requires(PDriveInfo d, TFileArray& r, bool b, const TOnFilesGotten& g) { reader.GetFiles(d, r, b, g); })
        row.GetFiles = [&reader](TContext d, TFileArray& r, bool rootDirOnly, const TOnFilesGotten& g) {
            reader.GetFiles(&d.Drive, r, rootDirOnly, g);
        };
    using TData = TByteDynArray;
    if constexpr (requires(PDriveInfo d, TData& r, const TFile& f, int64_t n, int32_t i, TReadReport* rep) {
                      reader.GetFileData(d, r, f, n, n, i, i, rep);
                  })
        row.GetFileData = [&reader](TContext d, TData& r, const TFile& f, int64_t start, int64_t size, int32_t ads,
                                    int32_t inc, TReadReport* rep) {
            reader.GetFileData(&d.Drive, r, f, start, size, ads, inc, rep);
        };
    else if constexpr (requires(PDriveInfo d, TData& r, const TFile& f, int64_t n, int32_t i) {
                           reader.GetFileData(d, r, f, n, n, i, i);
                       })
        row.GetFileData = [&reader](TContext d, TData& r, const TFile& f, int64_t start, int64_t size, int32_t ads,
                                    int32_t inc, TReadReport*) {
            reader.GetFileData(&d.Drive, r, f, start, size, ads, inc);
        };
    else if constexpr (requires(PDriveInfo d, TData& r, const TFile& f, int64_t n, int32_t i, TReadReport* rep) {
                           reader.GetFileData(d, r, f, n, n, i, rep);
                       })
        row.GetFileData = [&reader](TContext d, TData& r, const TFile& f, int64_t start, int64_t size, int32_t,
                                    int32_t inc, TReadReport* rep) {
            reader.GetFileData(&d.Drive, r, f, start, size, inc, rep);
        };
    else if constexpr (requires(PDriveInfo d, TData& r, const TFile& f, int64_t n, int32_t i) {
                           reader.GetFileData(d, r, f, n, n, i);
                       })
        row.GetFileData = [&reader](TContext d, TData& r, const TFile& f, int64_t start, int64_t size, int32_t,
                                    int32_t inc, TReadReport*) { reader.GetFileData(&d.Drive, r, f, start, size, inc); };
    if constexpr (requires(PDriveInfo d, const TFile& f, TFileFragments& r, bool& b, int32_t i) {
                      reader.GetFileFragments(d, f, r, b, i);
                  })
        row.GetFileFragments = [&reader](TContext d, const TFile& f, TFileFragments& r, bool& resident, int32_t ads) {
            reader.GetFileFragments(&d.Drive, f, r, resident, ads);
        };
    else if constexpr (requires(PDriveInfo d, const TFile& f, TFileFragments& r) { reader.GetFileFragments(d, f, r); })
        row.GetFileFragments = [&reader](TContext d, const TFile& f, TFileFragments& r, bool& resident, int32_t) {
            resident = false;
            reader.GetFileFragments(&d.Drive, f, r);
        };
    if constexpr (requires(PDriveInfo d, const TFile& f) { { reader.GetSizeOnDisk(d, f) } -> std::same_as<int64_t>; })
        row.GetSizeOnDisk = [&reader](TContext d, const TFile& f) { return reader.GetSizeOnDisk(&d.Drive, f); };
    else if constexpr (requires(const TDriveInfo& d, const TFile& f) {
                           { reader.GetSizeOnDisk(d, f) } -> std::same_as<int64_t>;
                       })
        row.GetSizeOnDisk = [&reader](TContext d, const TFile& f) { return reader.GetSizeOnDisk(d.Drive, f); };
    if constexpr (requires(PDriveInfo d, const TFile& f, TADSDynArray& r) { reader.FillADS(d, f, r); })
        row.FillADS = [&reader](TContext d, const TFile& f, TADSDynArray& r) { reader.FillADS(&d.Drive, f, r); };
    if constexpr (requires { reader.PartRecDoBeforeAnalyse(); })
        row.PartRecDoBeforeAnalyse = [&reader] { reader.PartRecDoBeforeAnalyse(); };
    if constexpr (requires(const TData& b, TContext d, int64_t n, const uint8_t* m) {
                      reader.PartRecAnalyseSectors(b, d, n, m);
                  })
        row.PartRecAnalyseSectors = [&reader](const TData& buf, TContext d, int64_t first, const uint8_t* marks) {
            reader.PartRecAnalyseSectors(buf, d, first, marks);
        };
    if constexpr (requires(TContext d) { reader.PartRecDoAfterAnalyse(d); })
        row.PartRecDoAfterAnalyse = [&reader](TContext d) { reader.PartRecDoAfterAnalyse(d); };
}

// Sets a row's window pass of a full scan from a reader's functions: the
// bracket around the scan, the look at each window and, when given, what the
// sectors hold that the look takes anything from (null: every sector).
using TWindowLook = void (*)(const TByteDynArray& buf, TDriveContext drive, int64_t firstSector, const uint8_t* marks);
using TWindowSignatures = std::vector<TProbeSignature> (*)(int64_t bytesPerSector);
inline void UseWindowPass(TFileSystemReader& row, void (*before)(), TWindowLook look, TWindowSignatures signatures,
                          void (*after)(TDriveContext drive))
{
    row.PartRecDoBeforeAnalyse = before;
    row.PartRecAnalyseSectors = look;
    if (signatures) row.PartRecWindowSignatures = signatures;
    row.PartRecDoAfterAnalyse = after;
}
