// A server's directory listing of arbitrary bytes, line by line: every entry
// parsed has a name, and a name that passes as a plain name never climbs
// out of its folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/recovery/e_uFtpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        TFtpEntry entry;
        if (ParseFtpListLine(text.substr(start, end - start), entry)) {
            if (entry.Name.empty() || entry.Size < 0) std::abort();
            if (IsPlainFtpName(entry.Name) &&
                (entry.Name == ".." || entry.Name.find('/') != std::string::npos))
                std::abort();
        }
        start = end + 1;
    }
    return 0;
}
