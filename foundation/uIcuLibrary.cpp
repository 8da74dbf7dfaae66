/*
 * Fills one table with ICU functions looked up at run time. The first IcuLibrary call builds the
 * static TLoaded, and later calls return the same answer, so a failed load is not tried again.
 */
#include "foundation/uIcuLibrary.h"

#include <unicode/uvernum.h>

#include "platform/SharedLibrary.h"

// ICU's exported names carry its major version ("ucnv_open_72"): its
// headers rename every function so, and the name is taken after that.
#define TARNWICK_ICU_TEXT2(x) #x
// The extra step lets the argument expand before it is turned into text; otherwise the macro's own
// name would be quoted.
#define TARNWICK_ICU_TEXT(x) TARNWICK_ICU_TEXT2(x)
#define TARNWICK_ICU_NAME(f) TARNWICK_ICU_TEXT(f)
#define TARNWICK_ICU_LIBRARY "libicuuc.so." TARNWICK_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM)

namespace {

struct TLoaded {
    TIcuLibrary table{};
    bool ok = false;

    TLoaded()
    {
        // Static, because the table's pointers lead into the library after this constructor ends.
        static TSharedLibrary library({TARNWICK_ICU_LIBRARY, "libicuuc.so"});
        TIcuLibrary& t = table;
        TSharedLibrary& l = library;
        // One function that cannot be bound makes the whole table unavailable, so callers need no
        // checks per function.
        ok = l.Loaded() && l.Bind(t.Open, TARNWICK_ICU_NAME(ucnv_open)) &&
             l.Bind(t.Close, TARNWICK_ICU_NAME(ucnv_close)) &&
             l.Bind(t.MaxCharSize, TARNWICK_ICU_NAME(ucnv_getMaxCharSize)) &&
             l.Bind(t.SetToUCallBack, TARNWICK_ICU_NAME(ucnv_setToUCallBack)) &&
             l.Bind(t.ToUChars, TARNWICK_ICU_NAME(ucnv_toUChars)) &&
             l.Bind(t.Reset, TARNWICK_ICU_NAME(ucnv_reset)) &&
             l.Bind(t.ToUCallbackStop, TARNWICK_ICU_NAME(UCNV_TO_U_CALLBACK_STOP)) &&
             l.Bind(t.ToUpper, TARNWICK_ICU_NAME(u_toupper)) && l.Bind(t.ToLower, TARNWICK_ICU_NAME(u_tolower)) &&
             l.Bind(t.ToTitle, TARNWICK_ICU_NAME(u_totitle)) &&
             l.Bind(t.FoldCase, TARNWICK_ICU_NAME(u_foldCase)) &&
             l.Bind(t.StrFoldCase, TARNWICK_ICU_NAME(u_strFoldCase));
    }
};

}  // namespace

const TIcuLibrary* IcuLibrary()
{
    static const TLoaded loaded;
    return loaded.ok ? &loaded.table : nullptr;
}
