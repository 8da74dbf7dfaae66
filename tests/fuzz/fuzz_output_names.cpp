// Output names made from arbitrary names read from disk: a joined path always
// lies inside the output folder, every part of it is a valid name for the
// target's rules and at most 255 bytes, and the helpers that make one name
// valid give a valid name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/uFunctions.h"

namespace {

const std::string kFolder = "/out/folder";

void Check(bool holds)
{
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // First byte: the target's rules; the rest: names separated by NUL.
    const TNameRules rules = (data[0] & 1) ? nrPosix : nrWindows;
    std::vector<std::string> names;
    std::string name;
    for (size_t i = 1; i < size && names.size() < 64; ++i) {
        if (data[i] == 0) {
            names.push_back(name);
            name.clear();
        } else {
            name.push_back(char(data[i]));
        }
    }
    names.push_back(name);

    const std::string path = JoinOutputPath(kFolder, names, rules);
    Check(path.compare(0, kFolder.size() + 1, kFolder + "/") == 0);
    size_t start = kFolder.size() + 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        Check(IsValidOutputName(part, rules) && part != "." && part != "..");
        start = end + 1;
    }

    for (const std::string& n : names) {
        Check(IsValidOutputName(MakeNameNotReserved(ReplaceInvalidFileNameChars(n, U'_', rules)), rules));
        Check(NumberedName(n, 1 + int(n.size() % 1000)).size() <= 255 || n.size() > 255);
    }
    return 0;
}
