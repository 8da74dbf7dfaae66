// Block sources that tests put between the engine and a real image.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <utility>

#include "platform/BlockSource.h"

// Passes everything on to the source it wraps; subclasses change ReadAt.
class TWrappedSource : public IBlockSource {
public:
    explicit TWrappedSource(std::unique_ptr<IBlockSource> inner) : inner_(std::move(inner)) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override { return inner_->ReadAt(offset, buffer, length); }
    int64_t Size() const override { return inner_->Size(); }
    int32_t LogicalSectorSize() const override { return inner_->LogicalSectorSize(); }
    int32_t PhysicalSectorSize() const override { return inner_->PhysicalSectorSize(); }

protected:
    std::unique_ptr<IBlockSource> inner_;
};

// A real file whose chosen byte ranges fail to read, as bad sectors do.
class TBadSectorSource final : public TWrappedSource {
public:
    TBadSectorSource(std::unique_ptr<IBlockSource> inner, std::set<int64_t> badUnits, int64_t unit)
        : TWrappedSource(std::move(inner)), bad_(std::move(badUnits)), unit_(unit) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        for (int64_t u : bad_) {
            const int64_t from = u * unit_, to = from + unit_;
            if (from < offset + length && to > offset) {
                if (from <= offset) return -1;
                return inner_->ReadAt(offset, buffer, from - offset);  // stops at the bad one
            }
        }
        return inner_->ReadAt(offset, buffer, length);
    }

private:
    std::set<int64_t> bad_;
    int64_t unit_;
};
