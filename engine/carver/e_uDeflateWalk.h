// Follows a raw deflate stream (RFC 1951) to its end without producing its
// output: the Huffman codes are decoded and every literal and match only
// counted. Its steps are those of zlib's inflate over the same input, called
// with the same room for output each time: it stops where inflate stops,
// having taken the same input and counted the same output, with the same
// verdict on damaged streams (an error wherever inflate finds one; more
// input asked for where inflate asks for it). Input may come in pieces of
// any size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class TDeflateWalk {
public:
    enum class TStop : uint8_t {
        Input,  // all input taken, more is needed
        Full,   // the room is filled and more output is due
        End,    // the last block ended
        Error,  // the stream is damaged
    };

    // Bytes held for a unit cut between pieces, with the next piece's first ones.
    static constexpr size_t kJoin = 2048;

    TDeflateWalk() { Reset(); }
    // A new stream.
    void Reset();
    // One step over [data, data + length) with room bytes of output: used
    // tells the bytes taken (all of them unless Full or End).
    TStop Run(const uint8_t* data, size_t length, size_t& used, uint32_t room);
    // Bytes taken and bytes the stream inflated to, since Reset.
    uint64_t TotalIn() const { return totalIn_; }
    uint64_t TotalOut() const { return totalOut_; }

    // A canonical Huffman code: a first-level table of RootBits and the
    // counts and sorted symbols for longer codes. An entry holds the code's
    // length (bits 0-3; 0: a longer code), its kind (bits 4-5), the extra
    // bits that follow it (bits 8-11) and its value or base (bits 16-31).
    struct TCode {
        static constexpr int kMaxBits = 15;
        enum : uint32_t { kValue = 0, kBase = 1, kEndOfBlock = 2, kInvalid = 3 };
        std::array<uint32_t, 1 << 10> Root{};
        std::array<uint16_t, kMaxBits + 1> Count{};
        std::array<uint16_t, 320> Symbol{};
        int RootBits = 0;
        uint8_t Kind = 0;
    };
    enum class TKind : uint8_t { CodeLengths, Literals, Distances };
    // Builds a code from its lengths; false where inflate rejects the set.
    static bool Build(TCode& code, const uint8_t* lengths, int n, TKind kind);

private:
    enum class TMode : uint8_t { Header, Stored, Codes, Done, Bad };
    struct TView;
    enum class TUnit : uint8_t { Ok, More, Error, Full, End };
    TUnit Header(TView& v);
    TUnit Dynamic(TView& v);
    // Both stop at a unit's end at or past bit `until` of the view.
    TUnit Symbols(TView& v, uint32_t room, uint64_t until);
    TUnit Step(TView& v, uint32_t room, uint64_t until);
    // Output of n bytes; false when the room is full before all are counted.
    bool Emit(uint32_t n, uint32_t room);

    TMode mode_ = TMode::Header;
    bool last_ = false;
    uint32_t stored_ = 0;   // bytes left of the stored block
    uint32_t pending_ = 0;  // output decoded but not yet counted (the room was full)
    bool farPending_ = false;  // and its distance reaches before the stream's start
    uint32_t callOut_ = 0;  // output counted in this step
    uint64_t totalIn_ = 0, totalOut_ = 0;
    // Input taken but not yet decoded: the start of a unit (a header or a
    // symbol) the last piece ended in, from bit carryBit_ of its first byte.
    std::array<uint8_t, kJoin> join_{};
    size_t carry_ = 0;
    uint8_t carryBit_ = 0;
    bool fixed_ = false;
    TCode lit_, dist_;
};
