/*
 * Covers loading a library from a list of candidate names and binding its functions to typed
 * pointers, then the curl and archive tables built for output. Failures must name the library or
 * function that was not found.
 */
#include "platform/SharedLibrary.h"

#include <gtest/gtest.h>

#include "engine/recovery/e_uArchiveLibrary.h"
#include "engine/recovery/e_uCurlLibrary.h"

TEST(SharedLibrary, LoadsTheFirstNameFoundAndNamesWhatIsMissing)
{
    TSharedLibrary none({"libtarnwick-missing.so.0", "libtarnwick-missing.so.1"});
    EXPECT_FALSE(none.Loaded());
    EXPECT_NE(none.Error().find("libtarnwick-missing.so.0"), std::string::npos) << none.Error();
    int (*function)() = nullptr;
    // The function name is a real one, but with no library loaded there is nothing to bind it
    // from.
    EXPECT_FALSE(none.Bind(function, "zlibVersion"));

    // The first name fails and the second loads, so one missing candidate must not end the search.
    TSharedLibrary zlib({"libtarnwick-missing.so.0", "libz.so.1"});
    ASSERT_TRUE(zlib.Loaded()) << zlib.Error();
    const char* (*version)() = nullptr;
    ASSERT_TRUE(zlib.Bind(version, "zlibVersion"));
    EXPECT_EQ(version()[0], '1');
    EXPECT_FALSE(zlib.Bind(function, "tarnwick_no_such_function"));
    EXPECT_NE(zlib.Error().find("tarnwick_no_such_function"), std::string::npos) << zlib.Error();
}

TEST(SharedLibrary, TheOutputLibrariesLoadWithEveryFunction)
{
    std::string error;
    const TCurlLibrary* curl = CurlLibrary(error);
    ASSERT_NE(curl, nullptr) << error;
    EXPECT_NE(curl->easy_strerror(CURLE_OK), nullptr);
    const TArchiveLibrary* archive = ArchiveLibrary(error);
    ASSERT_NE(archive, nullptr) << error;
    ::archive* a = archive->write_new();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(archive->write_set_format_zip(a), ARCHIVE_OK);
    archive->write_free(a);
}
