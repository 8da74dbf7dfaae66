// Number format codes of arbitrary bytes: the first nine bytes give the
// value and the calendar, the rest is the code. The shown text stays short.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/formats/numfmt/number_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9 || size > 4096) return 0;
    double value;
    std::memcpy(&value, data, sizeof value);
    const bool date1904 = data[8] & 1;
    const std::string_view code(reinterpret_cast<const char*>(data + 9), size - 9);
    const std::string shown = FormatNumber(value, code, date1904);
    // Literal text of the code, the digits of a double and a few separators: never far beyond.
    if (shown.size() > 4 * code.size() + 1024) std::abort();
    (void)IsDateFormat(code);
    (void)SerialDateText(value, date1904);
    return 0;
}
