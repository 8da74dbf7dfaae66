// The decoder process's messages: requests and replies read back as written,
// and every damaged or oversized one is refused whole, never half read.
#include "engine/formats/sandbox/sandbox_protocol.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(SandboxProtocol, RequestsAndRepliesReadBackAsWritten)
{
    const std::vector<uint8_t> data = Bytes("8BPS picture bytes");
    const std::vector<uint8_t> request = EncodeSandboxRequest(TSandboxJob::Picture, "PSD", 128, data);
    const auto parsed = ParseSandboxRequest(request);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Job, TSandboxJob::Picture);
    EXPECT_EQ(parsed->Format, "PSD");
    EXPECT_EQ(parsed->MaxSide, 128u);
    EXPECT_EQ(std::vector<uint8_t>(parsed->Data.begin(), parsed->Data.end()), data);

    const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const auto picture = ParseSandboxReply(EncodeSandboxPicture(3, 1, 30, 10, rgba), TSandboxJob::Picture);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Status, TSandboxStatus::Ok);
    EXPECT_EQ(picture->Width, 3u);
    EXPECT_EQ(picture->OwnWidth, 30u);
    EXPECT_EQ(picture->OwnHeight, 10u);
    EXPECT_EQ(picture->Rgba, rgba);

    const std::vector<TSandboxEntry> entries = {{"docs", 0, true}, {"docs/a b.txt", 12, false}, {"x", -1, false}};
    const auto listing = ParseSandboxReply(EncodeSandboxListing(entries), TSandboxJob::Listing);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->Entries.size(), 3u);
    EXPECT_EQ(listing->Entries[1].Path, "docs/a b.txt");
    EXPECT_EQ(listing->Entries[1].Size, 12);
    EXPECT_TRUE(listing->Entries[0].IsFolder);
    EXPECT_EQ(listing->Entries[2].Size, -1);

    const auto failed = ParseSandboxReply(EncodeSandboxStatus(TSandboxStatus::NotDecoded), TSandboxJob::Picture);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Status, TSandboxStatus::NotDecoded);
}

TEST(SandboxProtocol, DamagedMessagesAreRefusedWhole)
{
    const std::vector<uint8_t> data = Bytes("abc");
    const std::vector<uint8_t> request = EncodeSandboxRequest(TSandboxJob::Listing, "CHM", 0, data);
    // Every cut of a request is refused, as is a byte more.
    for (size_t cut = 0; cut < request.size(); ++cut)
        EXPECT_FALSE(ParseSandboxRequest(std::span(request).first(cut))) << cut;
    std::vector<uint8_t> longer = request;
    longer.push_back(0);
    EXPECT_FALSE(ParseSandboxRequest(longer));
    // Format names: upper-case letters and digits, at most 16.
    for (const char* format : {"", "psd", "../x", "ABCDEFGHIJKLMNOPQ", "P D"})
        EXPECT_FALSE(ParseSandboxRequest(EncodeSandboxRequest(TSandboxJob::Picture, format, 0, data))) << format;
    EXPECT_FALSE(ParseSandboxRequest(EncodeSandboxRequest(TSandboxJob(7), "PSD", 0, data)));
    EXPECT_FALSE(ParseSandboxRequest(EncodeSandboxRequest(TSandboxJob::Picture, "PSD", SANDBOX_MAX_SIDE + 1, data)));

    // Pictures: pixels that do not match the size, a size beyond the limits, a scaled size above the own one.
    const std::vector<uint8_t> four(4 * 4);
    EXPECT_FALSE(ParseSandboxReply(EncodeSandboxPicture(2, 3, 2, 3, four), TSandboxJob::Picture));
    EXPECT_FALSE(ParseSandboxReply(EncodeSandboxPicture(0, 0, 0, 0, {}), TSandboxJob::Picture));
    EXPECT_FALSE(ParseSandboxReply(EncodeSandboxPicture(2, 2, 1, 2, four), TSandboxJob::Picture));
    EXPECT_FALSE(ParseSandboxReply(EncodeSandboxPicture(SANDBOX_MAX_SIDE + 1, 1, SANDBOX_MAX_SIDE + 1, 1, {}),
                                   TSandboxJob::Picture));
    // A listing that claims more entries than its bytes hold, or a cut one.
    std::vector<uint8_t> listing = EncodeSandboxListing({{"a", 1, false}, {"b", 2, false}});
    listing[8] = 200;
    EXPECT_FALSE(ParseSandboxReply(listing, TSandboxJob::Listing));
    const std::vector<uint8_t> whole = EncodeSandboxListing({{"a", 1, false}});
    EXPECT_FALSE(ParseSandboxReply(std::span(whole).first(whole.size() - 1), TSandboxJob::Listing));
    // Garbage, and a status that does not exist.
    EXPECT_FALSE(ParseSandboxReply(Bytes("garbage of a broken process"), TSandboxJob::Picture));
    std::vector<uint8_t> status = EncodeSandboxStatus(TSandboxStatus::Ok);
    status[4] = 9;
    EXPECT_FALSE(ParseSandboxReply(status, TSandboxJob::Listing));
}

}  // namespace
