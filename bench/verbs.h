// Verbs of tarnwick-bench. Each prints what it did and ends with one line
// "summary: key=value ...". Returns the process exit code.
#pragma once

#include <string>
#include <vector>

using BenchArgs = std::vector<std::string>;

// Exit codes of the verbs that list and write files (analyse, recover, load,
// scan, carve): whole, done but not whole, failed.
enum TBenchExit : int {
    // Every volume read to its end and none damaged; every listed file
    // written whole (recover).
    kExitWhole = 0,
    // Done, but a volume is damaged or was not read to its end, or a file
    // was not written whole (incomplete, overwritten, failed, skipped by a
    // stop).
    kExitNotWhole = 1,
    // Nothing done: bad arguments, an input that cannot be read or holds
    // nothing that could be read, an output that cannot be written.
    kExitFailed = 2,
};

// analyse IMAGE|--member IMAGE... [--volume NAME] [--tsv FILE] [--save FILE.dai]
int BenchAnalyse(const BenchArgs& args);

// carve IMAGE [OUTDIR] [--tsv FILE]: a deep analysis of the whole image; carved files listed (and written)
int BenchCarve(const BenchArgs& args);

// catalog N: N synthetic entries through the catalog, its after-analysis pass and a full listing
int BenchCatalog(const BenchArgs& args);

// drives [--mount IMAGE]...: the drive list, one line per drive
int BenchDrives(const BenchArgs& args);

// hexsearch IMAGE HEXBYTES [--text]: the hex viewer's search forward over the whole image; every match (MiB/s)
int BenchHexSearch(const BenchArgs& args);

// load FILE.dai [--tsv FILE]: a saved analysis loaded, listed like analyse --tsv
int BenchLoad(const BenchArgs& args);

// raidsearch --member IMAGE|missing ... [--offset BYTES] [--keep-order] [--top N]: the automatic RAID
// parameter search; candidates best first and the combinations tried
int BenchRaidSearch(const BenchArgs& args);

// read IMAGE|--member IMAGE... [--volume NAME] [--sha256]: the whole image or array through ReadSectors in the full scan's window (MiB/s)
int BenchRead(const BenchArgs& args);

// recover IMAGE|--member IMAGE...|--load FILE.dai [--volume NAME] OUTDIR: every file of the catalog written through the file writer (MiB/s)
// recover IMAGE --zip FILE [--volume-size BYTES] [--password TEXT] | --ftp URL: into an archive, onto a server
int BenchRecover(const BenchArgs& args);

// scan IMAGE [--tsv FILE] [--sector-size N] [--sha256]: a full scan with every partition search; each volume found and the catalog
int BenchScan(const BenchArgs& args);
