// The ".dai" layout: buffered little-endian writes, a bounded read window,
// and the drive and file records.
//
// Every value read is checked against the bytes left in the file before it
// is used: a count never allocates more items than the rest of the file
// could hold, an enumeration outside its range fails the record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"

namespace dai {

constexpr uint8_t kMagic[7] = {0xFA, 0xFB, 0xFC, 0x00, 0xFD, 0xFE, 0xFF};
constexpr uint8_t kVersion = 3;
constexpr uint8_t kSectionMarker[4] = {0xFB, 0xFC, 0x00, 0xFD};
constexpr uint8_t kEndMarker[3] = {0xFA, 0xFB, 0xFC};
// After the end marker, where a reader of the records alone stops: which
// file records' data was found overwritten by the analysis.
constexpr uint8_t kOverwriteMarker[4] = {0xFB, 0xFC, 0x01, 0xFD};
// After the notes: drives' layouts a full scan inferred, each record as its
// reader writes it: Int4 saved drive number, Int1 block place, Int2 length,
// then the reader's bytes. Readers that stop at the notes never see them.
constexpr uint8_t kLayoutMarker[4] = {0xFB, 0xFC, 0x02, 0xFD};
constexpr int64_t kLayoutRecordMaxBytes = 0xFFFF;
constexpr int64_t kHeaderSize = 32;
constexpr size_t kBufferSize = 1 << 20;
// Per-file-system blocks in a drive record, each written and read by the
// reader whose row names its place.
constexpr int32_t kFileSystemBlockCount = 12;

// A Text1 of this byte length holds the first 127 characters of a longer
// text: a length no UTF-16 writer gives, so a reader can tell the text was cut.
constexpr uint8_t kText1Cut = 255;
constexpr size_t kText1MaxChars = 127;
constexpr size_t kText2MaxChars = 32767;

// Days since 1899-12-30 as the 8-byte Date / Time pair.
void EncodeStamp(double value, int32_t& date, int32_t& time);
double DecodeStamp(int32_t date, int32_t time);

// Appends values to a buffer that goes to `fd` in pieces of about 1 MiB.
class TWriter {
public:
    explicit TWriter(int fd) : fd_(fd) {}
    // Into memory only (Buffered), up to the size of one buffer.
    TWriter() = default;
    const std::vector<uint8_t>& Buffered() const { return buf_; }
    void Int(int64_t value, int bytes);
    void Bool(bool value) { Int(value ? 1 : 0, 1); }
    void Bytes(const uint8_t* data, size_t size);
    // False (and nothing written) when the text does not fit a Text2.
    bool Text2(std::string_view utf8);
    // A longer text is cut to 127 characters and marked (kText1Cut).
    void Text1(std::string_view utf8);
    void Stamp(double value);
    // Writes what the buffer holds; false once a write failed.
    bool Flush();
    bool Failed() const { return failed_; }
    int64_t Written() const { return written_ + static_cast<int64_t>(buf_.size()); }

private:
    int fd_ = -1;
    std::vector<uint8_t> buf_;
    int64_t written_ = 0;
    bool failed_ = false;
};

// Reads through a window of at least 1 MiB. A read past the end or a failed
// read makes every later read fail too, with Error() saying where.
class TReader {
public:
    TReader(int fd, int64_t fileSize) : fd_(fd), size_(fileSize) {}
    bool Take(uint8_t* out, size_t n);
    // The next n bytes without moving past them.
    bool Peek(uint8_t* out, size_t n);
    bool Skip(int64_t n);
    // Little-endian; served straight from the window when it holds the bytes.
    bool Int(int bytes, uint64_t& value)
    {
        const int64_t at = pos_ - windowStart_;
        if (failed_ || at < 0 || at + bytes > static_cast<int64_t>(window_.size())) return IntSlow(bytes, value);
        const uint8_t* p = window_.data() + at;
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
        value = v;
        pos_ += bytes;
        return true;
    }
    template <typename T>
    bool IntInto(int bytes, T& field)
    {
        uint64_t v = 0;
        if (!Int(bytes, v)) return false;
        field = static_cast<T>(v);
        return true;
    }
    bool Bool(bool& value);
    bool Text(int lengthBytes, std::string& utf8, bool* cut = nullptr);
    bool Stamp(double& value);
    // An Int4 count of items of at least minItemBytes each; refused when the
    // rest of the file could not hold them.
    bool Count(int64_t minItemBytes, int64_t& count);
    // An enumeration of one byte, refused beyond `last`.
    template <typename E>
    bool Enum(E& field, unsigned last, const char* what)
    {
        uint64_t v = 0;
        if (!Int(1, v)) return false;
        if (v > last) return Fail(std::string(what) + " out of range");
        field = static_cast<E>(v);
        return true;
    }
    bool Fail(const std::string& why);
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }
    int64_t Position() const { return pos_; }
    int64_t Left() const { return size_ - pos_; }

private:
    bool IntSlow(int bytes, uint64_t& value);

    int fd_;
    int64_t size_;
    int64_t pos_ = 0;  // next byte to read
    int64_t windowStart_ = 0;
    std::vector<uint8_t> window_;
    std::vector<uint8_t> text_;  // reused for every text
    bool failed_ = false;
    std::string error_;
};

// One drive record and what only the format knows of it.
struct TSavedDrive {
    int32_t Number = -1;  // its number in the list when it was saved
    TDriveInfo Info;
    bool DriveCut = false;  // Drive held only the first 127 characters
};

// False with `error` set when a text does not fit its field.
bool WriteDriveRecord(TWriter& w, int32_t number, const TDriveInfo& drive, std::string& error);
// With keepStates, the block of the drive's own system is kept as the loaded
// state of result.Info (until the drive is placed or forgotten).
bool ReadDriveRecord(TReader& r, TSavedDrive& result, bool keepStates);
// Thumbnails: when `withPictures`, a received, sound picture is stored; one
// over 65,535 bytes is stored as not received (made again when shown).
bool WriteFileRecord(TWriter& w, const TFile& file, bool withPictures, std::string& error);
bool ReadFileRecord(TReader& r, TFile& result);

// The notes after the end marker: the marker, an Int4 count, then each note
// as the Int4 index of a file record and the Int1 state. Reading refuses an
// index not below `records` or a state out of range.
void WriteOverwriteNotes(TWriter& w, const std::vector<std::pair<int64_t, TOverwriteState>>& notes);
bool ReadOverwriteNotes(TReader& r, int64_t records, std::vector<std::pair<int64_t, TOverwriteState>>& notes);

// A JPEG stream whose header libjpeg reads, of a thumbnail's size.
bool IsDecodableJpeg(const uint8_t* data, size_t size);

// The smallest records, for the count checks.
int64_t MinDriveRecordBytes();
int64_t MinFileRecordBytes();

// One integer of a record or block: the member, its width in the file, and
// whether it reads back sign-extended (else zero-extended). A field without a
// member stands for a value that is not kept: Value is written, and what is
// read is passed over.
template <typename T, typename M>
struct TIntField {
    M T::*Member = nullptr;
    int Width = 0;
    bool Signed = false;
    int64_t Value = 0;
};
template <typename T, typename M>
constexpr TIntField<T, M> Field(M T::*member, int width)
{
    return {member, width, false, 0};
}
template <typename T, typename M>
constexpr TIntField<T, M> SignedField(M T::*member, int width)
{
    return {member, width, true, 0};
}
template <typename T>
constexpr TIntField<T, int64_t> NotKept(int width, int64_t written = 0)
{
    return {nullptr, width, false, written};
}

// A block's integers in order, written and read by one list.
template <typename T, typename... M>
class TFields {
public:
    constexpr explicit TFields(TIntField<T, M>... fields) : fields_(fields...) {}

    void Write(TWriter& w, const T& x) const
    {
        std::apply([&](const auto&... f) { (w.Int(f.Member ? static_cast<int64_t>(x.*f.Member) : f.Value, f.Width), ...); },
                   fields_);
    }
    // Writes the fields when `when` holds (a record of its own); whether it did.
    bool WriteWhen(bool when, TWriter& w, const T& x) const
    {
        if (when) Write(w, x);
        return when;
    }
    bool Read(TReader& r, T& x) const
    {
        std::apply([&](const auto&... f) { (ReadOne(r, x, f), ...); }, fields_);
        return !r.Failed();
    }

private:
    template <typename F>
    static void ReadOne(TReader& r, T& x, const TIntField<T, F>& f)
    {
        uint64_t v = 0;
        if (!r.Int(f.Width, v) || !f.Member) return;
        if (f.Signed && f.Width < 8 && ((v >> (8 * f.Width - 1)) & 1) != 0) v |= ~uint64_t(0) << (8 * f.Width);
        x.*f.Member = static_cast<F>(v);
    }

    std::tuple<TIntField<T, M>...> fields_;
};

}  // namespace dai
