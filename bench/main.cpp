// tarnwick-bench: measures the engine on real images.
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/verbs.h"
#include "foundation/uCommonLanguage.h"

namespace {
struct Verb {
    const char* name;
    const char* usage;
    int (*run)(const BenchArgs&);
};

// One row per verb.
const Verb kVerbs[] = {
    {"help", "help", [](const BenchArgs&) { return 0; }},
    {"analyse", "analyse IMAGE|--member IMAGE... [--tsv FILE] [--save FILE.dai]", BenchAnalyse},
    {"carve", "carve IMAGE [OUTDIR] [--tsv FILE]", BenchCarve},
    {"catalog", "catalog N", BenchCatalog},
    {"drives", "drives [--mount IMAGE]...", BenchDrives},
    {"hexsearch", "hexsearch IMAGE HEXBYTES [--text]", BenchHexSearch},
    {"load", "load FILE.dai [--tsv FILE]", BenchLoad},
    {"raidsearch", "raidsearch --member IMAGE|missing ... [--offset BYTES] [--keep-order] [--top N] [--sha256]", BenchRaidSearch},
    {"read", "read IMAGE|--member IMAGE... [--sha256]", BenchRead},
    {"recover", "recover IMAGE|--member IMAGE...|--load FILE.dai OUTDIR | IMAGE --zip FILE [--volume-size BYTES] [--password TEXT] [--method store|fast|normal|best] | IMAGE --ftp ftp://USER:PASS@HOST:PORT/DIR", BenchRecover},
    {"scan", "scan IMAGE [--tsv FILE] [--sector-size N] [--sha256] [--save FILE.dai]", BenchScan},
};

int Usage()
{
    std::fprintf(stderr, "usage: tarnwick-bench VERB ARGS...\n");
    for (const Verb& v : kVerbs) std::fprintf(stderr, "  %s\n", v.usage);
    return kExitFailed;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    BenchArgs args(argv + 2, argv + argc);
    // The names the catalog gives its own folders (lost and found, system
    // files) come from the language file, as in the program.
    LoadCommonLanguage("English");
    for (const Verb& v : kVerbs)
        if (std::strcmp(argv[1], v.name) == 0) return v.run(args);
    return Usage();
}
