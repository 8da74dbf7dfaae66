// A reader's state for each drive it has seen, keyed by the drive's identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <unordered_map>

#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uReaderTable.h"

template <typename T>
class TPerDriveState {
public:
    // The drive's state, made empty on first use.
    T& For(const TDriveInfo& drive)
    {
        if (last_ && lastIdentity_ == drive.Identity) return *last_;
        T& state = states_[drive.Identity];
        lastIdentity_ = drive.Identity;
        last_ = &state;
        return state;
    }
    const T* Find(const TDriveInfo& drive) const
    {
        if (last_ && lastIdentity_ == drive.Identity) return last_;
        const auto it = states_.find(drive.Identity);
        return it == states_.end() ? nullptr : &it->second;
    }
    T* Find(const TDriveInfo& drive)
    {
        if (last_ && lastIdentity_ == drive.Identity) return last_;
        const auto it = states_.find(drive.Identity);
        return it == states_.end() ? nullptr : &it->second;
    }
    // The state of `from` becomes the state of `to` (replacing it).
    void Move(uint64_t from, uint64_t to)
    {
        const auto it = states_.find(from);
        if (it == states_.end() || from == to) return;
        T state = std::move(it->second);
        Forget(from);
        Forget(to);
        states_.emplace(to, std::move(state));
    }
    void Forget(uint64_t identity)
    {
        if (lastIdentity_ == identity) last_ = nullptr;
        states_.erase(identity);
    }
    void Clear()
    {
        last_ = nullptr;
        states_.clear();
    }
    size_t Count() const { return states_.size(); }
    template <typename Visit>
    void ForEach(Visit&& visit)
    {
        for (auto& [identity, state] : states_) visit(state);
    }

private:
    std::unordered_map<uint64_t, T> states_;
    uint64_t lastIdentity_ = 0;
    T* last_ = nullptr;
};

// The copy and release hooks alone, for a reader whose volumes have no
// cluster size of their own.
template <typename T, typename CopyLayout>
void UsePerDriveLayout(TFileSystemReader& reader, TPerDriveState<T>& states, CopyLayout copyLayout)
{
    reader.CopyDriveState = [&states, copyLayout](const TDriveInfo& from, TDriveInfo& to) {
        const T* source = states.Find(from);
        if (!source) return;
        T& dest = states.For(to);
        dest = T();
        copyLayout(*source, dest);
    };
    reader.ForgetDrive = [&states](uint64_t identity) { states.Forget(identity); };
}

// The copy of a layout that is the whole state but the damage found on the
// drive it came from.
template <typename T>
void CopyAllButDamage(const T& from, T& to)
{
    to = from;
    to.Damage = {};
}

// Fills the per-drive state hooks of a reader's row from its state for each
// drive. `copyLayout(from, to)` copies what describes the volume into a fresh
// state (not the work lists); `sectorsPerCluster` is the state's cluster size;
// `hasPending(state)`, when given, tells that found entries still wait for
// the catalog.
template <typename T, typename Size, typename CopyLayout, typename HasPending = std::nullptr_t>
void UsePerDriveState(TFileSystemReader& reader, TPerDriveState<T>& states, Size T::*sectorsPerCluster,
                      CopyLayout copyLayout, HasPending hasPending = nullptr)
{
    UsePerDriveLayout(reader, states, copyLayout);
    reader.GetSectorsPerCluster = [&states, sectorsPerCluster](const TDriveInfo& drive, int64_t& result) {
        const T* state = states.Find(drive);
        result = state ? state->*sectorsPerCluster : 0;
        return true;
    };
    reader.SetSectorsPerCluster = [&states, sectorsPerCluster](TDriveInfo& drive, int64_t perCluster) {
        states.For(drive).*sectorsPerCluster = static_cast<Size>(perCluster);
    };
    if constexpr (!std::is_null_pointer_v<HasPending>) {
        reader.HasPendingFiles = [&states, hasPending](const TDriveInfo& drive) {
            const T* state = states.Find(drive);
            return state && hasPending(*state);
        };
    }
}

// Sets a row's damage report from the reader's state for the drive:
// `damageOf(state, drive)` words it; a drive the reader holds no state for
// has none.
template <typename T, typename DamageOf>
void UseDamageReport(TFileSystemReader& reader, const TPerDriveState<T>& states, DamageOf damageOf)
{
    reader.GetDamage = [&states, damageOf](const TDriveInfo& drive) {
        const T* state = states.Find(drive);
        return state ? damageOf(*state, drive) : TDamageReport();
    };
}
