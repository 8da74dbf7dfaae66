// Cell numbers as a spreadsheet shows them: the format codes of the workbook
// formats (General, fixed decimals, thousands, percent, scientific, currency
// and other literal text, dates and times on the 1900 or 1904 calendar).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The code of a built-in format number (0-49), or empty when it has none.
std::string_view BuiltinNumberFormat(uint32_t id);
// A number as General shows it: up to 15 significant digits, no exponent for ordinary sizes.
std::string GeneralNumber(double value);
// Whether a format code shows a date or a time.
bool IsDateFormat(std::string_view code);
// The number shown with the code; General for an empty code or an unusable one.
std::string FormatNumber(double value, std::string_view code, bool date1904 = false);
// A date serial as "yyyy-mm-dd" with " hh:mm:ss" when it has a time of day; empty out of range.
std::string SerialDateText(double serial, bool date1904 = false);
