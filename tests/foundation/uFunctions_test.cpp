/*
 * Checks the texts made from sizes, numbers and dates, the parsing of hex, small string helpers,
 * the shift from UTC to local time and the decoding of text from raw buffers. The number and date
 * texts depend on the global format settings, and the size units on a global language table, so
 * tests set these to known values first. The time tests change TZ for the whole process and put it
 * back at the end. One of them compares the conversion with localtime_r around each change of
 * offset it finds in several zones.
 */
#include "foundation/uFunctions.h"

#include "foundation/uCommonLanguage.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace {
// Puts default separators and English units in place so that the expected texts do not depend on
// the machine or on a loaded language. Afterwards the settings get their old value back, and the
// five unit words are left empty.
class TextsOfNumbers : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = FormatSettings;
        FormatSettings = TFormatSettings{};
        const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
        for (int i = 0; i < 5; ++i) Lang_e_General[i] = units[i];
    }
    void TearDown() override
    {
        FormatSettings = saved_;
        for (int i = 0; i < 5; ++i) Lang_e_General[i].clear();
    }
    TFormatSettings saved_;
};

struct SizeCase {
    int64_t size;
    uint8_t mode;
    const char* expected;
};

TEST_F(TextsOfNumbers, FormatSizeTable)
{
    const int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    // Mode 0 shows at most two decimals without trailing zeros, mode 1 rounds to a whole number
    // and mode 2 drops the fraction. 1 MB + 10 KB is 1 + 10/1024 = 1.0098, shown as 1.01. The sign
    // is dropped, also for INT64_MIN, whose magnitude of 2^63 does not fit in int64_t; 2^63 / 2^40
    // gives 8,388,608 TB.
    const SizeCase cases[] = {
        {0, 0, "0 bytes"},
        {1023, 0, "1023 bytes"},  // plain decimal below 1 KB
        {1024, 0, "1 KB"},
        {1536, 0, "1.5 KB"},
        {1023 * KB, 0, "1,023 KB"},
        {MB, 0, "1 MB"},
        {1610612736, 0, "1.5 GB"},
        {TB, 0, "1 TB"},
        {-2048, 0, "2 KB"},
        {1572864, 1, "2 MB"},     // 1.5 rounds to even 2
        {1572864, 2, "1 MB"},
        {2621440, 1, "2 MB"},     // 2.5 rounds to even 2
        {3670016, 1, "4 MB"},     // 3.5 rounds to even 4
        {1572864, 7, "1.5 MB"},   // unknown modes behave as 0
        {MB + 10 * KB, 0, "1.01 MB"},
        {MB + 1, 0, "1 MB"},      // 1.000001 trims to 1
        {INT64_MAX, 0, "8,388,608 TB"},
        {INT64_MIN, 0, "8,388,608 TB"},
    };
    for (const SizeCase& c : cases) EXPECT_EQ(FormatSize(c.size, c.mode), c.expected) << c.size << " mode " << int(c.mode);
}

TEST_F(TextsOfNumbers, DriveSizesStayInGigabytes)
{
    const int64_t GB = int64_t(1) << 30;
    EXPECT_EQ(FormatDriveSize(int64_t(1) << 40), "1,024 GB");
    EXPECT_EQ(FormatDriveSize(GB * 199 / 2), "99.5 GB");
    // 99.5 keeps its decimal but 150.7 loses it and is cut, not rounded, to 150.
    EXPECT_EQ(FormatDriveSize(static_cast<int64_t>(150.7 * GB)), "150 GB");
    EXPECT_EQ(FormatDriveSize(3000 * GB), "3,000 GB");
    // Sizes under a gigabyte still use the smaller units, and the sign is dropped here too.
    EXPECT_EQ(FormatDriveSize(-512 * 1024), "512 KB");
}

TEST_F(TextsOfNumbers, ThousandsAndBytes)
{
    EXPECT_EQ(FormatThousands(0), "0");
    EXPECT_EQ(FormatThousands(999), "999");
    EXPECT_EQ(FormatThousands(-1234567), "-1,234,567");
    EXPECT_EQ(FormatThousands(INT64_MAX), "9,223,372,036,854,775,807");  // exact, no float rounding
    // Zero gets no bracketed count, which would only say the same again.
    EXPECT_EQ(FormatSizeAndBytes(0), "0 bytes");
    EXPECT_EQ(FormatSizeAndBytes(1536), "1.5 KB (1,536 bytes)");

    FormatSettings.ThousandSeparator = ".";
    FormatSettings.DecimalSeparator = ",";
    // Both separators are read from the settings at each call, so the change takes effect at once.
    EXPECT_EQ(FormatFloatTrimmed(1234.5, 15, 2, false), "1.234,5");
    EXPECT_EQ(FormatSize(1536, 0), "1,5 KB");
}

TEST_F(TextsOfNumbers, FloatTrimming)
{
    EXPECT_EQ(FormatFloatTrimmed(1234.5, 15, 2, false), "1,234.5");
    EXPECT_EQ(FormatFloatTrimmed(1234.0, 15, 2, false), "1,234");
    EXPECT_EQ(FormatFloatTrimmed(1234.56, 15, 2, false), "1,234.56");
    // Rounding to two decimals comes before the trimming: 0.999 becomes 1.00 and then "1". In the
    // same way -0.001 becomes a zero that must not keep its minus sign.
    EXPECT_EQ(FormatFloatTrimmed(0.999, 15, 2, false), "1");
    EXPECT_EQ(FormatFloatTrimmed(1234.56, 15, 2, true), "1,235");
    EXPECT_EQ(FormatFloatTrimmed(-0.001, 15, 2, false), "0");
}

TEST(HexAndTextHelpers, TryHexToInt64)
{
    // Blanks around the text and the 0x prefix are optional, and an empty text or a bare prefix
    // succeeds with 0. Of 17 digits the first is shifted out, so 1 followed by sixteen F reads as
    // -1.
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {" 0x1f ", true, 31}, {"", true, 0}, {"ff", true, 255}, {"0X", true, 0},
        {"FFFFFFFFFFFFFFFF", true, -1}, {"1FFFFFFFFFFFFFFFF", true, -1},  // wraps in 64 bits
        {"12G", false, 77}, {"-1", false, 77}, {"1 2", false, 77},
    };
    for (const Case& c : cases) {
        // 77 is a marker: a text that is refused must leave the caller's value untouched.
        int64_t v = 77;
        EXPECT_EQ(TryHexToInt64(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(HexAndTextHelpers, SmallTextRoutines)
{
    // Positions count from 1, so that 0 can mean not found; matches may overlap, hence 2 for "aa"
    // in "aaa".
    EXPECT_EQ(LastPos("aa", "aaa"), 2u);
    EXPECT_EQ(LastPos("b", "aaa"), 0u);
    EXPECT_EQ(LastPos("", "aaa"), 0u);
    // Taking "ab" out of the middle joins the outer letters into a new "ab", which goes as well.
    EXPECT_EQ(RemoveSubstring("aabb", "ab"), "");
    EXPECT_EQ(RemoveSubstring("1,234,567", ","), "1234567");
    EXPECT_EQ(RemoveSubstring("abc", ""), "abc");
    // Zero passes, so a caller that must exclude it has to test for it separately.
    EXPECT_TRUE(IsPowerOfTwo(0));
    EXPECT_TRUE(IsPowerOfTwo(4096));
    EXPECT_FALSE(IsPowerOfTwo(4097));
    EXPECT_TRUE(IsInStringArray("exe", {"EXE", "dll"}, false));
    EXPECT_FALSE(IsInStringArray("exe", {"EXE", "dll"}, true));
    EXPECT_FALSE(IsInStringArray("x", std::span<const std::string>(), false));
    EXPECT_EQ(FormatText("%s of %d (100%%)", {"a", "7"}), "a of 7 (100%)");
}

TEST(DatesOfFiles, FormatFileDate)
{
    const TFormatSettings saved = FormatSettings;
    FormatSettings = TFormatSettings{};
    EXPECT_EQ(FormatFileDate("c", 0), "");
    // The first day that a DOS time stamp can express counts as no date, whatever the hour; the
    // day after it is shown.
    EXPECT_EQ(FormatFileDate("c", EncodeDateTime(1980, 1, 1, 12)), "");
    EXPECT_EQ(FormatFileDate("c", EncodeDateTime(1980, 1, 2)), "1980-01-02 00:00:00");
    EXPECT_EQ(FormatFileDate("c", EncodeDateTime(2024, 2, 29, 23, 59, 59)), "2024-02-29 23:59:59");
    EXPECT_EQ(FormatFileDate("c", EncodeDateTime(1899, 12, 29, 6)), "1899-12-29 06:00:00");  // before the zero day
    // "n" means minutes, since "m" is the month, and quoted text is copied as it stands.
    EXPECT_EQ(FormatFileDate("d.m.yy 'at' h:nn", EncodeDateTime(2009, 7, 5, 8, 3)), "5.7.09 at 8:03");
    EXPECT_EQ(FormatFileDate("ddddd t", EncodeDateTime(2021, 3, 4, 9, 5, 7)), "2021-03-04 09:05");
    EXPECT_EQ(FormatFileDate("dddd, ddd", EncodeDateTime(2021, 3, 4)), "Thursday, Thu");
    // A value far outside the calendar gives an empty text instead of an error.
    EXPECT_EQ(FormatFileDate("c", 1e300), "");
    FormatSettings = saved;
}

TEST(DatesOfFiles, UtcToLocalFollowsDaylightRules)
{
    const char* old = std::getenv("TZ");
    const std::string savedTz = old ? old : "";
    // In a POSIX rule the sign is reversed: CET-1 lies one hour east of UTC. Summer time runs from
    // the last Sunday in March to the last one in October, which makes the 2023 change fall on 26
    // March at 01:00 UTC.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // localtime_r is not required to look at TZ again by itself, so tzset follows each change of
    // it.
    tzset();
    // Winter: UTC+1; summer: UTC+2.
    EXPECT_EQ(FormatDateTime("c", UtcToLocal(EncodeDateTime(2023, 1, 15, 12, 0, 0))), "2023-01-15 13:00:00");
    EXPECT_EQ(FormatDateTime("c", UtcToLocal(EncodeDateTime(2023, 7, 15, 23, 30, 0))), "2023-07-16 01:30:00");
    EXPECT_EQ(FormatDateTime("c", UtcToLocal(EncodeDateTime(2023, 3, 26, 0, 59, 59))), "2023-03-26 01:59:59");
    // One second after 01:59:59 the wall clock reads 03:00:00, as the hour between is skipped.
    EXPECT_EQ(FormatDateTime("c", UtcToLocal(EncodeDateTime(2023, 3, 26, 1, 0, 0))), "2023-03-26 03:00:00");
    if (old) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
    tzset();
}

namespace {
// The local wall clock of a UTC second, as seconds since 1970, straight
// from localtime_r; and the one UtcToLocal gives.
int64_t WallOf(time_t t)
{
    std::tm local{};
    if (!localtime_r(&t, &local)) return 0;
    // Adding the zone's offset gives the wall clock as a plain number, without mktime, which could
    // not tell apart the two passes of an hour repeated in autumn.
    return static_cast<int64_t>(t) + local.tm_gmtoff;
}
// 25569 is the number of days from 1899-12-30, day zero of the date value, to 1970-01-01. Rounding
// removes the small error of holding seconds as a fraction of a day.
int64_t ConvertedWall(time_t t) { return std::llround((UtcToLocal(UnixTimeToDateTime(t)) - 25569.0) * 86400.0); }
}  // namespace

TEST(DatesOfFiles, UtcToLocalMatchesTheZoneAroundEveryTransition)
{
    const char* old = std::getenv("TZ");
    const std::string savedTz = old ? old : "";
    // Whole-hour, half-hour and odd-minute shifts (Amsterdam kept +00:19:32 until 1937).
    for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns", "Europe/Amsterdam", "UTC"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        int checked = 0;
        for (const int year : {1937, 1940, 2023}) {
            const time_t from = static_cast<time_t>((EncodeDateTime(year, 1, 1) - 25569.0) * 86400.0);
            for (time_t t = from; t < from + 366 * 86400; t += 3600) {
                // One moment just before half past is compared in every hour; the dense check
                // below is kept for hours in which the offset changes, as doing it for whole years
                // would take far longer.
                const time_t probe = t + 1799;
                ASSERT_EQ(ConvertedWall(probe), WallOf(probe)) << probe;
                std::tm a{}, b{};
                const time_t next = t + 3600;
                if (!localtime_r(&t, &a) || !localtime_r(&next, &b) || a.tm_gmtoff == b.tm_gmtoff) continue;
                // Every second of the hours around the change; those before it
                // were converted, and so kept, already.
                for (time_t s = t - 3600; s < t + 7200; ++s) {
                    ASSERT_EQ(ConvertedWall(s), WallOf(s)) << s;
                    ++checked;
                }
            }
        }
        // A zone whose data is not installed behaves like UTC and shows no change, so without this
        // line the loop could pass having tested no transition.
        if (std::string(zone) != "UTC") EXPECT_GT(checked, 0);
    }
    // A zone set after conversions in another is followed at once.
    setenv("TZ", "UTC", 1);
    tzset();
    const TDateTime noon = EncodeDateTime(2023, 7, 1, 12);
    EXPECT_EQ(UtcToLocal(noon), noon);
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    EXPECT_EQ(FormatDateTime("c", UtcToLocal(noon)), "2023-07-01 21:00:00");
    // Zones of one name and other offsets: the value converted in the first is not reused.
    setenv("TZ", "XST-1", 1);
    tzset();
    EXPECT_EQ(FormatDateTime("c", UtcToLocal(noon)), "2023-07-01 13:00:00");
    setenv("TZ", "XST-2", 1);
    tzset();
    EXPECT_EQ(FormatDateTime("c", UtcToLocal(noon)), "2023-07-01 14:00:00");
    if (old) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(NamesFromDisk, DecodeBufferText)
{
    const std::vector<uint8_t> abc = {'A', 'B', 0, 'C'};
    // The last two arguments are the offset and the number of bytes. The text ends at the NUL, so
    // "C" is not reached; an offset at the end, past it or below zero gives an empty text.
    EXPECT_EQ(DecodeBufferText(teANSI, abc, 0, 4), "AB");
    EXPECT_EQ(DecodeBufferText(teANSI, abc, 4, 1), "");
    EXPECT_EQ(DecodeBufferText(teANSI, abc, 9, 1), "");
    EXPECT_EQ(DecodeBufferText(teANSI, abc, -1, 2), "");
    EXPECT_EQ(DecodeBufferText(teANSI, abc, 3, 100), "C");  // count clipped to the buffer

    const std::vector<uint8_t> utf16 = {' ', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8, 'x', 0, ' ', 0};
    // 0x3D 0xD8 0x00 0xDE is the pair D83D DE00, the emoji, while the D800 after it has no second
    // half. The blanks at both ends are trimmed.
    EXPECT_EQ(DecodeBufferText(teUTF16LE, utf16, 0, int64_t(utf16.size())), "é😀\xEF\xBF\xBDx");  // lone surrogate kept as U+FFFD
    const std::vector<uint8_t> be = {0, 'H', 0, 'i', 0};
    EXPECT_EQ(DecodeBufferText(teUTF16BE, be, 0, 5), "Hi");  // odd byte dropped
    const std::vector<uint8_t> cp1252 = {'c', 'a', 'f', 0xE9, 0x80};
    // 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so this tells the
    // two apart.
    EXPECT_EQ(DecodeBufferText(teANSI, cp1252, 0, 5), "café€");
    const std::vector<uint8_t> badUtf8 = {'a', 0xFF, 'b'};
    // The literal is split because "b" is a hex digit and would otherwise be read as part of \xBD.
    EXPECT_EQ(DecodeBufferText(teUTF8, badUtf8, 0, 3), "a\xEF\xBF\xBD" "b");
    // Plain ASCII and its neighbours: ends trimmed, cut at NUL, inner blanks kept.
    for (const auto& [bytes, text] : std::vector<std::pair<std::string, std::string>>{
             {"a b.txt", "a b.txt"}, {" ab ", "ab"}, {"a\tb", "a\tb"}, {std::string("a\0b", 3), "a"},
             {"x\x7F", "x\x7F"}, {"\x01x", "x"}, {"~", "~"}}) {
        const std::vector<uint8_t> raw(bytes.begin(), bytes.end());
        // A control character at the start is trimmed like a blank, but 0x7F at the end stays.
        EXPECT_EQ(DecodeBufferText(teUTF8, raw, 0, int64_t(raw.size())), text) << bytes;
    }
    const std::vector<uint8_t> oem = {0x82, 'T'};
    // 0x82 is "é" in the DOS code pages 437 and 850, unlike in the Windows one.
    EXPECT_EQ(DecodeBufferText(teOEM, oem, 0, 2), "éT");
}
}  // namespace
