// Helpers shared by the fuzz targets: fuzz bytes served as a block source
// under a made-up device name, with the sector layer's cached state reset.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/sectors/e_uReadSectors.h"
#include "platform/BlockSource.h"

class TFuzzMemorySource final : public IBlockSource {
public:
    explicit TFuzzMemorySource(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        if (offset < 0 || length < 0 || !buffer) return -1;
        const int64_t size = static_cast<int64_t>(bytes_->size());
        if (offset >= size) return 0;
        const int64_t n = std::min(length, size - offset);
        std::memcpy(buffer, bytes_->data() + offset, static_cast<size_t>(n));
        return n;
    }
    int64_t Size() const override { return static_cast<int64_t>(bytes_->size()); }
    int32_t LogicalSectorSize() const override { return 512; }
    int32_t PhysicalSectorSize() const override { return 512; }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

// Serves `bytes` as the device `name` for as long as it lives; every other
// name fails to open. Leaves the sector layer as it found it.
class TFuzzDevice {
public:
    TFuzzDevice(const std::string& name, const uint8_t* data, size_t size)
        : bytes_(std::make_shared<const std::vector<uint8_t>>(data, data + size))
    {
        Reset();
        auto bytes = bytes_;
        SetBlockSourceOpener([name, bytes](const std::string& path) -> std::unique_ptr<IBlockSource> {
            if (path != name) return nullptr;
            return std::make_unique<TFuzzMemorySource>(bytes);
        });
    }
    ~TFuzzDevice()
    {
        Reset();
        SetBlockSourceOpener(nullptr);
    }
    TFuzzDevice(const TFuzzDevice&) = delete;
    TFuzzDevice& operator=(const TFuzzDevice&) = delete;

private:
    static void Reset()
    {
        CloseDeviceHandles();
        FailedReadDrive = nullptr;
        FailedReadSector = 0;
    }
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};
