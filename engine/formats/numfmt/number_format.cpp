/*
 * Turns a number and a spreadsheet format code into the text a cell shows. FormatNumber splits the
 * code into sections, picks one by the value's sign, breaks it into tokens and hands these to
 * FormatDate or FormatPlain, depending on whether a date or time token is among them.
 * GeneralNumber is the fallback for codes that are empty or too long and for dates out of range.
 * SplitSerial turns a day serial into calendar and clock parts for both FormatDate and
 * SerialDateText. Nothing is kept between calls, so the functions can be called in any order.
 */
#include "engine/formats/numfmt/number_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t MaxCode = 256;       // longer codes are shown as General
constexpr double MaxSerial = 2958466; // 10000-01-01
constexpr std::array<const char*, 12> Months = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> Days = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Folds ASCII letters only and so does not depend on the locale; bytes of UTF-8 text pass
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view s, size_t at, std::string_view what)
{
    if (at + what.size() > s.size()) return false;
    for (size_t i = 0; i < what.size(); ++i)
        if (Lower(s[at + i]) != Lower(what[i])) return false;
    return true;
}

// One piece of a section: literal text or a run of one placeholder letter.
struct TToken {
    // Exponent is used for three things, told apart by Text: "E+" or "E-" for a real exponent, "G"
    // for General and "@" for the text placeholder. Code that tests the kind must look at the text
    // as well.
    enum TKind : uint8_t { Literal, Date, AmPm, Elapsed, Digit, Point, Comma, Percent, Exponent } Kind = Literal;
    std::string Text;  // literal text, or the placeholder run ("yyyy", "0", "E+" ...)
};

// The sections of a code split at ";" outside quotes, brackets and escapes.
std::vector<std::string_view> Sections(std::string_view code)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    bool quoted = false;
    int bracket = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (quoted) {
            if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            // The character after these three belongs to them, so an escaped semicolon does not
            // split the code.
            ++i;
        } else if (c == '[') {
            ++bracket;
        } else if (c == ']') {
            // Held at 0 so that a stray "]" does not make the depth negative, which would stop
            // later semicolons from splitting.
            bracket = std::max(0, bracket - 1);
        } else if (c == ';' && bracket == 0) {
            out.push_back(code.substr(start, i - start));
            start = i + 1;
        }
    }
    // The rest is added even when empty, so the result has at least one section and callers may
    // take the first without a test.
    out.push_back(code.substr(start));
    return out;
}

std::vector<TToken> Tokens(std::string_view s)
{
    std::vector<TToken> out;
    // Neighbouring literal pieces are merged into one token.
    auto literal = [&](std::string_view text) {
        if (text.empty()) return;
        if (!out.empty() && out.back().Kind == TToken::Literal) out.back().Text += text;
        else out.push_back({TToken::Literal, std::string(text)});
    };
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i], l = Lower(c);
        if (c == '"') {
            // A quote that is not closed takes the rest of the section as literal text.
            const size_t end = s.find('"', i + 1);
            literal(s.substr(i + 1, (end == std::string_view::npos ? s.size() : end) - i - 1));
            i = end == std::string_view::npos ? s.size() : end;
        } else if (c == '\\') {
            if (i + 1 < s.size()) literal(s.substr(++i, 1));
        } else if (c == '_') {
            ++i;
            // The code asks for a gap as wide as the next character; plain text gets one space
            // instead, so "_)" becomes " ".
            literal(" ");
        } else if (c == '*') {
            ++i;  // fill character: no room to fill here
        } else if (c == '[') {
            const size_t end = s.find(']', i);
            if (end == std::string_view::npos) break;
            const std::string_view inner = s.substr(i + 1, end - i - 1);
            if (!inner.empty() && inner[0] == '$') {
                // [$symbol-locale]: the symbol is shown.
                const size_t dash = inner.find('-');
                // For "[$EUR-407]" the inner text is "$EUR-407" with its dash at 4, so the three
                // characters from 1, "EUR", are shown.
                literal(inner.substr(1, (dash == std::string_view::npos ? inner.size() : dash) - 1));
            } else if (!inner.empty() && (Lower(inner[0]) == 'h' || Lower(inner[0]) == 'm' || Lower(inner[0]) == 's')) {
                // The length of the run is kept because FormatDate uses it as the minimum width:
                // "[hh]" pads to two digits.
                std::string run;
                for (char k : inner) run += Lower(k);
                out.push_back({TToken::Elapsed, run});
            }  // colours and conditions show nothing
            i = end;
        } else if (StartsWithNoCase(s, i, "am/pm")) {
            // Tested before the single letters, otherwise the "m" in the marker would be taken for
            // a month or minute. The step is one less than the marker's length because the loop
            // adds one.
            out.push_back({TToken::AmPm, "AM/PM"});
            i += 4;
        } else if (StartsWithNoCase(s, i, "a/p")) {
            out.push_back({TToken::AmPm, "A/P"});
            i += 2;
        } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') {
            size_t j = i;
            while (j < s.size() && Lower(s[j]) == l) ++j;
            // The run is stored in lower case, so FormatDate compares with small letters only, and
            // its length selects the form shown.
            out.push_back({TToken::Date, std::string(j - i, l)});
            i = j - 1;
        } else if (c == '0' || c == '#' || c == '?') {
            out.push_back({TToken::Digit, std::string(1, c)});
        } else if (c == '.') {
            out.push_back({TToken::Point, "."});
        } else if (c == ',') {
            out.push_back({TToken::Comma, ","});
        } else if (c == '%') {
            out.push_back({TToken::Percent, "%"});
        } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
            // The sign is taken together with the letter. An "E" without a sign is no exponent and
            // ends up as literal text.
            out.push_back({TToken::Exponent, std::string(s.substr(i, 2))});
            ++i;
        } else if (StartsWithNoCase(s, i, "general")) {
            out.push_back({TToken::Exponent, "G"});  // General inside a section
            i += 6;
        } else if (c == '@') {
            out.push_back({TToken::Exponent, "@"});
        } else {
            literal(s.substr(i, 1));
        }
    }
    return out;
}

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    // Moves day 0 to 0000-03-01. Years counted from March have the leap day at their end, so month
    // lengths follow one formula. Unix day 0 becomes 719468: era 4, day 135080 of the era, year
    // 369 of the era, day 306 of that year, which gives 1 January 1970.
    z += 719468;
    // Division truncates towards zero; the correction makes it round down for days before the
    // shifted origin.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, so the calendar year is
    // one higher.
    if (m <= 2) ++y;
}

// A serial split into its parts. TotalDays keeps the whole serial for elapsed times, while the
// clock fields hold only the time within the day.
struct TDateParts {
    int64_t Year = 0;
    // WeekDay counts from Sunday as 0 and indexes Days; Month and Day count from 1.
    unsigned Month = 1, Day = 1, WeekDay = 0;
    int64_t Hour = 0, Minute = 0, Second = 0;  // of the day
    double TotalDays = 0;
    double SecondFraction = 0;
};

bool SplitSerial(double serial, bool date1904, TDateParts& out)
{
    // This test must precede the conversion to an integer, which is undefined for NaN and for
    // values out of range.
    if (!std::isfinite(serial) || serial < 0 || serial >= MaxSerial) return false;
    int64_t days = static_cast<int64_t>(std::floor(serial));
    double seconds = (serial - static_cast<double>(days)) * 86400.0;
    // A time of day is rarely exact in binary. The small addition lets 28799.9999999 seconds count
    // as 28800, that is 08:00:00; the fraction would then be negative and is held at 0.
    int64_t whole = static_cast<int64_t>(std::floor(seconds + 1e-6));
    out.SecondFraction = std::max(0.0, seconds - static_cast<double>(whole));
    // A fraction this near the next second is counted as that second.
    if (out.SecondFraction > 0.9995) {
        ++whole;
        out.SecondFraction = 0;
    }
    // Rounding up may reach midnight: 23:59:59.9999 becomes 00:00:00 of the next day. This must
    // happen before the date is worked out.
    if (whole >= 86400) {
        whole -= 86400;
        ++days;
    }
    out.TotalDays = serial;
    out.Hour = whole / 3600;
    out.Minute = whole / 60 % 60;
    out.Second = whole % 60;
    // 1900 calendar: day 1 is 1900-01-01 and day 60 the 29 February 1900 that never was.
    int64_t unixDays;
    // The 1900 calendar needs two offsets because of its extra day. Serial 1 gives unix day 1 -
    // 25568 = -25567, 1900-01-01; serial 61 gives 61 - 25569 = -25508, 1900-03-01. Serial 60 has
    // no real date and is filled in by hand.
    if (date1904) unixDays = days - 24107;  // 1904-01-01 is unix day -24107
    else if (days == 60) {
        out.Year = 1900, out.Month = 2, out.Day = 29, out.WeekDay = 3;
        return true;
    } else
        unixDays = days - (days < 60 ? 25568 : 25569);
    CivilFromDays(unixDays, out.Year, out.Month, out.Day);
    // The remainder lies between -6 and 6, so adding 11 makes it positive before the second
    // remainder. Unix day 0 gives 11 % 7 = 4, Thursday.
    out.WeekDay = static_cast<unsigned>(((unixDays % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    return true;
}

std::string Padded(int64_t v, int width)
{
    char buffer[32];
    // The width is a minimum: longer numbers are not cut.
    std::snprintf(buffer, sizeof(buffer), "%0*lld", width, static_cast<long long>(v));
    return buffer;
}

std::string FormatDate(double value, const std::vector<TToken>& tokens, bool date1904)
{
    TDateParts p;
    // An empty result tells FormatNumber that the value is no date, and it shows the plain number.
    if (!SplitSerial(value, date1904, p)) return {};
    // The marker usually follows the hours, so it is looked for in advance; one anywhere in the
    // section puts all its hours on the 12-hour clock.
    const bool twelve = std::any_of(tokens.begin(), tokens.end(), [](const TToken& t) { return t.Kind == TToken::AmPm; });
    std::string out;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        const size_t n = t.Text.size();
        switch (t.Kind) {
        case TToken::Literal: out += t.Text; break;
        case TToken::AmPm:
            out += t.Text == "A/P" ? (p.Hour < 12 ? "A" : "P") : (p.Hour < 12 ? "AM" : "PM");
            break;
        case TToken::Elapsed: {
            // Elapsed units count from serial 0 and do not wrap at a day: 1.5 gives 36 hours, 2160
            // minutes or 129600 seconds.
            const double total = p.TotalDays * 24.0;
            const char k = t.Text[0];
            const int64_t v = k == 'h' ? static_cast<int64_t>(total)
                            : k == 'm' ? static_cast<int64_t>(total * 60.0)
                                       : static_cast<int64_t>(std::llround(total * 3600.0));
            out += Padded(v, static_cast<int>(std::min<size_t>(t.Text.size(), 9)));
            break;
        }
        case TToken::Date: {
            const char k = t.Text[0];
            if (k == 'y') {
                // One or two letters show the year within its century, longer runs at least four
                // digits: 2024 gives "24" or "2024".
                out += n <= 2 ? Padded(p.Year % 100, 2) : Padded(p.Year, 4);
            } else if (k == 'd') {
                if (n <= 2) out += Padded(p.Day, static_cast<int>(n));
                else out += n == 3 ? std::string(Days[p.WeekDay], 3) : Days[p.WeekDay];
            } else if (k == 'h') {
                int64_t h = p.Hour;
                // Hours 0 and 12 both show as 12, and 13 shows as 1.
                if (twelve) h = h % 12 == 0 ? 12 : h % 12;
                out += Padded(h, n >= 2 ? 2 : 1);
            } else if (k == 's') {
                out += Padded(p.Second, n >= 2 ? 2 : 1);
                // Fractions of a second: ".0", ".00" right after.
                if (i + 1 < tokens.size() && tokens[i + 1].Kind == TToken::Point) {
                    size_t digits = 0;
                    while (i + 2 + digits < tokens.size() && tokens[i + 2 + digits].Kind == TToken::Digit) ++digits;
                    if (digits > 0) {
                        // SplitSerial rounds at about a millisecond, so three decimals are the
                        // limit. Just the placeholders used here are skipped; a fourth one reaches
                        // the Digit case and adds a "0".
                        digits = std::min<size_t>(digits, 3);
                        out += '.' + Padded(std::llround(p.SecondFraction * std::pow(10.0, double(digits))), int(digits));
                        i += 1 + digits;
                    }
                }
            } else if (k == 'm') {
                // Minutes right after hours or right before seconds; otherwise the month.
                auto dateNeighbour = [&](size_t from, int step) -> char {
                    // A step of -1 becomes the largest size_t, and adding it wraps round to a
                    // subtraction. The break at index 0 ends the backward search before j itself
                    // would wrap.
                    for (size_t j = from; j < tokens.size(); j += static_cast<size_t>(step)) {
                        if (tokens[j].Kind == TToken::Date) return tokens[j].Text[0];
                        if (tokens[j].Kind == TToken::Elapsed) return tokens[j].Text[0];
                        if (step < 0 && j == 0) break;
                    }
                    return 0;
                };
                const char before = i > 0 ? dateNeighbour(i - 1, -1) : 0;
                const char after = dateNeighbour(i + 1, 1);
                // Literals and other tokens between are passed over. In "h:mm" the letter before
                // is h and in "mm:ss" the letter after is s, so both show minutes; in "m/d/yyyy"
                // neither holds and the month is shown. Runs of three or more letters are months
                // in any place.
                if (n <= 2 && (before == 'h' || after == 's')) out += Padded(p.Minute, static_cast<int>(n));
                else if (n <= 2) out += Padded(p.Month, static_cast<int>(n));
                else if (n == 3) out += std::string(Months[p.Month - 1], 3);
                else if (n == 5) out += Months[p.Month - 1][0];
                else out += Months[p.Month - 1];
            }
            break;
        }
        case TToken::Point: out += '.'; break;
        case TToken::Digit: out += '0'; break;
        case TToken::Comma: out += ','; break;
        case TToken::Percent: out += '%'; break;
        case TToken::Exponent: break;
        }
    }
    return out;
}

std::string FormatPlain(double value, const std::vector<TToken>& tokens)
{
    // These enclose the number's placeholders. If first keeps the value tokens.size(), the section
    // has none and consists of text alone.
    size_t first = tokens.size(), last = 0;
    int intZeros = 0, decZeros = 0, decAll = 0, percents = 0, scaleCommas = 0;
    bool point = false, thousands = false, exponent = false, general = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        if (t.Kind == TToken::Literal) continue;
        if (t.Kind == TToken::Percent) {
            // Percent signs stay outside first and last, so that they are put out as text around
            // the number. Each one also multiplies by 100: 0.25 with "0%" shows "25%".
            ++percents;
            continue;
        }
        if (t.Kind == TToken::Exponent && (t.Text == "G" || t.Text == "@")) {
            general = true;
            first = std::min(first, i);
            last = std::max(last, i);
            continue;
        }
        first = std::min(first, i);
        last = std::max(last, i);
        // Once the exponent is seen, later digits belong to it and are not counted as decimals:
        // "0.00E+00" has two.
        if (t.Kind == TToken::Exponent) exponent = true;
        else if (t.Kind == TToken::Point) point = true;
        else if (t.Kind == TToken::Digit && !exponent) {
            if (point) {
                ++decAll;
                if (t.Text == "0") ++decZeros;
            } else if (t.Text == "0") {
                ++intZeros;
            }
        } else if (t.Kind == TToken::Comma && !point && !exponent) {
            // Between digits: thousands; after the last digit: divide by 1000.
            const bool digitAfter = i + 1 < tokens.size() && tokens[i + 1].Kind == TToken::Digit;
            if (digitAfter) thousands = true;
            else ++scaleCommas;
        }
    }
    for (int k = 0; k < percents; ++k) value *= 100.0;
    // With "0,," two commas follow the last digit, so 1234567 becomes 1.234567 and shows as "1".
    for (int k = 0; k < scaleCommas; ++k) value /= 1000.0;
    std::string prefix, suffix;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        const bool literal = t.Kind == TToken::Literal || t.Kind == TToken::Percent;
        if (!literal) continue;
        if (i < first) prefix += t.Text;
        else if (i > last || first == tokens.size()) suffix += t.Text;
    }
    if (first == tokens.size()) return prefix + suffix;  // only text
    std::string number;
    // The largest double has 309 digits before the point; with the point and the limit of 30
    // decimals that makes 340 characters.
    char buffer[400];
    if (general) {
        number = GeneralNumber(value);
    } else if (exponent) {
        // 12345 with two decimals gives "1.23E+04".
        std::snprintf(buffer, sizeof(buffer), "%.*E", std::min(decAll, 30), value);
        number = buffer;
    } else {
        std::snprintf(buffer, sizeof(buffer), "%.*f", std::min(decAll, 30), value);
        number = buffer;
        size_t dot = number.find('.');
        // Optional decimals ("#") drop their trailing zeros.
        if (dot != std::string::npos) {
            // Zeros are removed only down to the decimals marked "0". With "0.0##", 1.5 is printed
            // as "1.500" and cut to "1.5", while 2 keeps "2.0".
            size_t keep = number.size();
            while (keep > dot + 1 + static_cast<size_t>(decZeros) && number[keep - 1] == '0') --keep;
            number.resize(keep);
        } else if (point) {
            number += '.';
        }
        // Looked up again, because a point may just have been added for a code such as "0.".
        dot = number.find('.');
        std::string integer = number.substr(0, dot == std::string::npos ? number.size() : dot);
        const std::string rest = dot == std::string::npos ? std::string() : number.substr(dot);
        // Without a "0" before the point a lone zero is dropped, so 0.5 with "#.00" shows ".50".
        // With more zeros than digits the number is filled up: 7 with "000" shows "007".
        if (integer == "0" && intZeros == 0) integer.clear();
        while (static_cast<int>(integer.size()) < intZeros) integer.insert(integer.begin(), '0');
        if (thousands) {
            std::string grouped;
            // Digits are taken from the right, with a comma after every third. The test for i > 0
            // keeps 123456 from starting with a comma.
            for (size_t i = integer.size(), n = 0; i-- > 0;) {
                grouped.insert(grouped.begin(), integer[i]);
                if (++n % 3 == 0 && i > 0) grouped.insert(grouped.begin(), ',');
            }
            integer = std::move(grouped);
        }
        number = integer + rest;
    }
    return prefix + number + suffix;
}

// One date, elapsed or AM/PM token is enough to treat the whole section as a date.
bool IsDateTokens(const std::vector<TToken>& tokens)
{
    return std::any_of(tokens.begin(), tokens.end(), [](const TToken& t) {
        return t.Kind == TToken::Date || t.Kind == TToken::Elapsed || t.Kind == TToken::AmPm;
    });
}

}  // namespace

// Maps the format ids that spreadsheet files use without storing a code. An unlisted id gives an
// empty view, which FormatNumber shows as General. The views point to string literals and stay
// valid.
std::string_view BuiltinNumberFormat(uint32_t id)
{
    switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 5: return "\"$\"#,##0_);(\"$\"#,##0)";
    case 6: return "\"$\"#,##0_);[Red](\"$\"#,##0)";
    case 7: return "\"$\"#,##0.00_);(\"$\"#,##0.00)";
    case 8: return "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/?\?";
    case 14: return "m/d/yyyy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yyyy h:mm";
    case 37: return "#,##0_);(#,##0)";
    case 38: return "#,##0_);[Red](#,##0)";
    case 39: return "#,##0.00_);(#,##0.00)";
    case 40: return "#,##0.00_);[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mm:ss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return {};
    }
}

std::string GeneralNumber(double v)
{
    if (!std::isfinite(v)) return {};
    char buffer[64];
    const double a = std::fabs(v);
    // Fifteen digits hide binary noise, so 0.1 + 0.2 shows "0.3". Very large and very small values
    // switch to six digits, where 1e15 shows "1E+15".
    if (a != 0 && (a >= 1e15 || a < 1e-9)) std::snprintf(buffer, sizeof(buffer), "%.6G", v);
    else std::snprintf(buffer, sizeof(buffer), "%.15g", v);
    std::string s = buffer;
    return s == "-0" ? "0" : s;
}

bool IsDateFormat(std::string_view code)
{
    if (code.size() > MaxCode) return false;
    const std::vector<std::string_view> sections = Sections(code);
    // The first section decides for the whole code.
    return IsDateTokens(Tokens(sections.front()));
}

std::string FormatNumber(double value, std::string_view code, bool date1904)
{
    if (!std::isfinite(value)) return {};
    if (code.empty() || code.size() > MaxCode) return GeneralNumber(value);
    const std::vector<std::string_view> sections = Sections(code);
    std::string_view section = sections[0];
    bool sign = value < 0;
    // An empty second section is passed over: the first is used and the minus sign added at the
    // end. With "#,##0_);(#,##0)", -1234 takes the second section as 1234 and shows "(1,234)".
    if (value < 0 && sections.size() >= 2 && !sections[1].empty()) {
        section = sections[1];
        sign = false;  // the section shows its own sign or brackets
        value = -value;
    } else if (value == 0 && sections.size() >= 3 && !sections[2].empty()) {
        section = sections[2];
    }
    const std::vector<TToken> tokens = Tokens(section);
    // A section that is General alone gets the value with its sign, not the absolute value used
    // below.
    if (tokens.size() == 1 && tokens[0].Kind == TToken::Exponent && tokens[0].Text == "G") return GeneralNumber(value);
    if (IsDateTokens(tokens)) {
        // A negative serial, or one past the calendar's end, comes back empty and is shown as a
        // number.
        std::string date = FormatDate(value, tokens, date1904);
        return date.empty() ? GeneralNumber(value) : date;
    }
    std::string text = FormatPlain(std::fabs(value), tokens);
    // A value rounded to nothing gets no minus: -0.001 with "0.00" shows "0.00", not "-0.00".
    if (sign && text.find_first_of("123456789") != std::string::npos) text.insert(text.begin(), '-');
    return text;
}

// Gives a fixed year-month-day text that does not depend on a format code, and an empty one when
// SplitSerial refuses the serial.
std::string SerialDateText(double serial, bool date1904)
{
    TDateParts p;
    if (!SplitSerial(serial, date1904, p)) return {};
    std::string text = Padded(p.Year, 4) + '-' + Padded(p.Month, 2) + '-' + Padded(p.Day, 2);
    // The time is added only when it is not midnight: 45292 gives "2024-01-01" and 45292.5 gives
    // "2024-01-01 12:00:00".
    if (p.Hour || p.Minute || p.Second) text += ' ' + Padded(p.Hour, 2) + ':' + Padded(p.Minute, 2) + ':' + Padded(p.Second, 2);
    return text;
}
