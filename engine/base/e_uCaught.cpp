/*
 * Gathers faults from any thread in one process-wide log guarded by a mutex. A caught exception is
 * turned into text and then noted like any other fault. Readers are given a copy of the kept
 * faults, so they can go through it without holding the lock.
 */
#include "engine/base/e_uCaught.h"

#include <exception>
#include <mutex>

namespace {

struct TFaultLog {
    std::mutex mutex;
    std::vector<TFault> kept;
    int64_t count = 0;
};

// Reader methods may run on the read-ahead and carver threads.
TFaultLog& Log()
{
    static TFaultLog log;
    return log;
}

}  // namespace

void NoteFault(std::string_view source, std::string_view routine, std::string_view what, uint64_t drive)
{
    TFaultLog& log = Log();
    const std::lock_guard lock(log.mutex);
    ++log.count;
    // With 256 faults held, a further one only raises count, until ClearNotedFaults or
    // ForgetDriveFaults makes room.
    if (log.kept.size() < kMaxKeptFaults)
        log.kept.push_back({std::string(source), std::string(routine), std::string(what), drive});
}

void NoteCaughtException(std::string_view source, std::string_view routine, uint64_t drive)
{
    std::string what;
    try {
        // Rethrowing recovers the exception's type; with none being handled, this would call
        // std::terminate.
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown";
    }
    NoteFault(source, routine, what, drive);
}

std::vector<TFault> NotedFaults()
{
    TFaultLog& log = Log();
    const std::lock_guard lock(log.mutex);
    return log.kept;
}

int64_t NotedFaultCount()
{
    TFaultLog& log = Log();
    const std::lock_guard lock(log.mutex);
    return log.count;
}

void ClearNotedFaults()
{
    TFaultLog& log = Log();
    const std::lock_guard lock(log.mutex);
    log.kept.clear();
    log.count = 0;
}

void ForgetDriveFaults(uint64_t drive)
{
    TFaultLog& log = Log();
    const std::lock_guard lock(log.mutex);
    // count stays as it is, so NotedFaultCount still includes the dropped faults.
    if (!log.kept.empty()) std::erase_if(log.kept, [drive](const TFault& f) { return f.Drive == drive; });
}

std::string DescribeFault(const TFault& fault) { return fault.Source + " " + fault.Routine + ": " + fault.What; }
