// Locks the decoder process in: limits on memory, time and files, then a
// system-call filter that leaves reading and writing the pipes, memory and
// leaving. Opening a file succeeds for one path only (the sealed copy of the
// input the process made itself); sockets, new processes and every other path fail.
// Archives only the 7-Zip program lists run it in a child under a filter of its own.
#pragma once

#include <cstddef>

// Before any library reads the input: memory (bytes), CPU seconds, no files written, no core.
bool LimitResources(size_t memoryBytes, unsigned cpuSeconds);
// allowedPath: the one path open() may take (its address is what the filter compares; nullptr: none).
bool EnterSandbox(const char* allowedPath);
// For the 7-Zip program the decoder runs on its sealed copy: files are opened
// for reading only (the loader's libraries, the locale, the copy as /dev/fd/N),
// nothing is written but the output, no socket, no new process, and execve
// takes only program (by the address of its path), once, in place of the caller.
bool EnterListerSandbox(const char* program);
