/*
 * Turns the exception being handled into text, writes it to stderr and keeps the latest text and a
 * running count for later queries. The text sits behind a mutex; the count is atomic.
 */
#include "foundation/uCaughtFault.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>

namespace {

std::atomic<int64_t> faultCount{0};
std::mutex lastFaultLock;
std::string lastFault;

}  // namespace

std::string CurrentExceptionText()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void ReportCaughtFault(const char* where) noexcept
{
    try {
        const std::string text = std::string(where ? where : "?") + ": " + CurrentExceptionText();
        std::fprintf(stderr, "tarnwick: fault caught in %s\n", text.c_str());
        std::lock_guard<std::mutex> guard(lastFaultLock);
        lastFault = text;
    } catch (...) {
        std::fputs("tarnwick: fault caught, not named (out of memory)\n", stderr);
    }
    // Outside the try, so a fault that could not be named counts too; a named one is stored before
    // it is counted.
    faultCount.fetch_add(1);
}

int64_t CaughtFaultCount() noexcept { return faultCount.load(); }

std::string LastCaughtFault()
{
    std::lock_guard<std::mutex> guard(lastFaultLock);
    return lastFault;
}
