#include "engine/sectors/e_uSourceWindow.h"

#include <algorithm>
#include <cstring>

#include "platform/BlockSource.h"

bool TSourceWindow::Serve(IBlockSource& source, uint8_t* out, int64_t offset, int64_t length)
{
    if (offset < 0 || length <= 0 || length > kMaxServed) return false;
    const int64_t end = offset + length;
    const int64_t lastEnd = lastEnd_;
    lastEnd_ = end;
    if (offset < start_ || end > start_ + length_) {
        const bool forward = lastEnd >= 0 && offset >= lastEnd && offset - lastEnd <= kBytes;
        const int64_t size = source.Size();
        if (!forward || offset < failedEnd_ || size < 0 || end > size) return false;
        const int64_t want = std::min(kBytes, size - offset);
        if (bytes_.size() < size_t(kBytes)) bytes_.resize(size_t(kBytes));
        const int64_t got = source.ReadAt(offset, bytes_.data(), want);
        // What came before a failure is kept; the rest of the span is read without windows.
        start_ = offset;
        length_ = std::max<int64_t>(got, 0);
        if (got != want) {
            failedEnd_ = offset + want;
            if (end > start_ + length_) return false;
        }
    }
    std::memcpy(out, bytes_.data() + (offset - start_), size_t(length));
    return true;
}

void TSourceWindow::Release()
{
    *this = TSourceWindow();
}
