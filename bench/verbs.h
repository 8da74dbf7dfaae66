// Verbs of tarnwick-bench. Each prints what it did and ends with one line
// "summary: key=value ...". Returns the process exit code.
#pragma once

#include <string>
#include <vector>

using BenchArgs = std::vector<std::string>;

// analyse IMAGE [--tsv FILE]
int BenchAnalyse(const BenchArgs& args);
