// The file-signature table: which byte patterns begin (and for a few types
// end) files of known types, for the deep-analysis carver, the FAT reader's
// first-cluster judgement and the RAID layout scoring. Beside it, the two
// file-type lists of the interface (the deep-analysis choice and the icons
// loaded at start).
//
// Built once, on first use, and never changed afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

// One byte of a pattern: 0..255, or -1 for any byte.
using TSignaturePattern = std::vector<int16_t>;

struct TSameSignature {
    std::string Ext;          // with its dot
    TSignaturePattern Data;   // empty: the fall-back sub-type
};

struct TSignature {
    std::string Ext;  // with its dot, lower case: ".jpg"
    TSignaturePattern Data;
    TSignaturePattern EndData;  // empty when the type has no end marker
    // At the end of a sector inside a file of this type: the header at the
    // start of the next sector belongs to the same file.
    std::vector<TSignaturePattern> DuplicateBeginData;
    std::vector<TSameSignature> SameSignatures;
    bool CanDeepSearch = false;             // the carver starts a file at this header
    bool CanTruncate = false;               // a sector ending in 16 zero bytes ends the file
    bool CanSplitIfLastByteNotNil = false;  // same-type header splits only after a sector ending 00 00
    int64_t MinSize = 0;                    // smaller carved files are dropped; 0: no minimum
};
using TSignatures = std::vector<TSignature>;

struct TMasterFileType {
    std::string Ext;  // "." + the trimmed extension, case kept
    std::string Caption;
    int32_t Group = 0;
};
using TMasterFileTypes = std::vector<TMasterFileType>;

// Pattern text: hex digit pairs, one per byte; a pair holding an X (any case)
// is any byte; an odd last character is ignored.
TSignaturePattern ParseSignaturePattern(const std::string& text);

class TFileSignatures {
public:
    TFileSignatures();

    TSignatures Signatures;
    TMasterFileTypes MasterFileTypes;
    std::array<int32_t, 6> MasterFileTypeGroupsLanguageID{};
    TMasterFileTypes AllFileTypes;
    std::array<int32_t, 7> AllFileTypeGroupsLanguageID{};

    // Tests the rows of extension ext (exact, with its dot) against buf at
    // start: found when a row of that extension fits in buf, same when one
    // of them matches.
    void CheckSignatureByFileExt(const std::string& ext, const TByteDynArray& buf, int64_t start, bool& found,
                                 bool& same) const;
    // The first row of an extension; -1 when none.
    int32_t FirstRowOf(const std::string& ext) const;
    static void AddFileType(TMasterFileTypes& fileTypes, int32_t group, const std::string& ext,
                            const std::string& caption);

private:
    void AddRow(const std::string& ext, const std::string& header, const std::string& end);
    template <typename F>
    void ForExt(const std::string& ext, F&& set);
    void AddDuplicateBeginData(const std::string& ext, const std::string& pattern);
    void AddSameSignature(const std::string& ext, const std::string& subExt, const std::string& pattern);
    void BuildTable();
    void BuildAllFileTypes();
    void BuildMasterFileTypes();
};

// The one table of the program.
const TFileSignatures& FileSignatures();
