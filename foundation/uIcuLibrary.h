// ICU's functions, loaded when text is first converted or case-folded: a
// verb that never does so does not load and relocate ICU at start-up.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

struct TIcuLibrary {
    decltype(&::ucnv_open) Open;
    decltype(&::ucnv_close) Close;
    decltype(&::ucnv_getMaxCharSize) MaxCharSize;
    decltype(&::ucnv_setToUCallBack) SetToUCallBack;
    decltype(&::ucnv_toUChars) ToUChars;
    decltype(&::ucnv_reset) Reset;
    decltype(&::UCNV_TO_U_CALLBACK_STOP) ToUCallbackStop;
    decltype(&::u_toupper) ToUpper;
    decltype(&::u_tolower) ToLower;
    decltype(&::u_totitle) ToTitle;
    decltype(&::u_foldCase) FoldCase;
    decltype(&::u_strFoldCase) StrFoldCase;
};

// The table, loaded once; null when ICU cannot be loaded (callers fall back
// to what they can do without it).
const TIcuLibrary* IcuLibrary();
