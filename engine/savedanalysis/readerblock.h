// A reader's block of a saved drive record, joined to its row of the reader
// table: written from the reader's state of the drive, read into a loaded
// state kept apart until the drive is placed, then made the reader's state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/base/e_uReaderState.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/savedanalysis/format.h"

namespace dai {

// An Int4 count, then each item through `item`.
template <typename Items, typename Item>
void WriteArray(TWriter& w, const Items& items, Item item)
{
    w.Int(static_cast<int64_t>(items.size()), 4);
    for (const auto& x : items) item(x);
}

// An Int4 count of items of at least minItemBytes each (refused when the rest
// of the file could not hold them), then each item through `item`.
template <typename T, typename Allocator, typename Item>
bool ReadArray(TReader& r, int64_t minItemBytes, std::vector<T, Allocator>& items, Item item)
{
    int64_t count = 0;
    if (!r.Count(minItemBytes, count)) return false;
    items.assign(static_cast<size_t>(count), T());
    for (T& x : items)
        if (!item(x) || r.Failed()) return false;
    return !r.Failed();
}

inline void WriteBytes16(TWriter& w, const std::array<uint8_t, 16>& bytes) { w.Bytes(bytes.data(), bytes.size()); }
inline bool ReadBytes16(TReader& r, std::array<uint8_t, 16>& bytes) { return r.Take(bytes.data(), bytes.size()); }

}  // namespace dai

// write(w, state) writes the block (a fresh T for a drive of another system);
// read(r, block) reads it into an L (T unless given), False on a value out of
// range; use(drive, block) makes the loaded block the reader's state of the
// placed drive, False when nothing usable was loaded. Call after
// UsePerDriveState. writeLayout(w, state) and readLayout(r, block), when
// given, keep what the state holds beyond the block in a record of its own:
// writeLayout returns False (having written nothing) when there is nothing.
template <typename L = void, typename T, typename Write, typename Read, typename Use,
          typename WriteLayout = std::nullptr_t, typename ReadLayout = std::nullptr_t>
void UseSavedBlock(TFileSystemReader& reader, TPerDriveState<T>& states, int32_t slot, Write write, Read read,
                   Use use, WriteLayout writeLayout = nullptr, ReadLayout readLayout = nullptr)
{
    using Loaded = std::conditional_t<std::is_void_v<L>, T, L>;
    static TPerDriveState<Loaded> loaded;
    reader.SavedBlock = slot;
    reader.WriteSavedBlock = [&states, write](const TDriveInfo* drive, dai::TWriter& w) {
        const T* state = drive ? states.Find(*drive) : nullptr;
        write(w, state ? *state : T());
    };
    reader.ReadSavedBlock = [read](dai::TReader& r, TDriveInfo& drive, bool keep) {
        Loaded state;
        if (!read(r, state) || r.Failed()) return false;
        if (keep) loaded.For(drive) = std::move(state);
        return true;
    };
    if constexpr (!std::is_null_pointer_v<WriteLayout> && !std::is_null_pointer_v<ReadLayout>) {
        reader.WriteSavedLayout = [&states, writeLayout](const TDriveInfo& drive, dai::TWriter& w) {
            const T* state = states.Find(drive);
            return state && writeLayout(w, *state);
        };
        reader.ReadSavedLayout = [readLayout](dai::TReader& r, TDriveInfo& drive) {
            Loaded* block = loaded.Find(drive);
            Loaded dropped;
            return readLayout(r, block ? *block : dropped) && !r.Failed();
        };
    }
    reader.MoveDriveState = [](uint64_t from, uint64_t to) { loaded.Move(from, to); };
    reader.UseLoadedState = [use](TDriveContext drive) {
        Loaded* block = loaded.Find(drive.Drive);
        if (!block) return false;
        Loaded taken = std::move(*block);
        loaded.Forget(drive.Drive.Identity);
        return use(drive, taken);
    };
    auto forget = std::move(reader.ForgetDrive);
    reader.ForgetDrive = [forget](uint64_t identity) {
        if (forget) forget(identity);
        loaded.Forget(identity);
    };
}
