// The decoder process's request and the preview's reading of its reply, of
// arbitrary bytes: what parses encodes back to the same bytes, and a reply's
// pixels and entries are what its header says.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/formats/sandbox/sandbox_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    if (const auto request = ParseSandboxRequest(bytes)) {
        if (EncodeSandboxRequest(request->Job, request->Format, request->MaxSide, request->Data) !=
            std::vector<uint8_t>(bytes.begin(), bytes.end()))
            std::abort();
    }
    for (TSandboxJob job : {TSandboxJob::Picture, TSandboxJob::Listing}) {
        const auto reply = ParseSandboxReply(bytes, job);
        if (!reply) continue;
        std::vector<uint8_t> again;
        if (reply->Status != TSandboxStatus::Ok) again = EncodeSandboxStatus(reply->Status);
        else if (job == TSandboxJob::Picture) {
            if (reply->Rgba.size() != size_t(reply->Width) * reply->Height * 4) std::abort();
            again = EncodeSandboxPicture(reply->Width, reply->Height, reply->OwnWidth, reply->OwnHeight, reply->Rgba);
        } else {
            again = EncodeSandboxListing(reply->Entries);
        }
        if (again != std::vector<uint8_t>(bytes.begin(), bytes.end())) std::abort();
    }
    return 0;
}
