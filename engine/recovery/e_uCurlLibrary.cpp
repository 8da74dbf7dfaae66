/*
 * Loads libcurl at run time, initialises it and gives callers a table of its functions.
 * CurlLibrary keeps one static TLoaded, so binding and global initialisation happen on the first
 * call and later calls get the same table or the same error.
 */
#include "engine/recovery/e_uCurlLibrary.h"

#include "platform/SharedLibrary.h"

namespace {

struct TLoaded {
    TCurlLibrary table {};
    bool ok = false;
    std::string error;

    TLoaded()
    {
        // Two names are given because some distributions ship the GnuTLS build of libcurl under
        // its own file name.
        static TSharedLibrary library({"libcurl.so.4", "libcurl-gnutls.so.4"});
        TCurlLibrary& t = table;
        TSharedLibrary& l = library;
        ok = l.Loaded() && l.Bind(t.global_init, "curl_global_init") && l.Bind(t.easy_init, "curl_easy_init") &&
             l.Bind(t.easy_cleanup, "curl_easy_cleanup") && l.Bind(t.easy_setopt, "curl_easy_setopt") &&
             l.Bind(t.easy_getinfo, "curl_easy_getinfo") && l.Bind(t.easy_escape, "curl_easy_escape") &&
             l.Bind(t.easy_strerror, "curl_easy_strerror") && l.Bind(t.free, "curl_free") &&
             l.Bind(t.multi_init, "curl_multi_init") && l.Bind(t.multi_cleanup, "curl_multi_cleanup") &&
             l.Bind(t.multi_add_handle, "curl_multi_add_handle") &&
             l.Bind(t.multi_remove_handle, "curl_multi_remove_handle") &&
             l.Bind(t.multi_perform, "curl_multi_perform") && l.Bind(t.multi_poll, "curl_multi_poll") &&
             l.Bind(t.multi_info_read, "curl_multi_info_read") && l.Bind(t.slist_append, "curl_slist_append") &&
             l.Bind(t.slist_free_all, "curl_slist_free_all");
        // Runs only when every function was bound, and before any caller can get the table, since
        // libcurl wants its global setup done before other use.
        if (ok && t.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            ok = false;
            error = "libcurl cannot be initialised";
        }
        // A text already set comes from the failed initialisation and is kept; the loader's error
        // describes only loading and binding.
        if (!ok && error.empty()) error = "libcurl cannot be used: " + l.Error();
    }
};

}  // namespace

const TCurlLibrary* CurlLibrary(std::string& error)
{
    static const TLoaded loaded;
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.table;
}
