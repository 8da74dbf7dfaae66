// A reader's state for each drive it has seen, keyed by the drive's identity.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "engine/e_uDriveInfo.h"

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
        const auto it = states_.find(drive.Identity);
        return it == states_.end() ? nullptr : &it->second;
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
