/*
 * Turns numbers, byte sizes and dates into display text, converts dates between calendar, Unix and
 * day-count form, and decodes raw name bytes into trimmed UTF-8. Number texts are grouped by
 * GroupThousands with the separators in FormatSettings, and sizes add a unit word from the
 * language array, so both shape the result at the time of the call. Dates are split by
 * DecodeDateTime and written token by token by ExpandDate. UtcToLocal asks two per-thread caches
 * before localtime_r, and both compare the zone globals set by tzset before they answer.
 */
#include "foundation/uFunctions.h"

#include "foundation/uCommonLanguage.h"
#include "foundation/uUnicode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <ctime>
#include <fmt/format.h>

// Read anew on each formatting call, so a changed separator or date format shows in the next text.
TFormatSettings FormatSettings;

namespace {
// Takes an unsigned char because bytes of multi-byte UTF-8 characters start at 0x80; as negative
// chars they would pass for blanks and be cut off.
bool IsTrimmed(unsigned char c) { return c <= ' '; }

// Digits with thousands separators between groups of three.
std::string GroupThousands(const std::string& digits)
{
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[i]);
        // `left` is the number of digits still to come. In "1234567" a separator follows the 1
        // (left 6) and the 4 (left 3), giving "1,234,567"; the test for more than 0 keeps one from
        // ending the text.
        const size_t left = n - i - 1;
        if (left > 0 && left % 3 == 0) out += FormatSettings.ThousandSeparator;
    }
    return out;
}

// Locale number format with `decimals` decimals.
std::string FormatNumber(long double value, int decimals)
{
    std::string plain = fmt::format("{:.{}f}", static_cast<double>(value), decimals);
    bool negative = false;
    // The sign comes off before grouping, which counts characters: "-123456" would otherwise
    // become "-,123,456".
    if (!plain.empty() && plain[0] == '-') {
        negative = true;
        plain.erase(0, 1);
    }
    const size_t dot = plain.find('.');
    // Without decimals there is no dot, and substr(0, npos) takes the whole text.
    std::string out = GroupThousands(plain.substr(0, dot));
    if (dot != std::string::npos) out += FormatSettings.DecimalSeparator + plain.substr(dot + 1);
    // "-0" and "-0.00" are zero.
    if (negative && out.find_first_of("123456789") != std::string::npos) out.insert(0, "-");
    return out;
}

// Index 0 is the word for bytes, 1 to 4 the units for rising powers of 1024. The index is not
// checked, and until a language is loaded the word is empty.
const std::string& UnitWord(size_t i) { return Lang_e_General[i]; }

struct TDateParts {
    int Year, Month, Day, Hour, Minute, Second;
};

bool DecodeDateTime(TDateTime value, TDateParts& p)
{
    // The limit is about 8,200 years either side of 1899 and keeps the millisecond count, at most
    // about 2.6e14, well inside 64 bits.
    if (!std::isfinite(value) || std::fabs(value) > 3000000.0) return false;
    // Whole milliseconds, rounded, so that 12:00:00 never prints as 11:59:59.
    const long double totalMs = std::llround(static_cast<long double>(value) * 86400000.0L);
    // Floor, not truncation, keeps the time of day from going negative: -0.25 becomes day -1 with
    // 64800000 ms left, which is 18:00 on 1899-12-29.
    int64_t days = static_cast<int64_t>(std::floor(totalMs / 86400000.0L));
    int64_t ms = static_cast<int64_t>(totalMs - static_cast<long double>(days) * 86400000.0L);
    // Days since 1899-12-30 to a civil date (proleptic Gregorian).
    int64_t z = days - 25569 + 719468;  // days since 0000-03-01
    // An era is 400 years or 146097 days. Subtracting 146096 from a negative count makes the
    // division round down, so `doe` stays within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days so that 365 divides evenly. Years start on 1 March here, which puts
    // the leap day at the very end and keeps it out of the month formula below.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Day 306 gives (1530 + 2) / 153 = 10, which is January, and the
    // next line gets 306 - 306 + 1 = day 1.
    const int64_t mp = (5 * doy + 2) / 153;
    p.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    p.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so their calendar year is one higher.
    p.Year = static_cast<int>(yoe + era * 400 + (p.Month <= 2 ? 1 : 0));
    p.Hour = static_cast<int>(ms / 3600000);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    // Leftover milliseconds are dropped, not rounded: 59.999 seconds reads as 59.
    p.Second = static_cast<int>(ms / 1000 % 60);
    return true;
}

// The reverse of the steps in DecodeDateTime, with the same March-based years. The month must be 1
// to 12; the day is simply added, so 32 January counts as 1 February.
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;  // days since 1970-01-01
}

// 0 = Sunday.
int DayOfWeek(const TDateParts& p)
{
    const int64_t days = DaysFromCivil(p.Year, p.Month, p.Day);  // 1970-01-01 was a Thursday
    // Adding 7 lifts the negative remainder of dates before 1970: day -1 gives (-1 + 7 + 4) % 7 =
    // 3, a Wednesday, and day 0 gives 4, a Thursday.
    return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

std::string Pad(int v, int width) { return fmt::format("{:0{}d}", v, width); }

// Depth 0 is the caller's format, depth 1 a format taken from FormatSettings. At depth 1 "c" and
// "t" are copied as plain letters and "ddddd" is a two-digit day, so a setting that contains such
// a token cannot recurse without end.
std::string ExpandDate(const std::string& format, const TDateParts& p, int depth)
{
    std::string out;
    size_t i = 0;
    // Length of the run of one token letter from position i; setting bit 0x20 makes upper and
    // lower case count alike.
    const auto run = [&](char c) {
        size_t n = 0;
        while (i + n < format.size() && (format[i + n] | 0x20) == c) ++n;
        return n;
    };
    while (i < format.size()) {
        const char c = format[i];
        const char lower = static_cast<char>(c | 0x20);
        if (c == '\'' || c == '"') {
            const size_t close = format.find(c, i + 1);
            // A quote that is never closed takes the rest of the format as plain text.
            const size_t end = close == std::string::npos ? format.size() : close;
            out += format.substr(i + 1, end - i - 1);
            i = end == format.size() ? end : end + 1;
        } else if (lower == 'c' && depth == 0) {
            out += ExpandDate(FormatSettings.ShortDateFormat + " " + FormatSettings.LongTimeFormat, p, 1);
            ++i;
        } else if (lower == 'y') {
            const size_t n = run('y');
            // One or two letters give a two-digit year, three or more give four digits: 2024 is
            // "24" or "2024".
            out += n <= 2 ? Pad(p.Year % 100, 2) : Pad(p.Year, 4);
            i += n;
        } else if (lower == 'm') {
            // "m" is the month wherever it stands, even after an hour; minutes need "n".
            const size_t n = run('m');
            out += n >= 2 ? Pad(p.Month, 2) : std::to_string(p.Month);
            i += n;
        } else if (lower == 'd') {
            const size_t n = run('d');
            if (n >= 5 && depth == 0) {
                out += ExpandDate(FormatSettings.ShortDateFormat, p, 1);
            } else if (n == 4 || n == 3) {
                static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
                const std::string day = kDays[DayOfWeek(p)];
                out += n == 4 ? day : day.substr(0, 3);
            } else {
                out += n >= 2 ? Pad(p.Day, 2) : std::to_string(p.Day);
            }
            i += n;
        } else if (lower == 't' && depth == 0) {
            const size_t n = run('t');
            out += ExpandDate(n >= 2 ? FormatSettings.LongTimeFormat : FormatSettings.ShortTimeFormat, p, 1);
            i += n;
        } else if (lower == 'h') {
            const size_t n = run('h');
            out += n >= 2 ? Pad(p.Hour, 2) : std::to_string(p.Hour);
            i += n;
        } else if (lower == 'n') {
            const size_t n = run('n');
            out += n >= 2 ? Pad(p.Minute, 2) : std::to_string(p.Minute);
            i += n;
        } else if (lower == 's') {
            const size_t n = run('s');
            out += n >= 2 ? Pad(p.Second, 2) : std::to_string(p.Second);
            i += n;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}
}  // namespace

std::string FormatThousands(int64_t value)
{
    // Exact for every 64-bit value, where a float would round the last digits.
    const bool negative = value < 0;
    // Negated as unsigned because the magnitude of INT64_MIN, 9223372036854775808, has no int64_t
    // value.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string out = GroupThousands(std::to_string(magnitude));
    return negative ? "-" + out : out;
}

// Formats the value once with `digits` decimals and once with none, then strips trailing zeros and
// picks between the two texts. An infinite or NaN value gives an empty text.
std::string FormatFloatTrimmed(long double value, int precision, int digits, bool integerOnly)
{
    if (!std::isfinite(value)) return {};
    if (precision > 0 && precision < 19) {
        // Keep `precision` significant digits.
        value = std::strtold(fmt::format("{:.{}g}", static_cast<double>(value), precision).c_str(), nullptr);
    }
    if (digits < 0) digits = 0;
    if (integerOnly || digits == 0) return FormatNumber(value, 0);
    std::string withDecimals = FormatNumber(value, digits);
    const std::string whole = FormatNumber(value, 0);
    if (withDecimals == whole) return whole;
    // Removes at most digits - 1 zeros, so one decimal always remains to be judged. "1.50" becomes
    // "1.5" and stays; "1.00" becomes "1.0", whose last zero shows that all decimals were zero,
    // and the whole number is returned.
    for (int removed = 0; removed < digits - 1 && !withDecimals.empty() && withDecimals.back() == '0'; ++removed)
        withDecimals.pop_back();
    if (!withDecimals.empty() && withDecimals.back() == '0') return whole;
    return withDecimals;
}

// Only the magnitude is shown, so -2048 reads like 2048. The unit is picked before rounding:
// 1048575 bytes in mode 0 is 1,024 of unit 1, not 1 of unit 2.
std::string FormatSize(int64_t size, uint8_t mode)
{
    // |INT64_MIN| does not fit; it is a size nobody has.
    const uint64_t bytes = size < 0 ? 0 - static_cast<uint64_t>(size) : static_cast<uint64_t>(size);
    if (bytes < 1024) return fmt::format("{} {}", bytes, UnitWord(0));
    long double number;
    size_t unit;
    if (bytes < (1ull << 20)) {
        number = bytes / 1024.0L, unit = 1;
    } else if (bytes < (1ull << 30)) {
        number = bytes / 1048576.0L, unit = 2;
    } else if (bytes / 1024 < (1ull << 30)) {
        number = bytes / 1073741824.0L, unit = 3;
    } else {
        // The largest unit takes everything from 2^40 bytes up, so 2^51 bytes reads as 2,048 of
        // it.
        number = bytes / 1024.0L / 1073741824.0L, unit = 4;
    }
    std::string text;
    if (mode == 1) {
        // 1536 bytes is 1.5 and becomes 2, while 2560 bytes is 2.5 and also becomes 2, since
        // halves go to the even number.
        text = FormatFloatTrimmed(std::nearbyint(number), 15, 2, true);
    } else if (mode == 2) {
        text = FormatFloatTrimmed(std::trunc(number), 15, 2, true);
    } else {
        text = FormatFloatTrimmed(number, 15, 2, false);
    }
    return fmt::format("{} {}", text, UnitWord(unit));
}

std::string FormatSizeInBytes(int64_t size)
{
    return fmt::format("{} {}", FormatThousands(size), UnitWord(0));
}

std::string FormatSizeAndBytes(int64_t size)
{
    // Zero would only repeat itself in the brackets.
    if (size == 0) return FormatSizeInBytes(size);
    return fmt::format("{} ({})", FormatSize(size, 0), FormatSizeInBytes(size));
}

std::string FormatDriveSize(int64_t size)
{
    const uint64_t bytes = size < 0 ? 0 - static_cast<uint64_t>(size) : static_cast<uint64_t>(size);
    if (bytes < (1ull << 30)) return FormatSize(static_cast<int64_t>(bytes), 0);
    // The unit stays fixed from here on, so 2^41 bytes reads as 2,048. From 100 on the fraction is
    // cut, not rounded: 931.5 gives 931.
    const long double gb = bytes / 1073741824.0L;
    const std::string text =
        gb < 100 ? FormatFloatTrimmed(gb, 15, 2, false) : FormatFloatTrimmed(std::trunc(gb), 15, 2, true);
    return fmt::format("{} {}", text, UnitWord(3));
}

// Accepts either case, surrounding blanks and one "0x" prefix. Text with no digits left gives 0
// and true; on a wrong character `value` keeps what it had.
bool TryHexToInt64(const std::string& text, int64_t& value)
{
    std::string t = TrimText(UpperCaseAscii(text));
    if (t.rfind("0X", 0) == 0) t.erase(0, 2);
    uint64_t v = 0;
    for (char c : t) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        v = v * 16 + static_cast<uint64_t>(digit);  // wraps past 16 digits
    }
    // The 64 bits are taken as they are, so sixteen F digits give -1.
    value = static_cast<int64_t>(v);
    return true;
}

bool IsPowerOfTwo(int64_t value)
{
    const uint64_t v = static_cast<uint64_t>(value);
    // v & (v - 1) clears the lowest set bit, which leaves 0 when there was just one: 8 & 7 is 0,
    // 12 & 11 is 8. Zero itself also gives true.
    return (v & (v - 1)) == 0;
}

bool IsInStringArray(const std::string& text, std::span<const std::string> items, bool caseSensitive)
{
    // The searched text is folded once, each item as it is compared. Folding covers ASCII letters,
    // so accented letters must match exactly.
    const std::string key = caseSensitive ? text : UpperCaseAscii(text);
    for (const std::string& item : items)
        if ((caseSensitive ? item : UpperCaseAscii(item)) == key) return true;
    return false;
}

bool IsInStringArray(const std::string& text, std::initializer_list<std::string> items, bool caseSensitive)
{
    return IsInStringArray(text, std::span<const std::string>(items.begin(), items.size()), caseSensitive);
}

size_t LastPos(const std::string& part, const std::string& text)
{
    // rfind would find an empty part at the end of the text; here it counts as not found.
    if (part.empty() || part.size() > text.size()) return 0;
    const size_t at = text.rfind(part);
    return at == std::string::npos ? 0 : at + 1;
}

std::string RemoveSubstring(const std::string& text, const std::string& part)
{
    // An empty part would be found at position 0 forever and the loop below would not end. With a
    // real part each pass shortens the text: "aabb" without "ab" goes to "ab" and then to an empty
    // text.
    if (text.empty() || part.empty()) return text;
    std::string out = text;
    // Search again from the start: a deletion may form a new occurrence.
    for (size_t at = out.find(part); at != std::string::npos; at = out.find(part)) out.erase(at, part.size());
    return out;
}

std::string TrimText(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && IsTrimmed(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && IsTrimmed(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

std::string UpperCaseAscii(std::string text)
{
    // Bytes of multi-byte UTF-8 characters lie outside a to z, so they pass unchanged and the
    // length stays the same.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text;
}

std::string LowerCaseAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

std::string FormatText(const std::string& format, std::initializer_list<std::string> args)
{
    // One pass over the format, so a "%s" inside an argument is not expanded again. A placeholder
    // without an argument left writes nothing, surplus arguments are ignored, and a "%" before
    // another character or at the end is copied.
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char k = format[i + 1];
            if (k == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
            if (k == 's' || k == 'd') {
                if (next != args.end()) out += *next++;
                ++i;
                continue;
            }
        }
        out.push_back(format[i]);
    }
    return out;
}

std::string FormatDateTime(const std::string& format, TDateTime value)
{
    // Unlike FormatFileDate, this prints 0 as an ordinary date, 1899-12-30.
    TDateParts p{};
    if (!DecodeDateTime(value, p)) return {};
    return ExpandDate(format, p, 0);
}

std::string FormatFileDate(const std::string& format, TDateTime value)
{
    if (value == 0) return {};
    TDateParts p{};
    if (!DecodeDateTime(value, p)) return {};
    if (p.Year == 1980 && p.Month == 1 && p.Day == 1) return {};  // the FAT epoch means no date
    return TrimText(ExpandDate(format, p, 0));
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms)
{
    // 25569 is the day number of 1970-01-01. 2 January 1970, 06:00 gives 25570 + 0.25; hours,
    // minutes and seconds are added without a range check and may run over into the next day.
    const int64_t days = DaysFromCivil(year, month, day) + 25569;
    return static_cast<double>(days) + (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + ms) / 86400000.0;
}

TDateTime UnixTimeToDateTime(int64_t seconds) { return 25569.0 + static_cast<double>(seconds) / 86400.0; }

TDateTime NowLocal()
{
    const time_t now = time(nullptr);
    std::tm local{};
    // tm_gmtoff is the number of seconds east of UTC; if the zone cannot be read the result stays
    // in UTC.
    const long offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
    return static_cast<double>(now + offset) / 86400.0 + 25569.0;
}

namespace {
// The local wall clock at a whole second, counted in seconds as if it were UTC.
bool LocalWallClock(time_t t, int64_t& wall)
{
    std::tm local{};
    if (!localtime_r(&t, &local)) return false;
    // tm counts years from 1900 and months from 0. Subtracting the input from the resulting `wall`
    // gives the zone's offset, which CachedWallClock relies on.
    const int64_t days = DaysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday);
    wall = days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return true;
}

// Offsets of the local zone by hour of UTC, kept for an hour whose first and
// last second have the same one. localtime_r follows the zone the last tzset
// loaded; a zone loaded since with other names or offsets drops them.
struct TZoneHour {
    // Marks an unused slot: hours made by dividing a 64-bit time by 3600 never get that low.
    int64_t Hour = INT64_MIN;
    int64_t Offset = 0;
    const char* Names[2] = {nullptr, nullptr};
    long Seconds = 0;
    int Daylight = 0;
};
// One set per thread, so no lock is needed. Hours that are a multiple of 64 apart share a slot,
// and the later one replaces the earlier.
thread_local TZoneHour zoneHours[64];

bool CachedWallClock(time_t t, int64_t& wall)
{
    // Rounds down for times before 1970 too: second -1 belongs to hour -1, where plain division
    // would put it in hour 0. The cast to unsigned on the next line then keeps the slot index
    // within 0 to 63.
    const int64_t hour = t >= 0 ? t / 3600 : -((-static_cast<int64_t>(t) + 3599) / 3600);
    TZoneHour& slot = zoneHours[static_cast<uint64_t>(hour) % 64];
    if (slot.Hour == hour && slot.Names[0] == tzname[0] && slot.Names[1] == tzname[1] &&
        slot.Seconds == timezone && slot.Daylight == daylight) {
        wall = t + slot.Offset;
        return true;
    }
    if (!LocalWallClock(t, wall)) return false;
    const int64_t start = hour * 3600;
    // The wall clock at both ends of the hour, to be compared with the offset at t. An hour in
    // which the clocks change, as at 16:30 UTC in Adelaide, shows two offsets and is not kept; its
    // times are converted in full on each call.
    int64_t first = 0, last = 0;
    if (LocalWallClock(static_cast<time_t>(start), first) && LocalWallClock(static_cast<time_t>(start + 3599), last) &&
        first - start == last - (start + 3599) && wall - t == first - start)
        slot = {hour, first - start, {tzname[0], tzname[1]}, timezone, daylight};
    return true;
}

// Results of the last conversions by their exact input, under the zone they
// were made in: files written together share their times, and a listing
// converts the same value again and again.
struct TConverted {
    uint64_t Bits = 0;
    TDateTime Local = 0;
    // A null first name marks an unused entry. Bits cannot do that, because its initial 0 is also
    // the bit pattern of the input 0.0.
    const char* Names[2] = {nullptr, nullptr};
    long Seconds = 0;
    int Daylight = 0;
};
thread_local TConverted converted[16];

// Whole days have only zeros in the low bits of a double, so without the shifts they would all
// fall into one slot. For days 32768 to 65535 the units bit of the day number is bit 37, and the
// second shift brings it down to bit 0.
TConverted& ConvertedSlot(uint64_t bits) { return converted[(bits ^ (bits >> 17) ^ (bits >> 37)) % 16]; }

bool SameZone(const TConverted& c)
{
    return c.Names[0] == tzname[0] && c.Names[1] == tzname[1] && c.Seconds == timezone && c.Daylight == daylight;
}

// The conversion itself; 0 when the value is out of range or the zone has no answer.
TDateTime UtcToLocalOnce(TDateTime utc)
{
    const long double secondsLd = (static_cast<long double>(utc) - 25569.0L) * 86400.0L;
    // Keeps the millisecond count at or below 1e17, within the range of llround.
    if (std::fabs(secondsLd) > 1e14L) return 0;
    // Whole milliseconds first, so that a value a hair below a second keeps its second.
    const long long totalMs = std::llround(secondsLd * 1000.0L);
    // Rounds down so that the fraction is never negative: -1 ms becomes second -1 plus 0.999.
    const long long wholeMs = totalMs >= 0 ? totalMs / 1000 : -((-totalMs + 999) / 1000);
    const auto whole = static_cast<time_t>(wholeMs);
    const long double fraction = static_cast<long double>(totalMs - wholeMs * 1000) / 1000.0L;
    // The local wall clock, taken as if it were UTC, gives the local date-time.
    int64_t clock = 0;
    if (!CachedWallClock(whole, clock)) return 0;
    const long double wall = static_cast<long double>(clock) + fraction;
    return static_cast<double>(wall / 86400.0L + 25569.0L);
}
}  // namespace

TDateTime UtcToLocal(TDateTime utc)
{
    if (!std::isfinite(utc)) return 0;
    const uint64_t bits = std::bit_cast<uint64_t>(utc);
    TConverted& memo = ConvertedSlot(bits);
    // Inputs are compared by bit pattern, so just the very same double hits, and only under an
    // unchanged zone.
    if (memo.Names[0] && memo.Bits == bits && SameZone(memo)) return memo.Local;
    const TDateTime local = UtcToLocalOnce(utc);
    // 0 stands for a failed conversion and is not stored, so the next call tries again.
    if (local != 0) memo = {bits, local, {tzname[0], tzname[1]}, timezone, daylight};
    return local;
}

std::string DecodeBufferText(TTextEncoding encoding, std::span<const uint8_t> buffer, int64_t start, int64_t count)
{
    // Past this test at least one byte is left, which the front() and back() calls below need. A
    // count beyond the end is cut: start 8 and count 20 in a buffer of 10 reads 2 bytes.
    if (start < 0 || count <= 0 || static_cast<uint64_t>(start) >= buffer.size()) return {};
    const int64_t available = static_cast<int64_t>(buffer.size()) - start;
    const std::span<const uint8_t> bytes = buffer.subspan(static_cast<size_t>(start),
                                                          static_cast<size_t>(std::min(count, available)));
    // Plain ASCII with nothing to trim at its ends is its own text.
    if (encoding == teUTF8 && bytes.front() > ' ' && bytes.back() > ' ' &&
        std::all_of(bytes.begin(), bytes.end(), [](uint8_t c) { return c >= ' ' && c < 0x7F; }))
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string text;
    switch (encoding) {
    case teUTF16LE: text = Utf16LEBytesToUtf8(bytes); break;
    case teUTF16BE: text = Utf16BEBytesToUtf8(bytes); break;
    case teUTF8:
        text = SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        break;
    case teANSI: text = AnsiToUtf8(bytes); break;
    case teOEM: text = Cp437ToUtf8(bytes); break;
    }
    // The cut comes after decoding because UTF-16 holds zero bytes inside ordinary text, "A" being
    // 41 00 in little-endian order. Trimming follows last, so blanks that stood before the NUL go
    // as well.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return TrimText(text);
}
