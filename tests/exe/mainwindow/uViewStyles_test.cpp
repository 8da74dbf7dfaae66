/*
 * Checks the rules behind the view button and the filter menu as plain functions, without a
 * window. Filters are passed by value: each choice takes one and returns the changed one, so the
 * tests chain the results.
 */
#include "exe/mainwindow/uViewStyles.h"

#include <gtest/gtest.h>

TEST(ViewStyles, ViewButtonCycle)
{
    // code -> next for file content and for the drive list (which skips list and thumbnails)
    const int32_t files[6] = {2, 4, 3, 1, 5, 0};
    // The file cycle runs 0, 2, 3, 1, 4, 5 and back to 0; the drive cycle is 0, 2, 1, 4. Codes 3
    // and 5 still have an entry here, so a style left over from a file view leads back into the
    // drive cycle.
    const int32_t drives[6] = {2, 4, 1, 1, 0, 0};
    for (int32_t code = 0; code < 6; ++code) {
        EXPECT_EQ(NextViewStyle(code, vcFiles), files[code]) << code;
        EXPECT_EQ(NextViewStyle(code, vcSubDrives), files[code]) << code;
        EXPECT_EQ(NextViewStyle(code, vcDrives), drives[code]) << code;
    }
    // Walking the drive cycle from anywhere never reaches a style the drive list does not offer.
    int32_t code = 0;
    // The drive cycle has four styles, so twelve steps go round it three times.
    for (int k = 0; k < 12; ++k) {
        code = NextViewStyle(code, vcDrives);
        EXPECT_TRUE(ViewStyleAllowed(code, vcDrives)) << code;
    }
    EXPECT_EQ(ViewStyleRow(1).Mode, lmReport);
    EXPECT_EQ(ViewStyleRow(3).Mode, lmList);
    // An unknown code falls back to the row of code 1.
    EXPECT_EQ(ViewStyleRow(99).Code, 1);
}

TEST(FilterChoices, ShowChoicesExcludeEachOtherTypesCombine)
{
    TFileFilter f;
    f = ApplyFilterChoice(f, fcShowDeleted);
    EXPECT_FALSE(f.Existing);
    EXPECT_TRUE(f.Deleted);
    f = ApplyFilterChoice(f, fcShowExisting);
    EXPECT_TRUE(f.Existing);
    EXPECT_FALSE(f.Deleted);
    f = ApplyFilterChoice(f, fcTypeImage);
    f = ApplyFilterChoice(f, fcTypeAudio);
    EXPECT_TRUE(f.Image && f.Audio);
    EXPECT_FALSE(f.AllFiles);
    // Choosing a type again takes it out. Audio is still chosen, so AllFiles stays off.
    f = ApplyFilterChoice(f, fcTypeImage);
    EXPECT_FALSE(f.Image);
    EXPECT_FALSE(f.AllFiles);
    f = ApplyFilterChoice(f, fcTypeAll);
    EXPECT_TRUE(f.AllFiles);
    EXPECT_FALSE(f.Audio);
    f = ApplyFilterChoice(f, fcShowAll);
    EXPECT_TRUE(f.Existing && f.Deleted);
}

TEST(FilterChoices, TheButtonShowsPressedWhileAnythingIsHidden)
{
    EXPECT_FALSE(FilterNarrows(TFileFilter{}));
    for (TFilterChoice choice : {fcShowExisting, fcShowDeleted, fcTypeImage, fcTypeVideo})
        EXPECT_TRUE(FilterNarrows(ApplyFilterChoice(TFileFilter{}, choice))) << int(choice);
    // Choosing all types undoes the image choice, so nothing is hidden any more.
    EXPECT_FALSE(FilterNarrows(ApplyFilterChoice(ApplyFilterChoice(TFileFilter{}, fcTypeImage), fcTypeAll)));
}
