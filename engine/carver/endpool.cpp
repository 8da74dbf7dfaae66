// Format ends and first looks worked out ahead of the scan: the windows, the
// jobs, their threads, and the carver's view of the job it follows.
#include "engine/carver/e_uEndPool.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "foundation/uSpinPause.h"

namespace {

// Tries at the pool's lock before its taker sleeps.
constexpr int kLockSpins = 200;
// Looks kept for reuse at most.
constexpr size_t kSpareLooks = 512;

}  // namespace

void TPoolMutex::lock()
{
    for (int n = 0; n < kLockSpins; ++n) {
        if (mutex_.try_lock()) return;
        SpinPause();
    }
    mutex_.lock();
}

struct TEndPool::TJob {
    int64_t Sector = 0;
    TEndRule Rule = TEndRule::None;
    // The busy thread's alone.
    TFormatEnd End;
    bool Started = false;
    TSnapshot Last;  // after the last sector fed
    // Under the pool's lock.
    int64_t Fed = 0;      // sectors of the file fed
    bool Done = false;    // ended or failed: later sectors change nothing
    bool Busy = false;    // a thread feeds it
    bool Queued = false;  // in ready_ or waiting_
    bool Dead = false;    // no one will follow it
    bool Broken = false;  // its feeding threw: its end is unknown
    std::vector<std::pair<int64_t, TSnapshot>> Log;  // the state after sector k, where it changed
};

TEndPool::TEndPool(int64_t bytesPerSector, TLook look, TStart start, int threads)
    : bps_(bytesPerSector), look_(std::move(look)), start_(std::move(start)), threads_(threads)
{
}

TEndPool::~TEndPool() { Stop(); }

void TEndPool::Stop()
{
    {
        std::lock_guard<TPoolMutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : pool_)
        if (t.joinable()) t.join();
    std::lock_guard<TPoolMutex> lock(mutex_);
    pool_.clear();
    windows_.clear();
    ready_.clear();
    waiting_.clear();
    followed_.reset();
    firstLooks_.clear();
    spareLooks_.clear();
    retiredLooks_.clear();
    unlooked_ = 0;
}

TEndPool::TWindow* TEndPool::WindowOf(int64_t sector)
{
    // The windows follow one another, all of one size but the last.
    if (windows_.empty() || sector < windows_.front().First) return nullptr;
    const size_t k = size_t((sector - windows_.front().First) / windows_.front().Count);
    if (k >= windows_.size()) return nullptr;
    TWindow& w = windows_[k];
    return sector >= w.First && sector < w.First + w.Count ? &w : nullptr;
}

void TEndPool::Queue(const std::shared_ptr<TJob>& job)
{
    if (job->Queued || job->Dead || job->Done || job->Broken || stop_) return;
    job->Queued = true;
    if (WindowOf(job->Sector + job->Fed)) {
        ready_.push_back(job);
    } else {
        waiting_.push_back(job);
    }
}

void TEndPool::AddWindow(int64_t firstSector, int64_t count, std::shared_ptr<const TByteDynArray> bytes)
{
    if (count <= 0 || int64_t(bytes->size()) < count * bps_) return;
    std::lock_guard<TPoolMutex> lock(mutex_);
    if (stop_) return;
    if (pool_.empty()) {
        try {
            for (int k = 0; k < threads_; ++k) pool_.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
            // Fewer threads, or none: the scan's thread does what is left.
        }
    }
    fed_.store(true, std::memory_order_release);
    TWindow& w = windows_.emplace_back();
    w.First = firstSector;
    w.Count = count;
    w.Bytes = std::move(bytes);
    std::vector<std::shared_ptr<TJob>> waited;
    waited.swap(waiting_);
    for (const std::shared_ptr<TJob>& job : waited) {
        job->Queued = false;
        Queue(job);
    }
    const auto first = firstLooks_.find(firstSector);
    if (first != firstLooks_.end() && first->second.Bytes == w.Bytes.get()) {
        Looked(w, std::move(first->second.Looks), std::move(first->second.Jobs));
    } else {
        ++unlooked_;
    }
    if (first != firstLooks_.end()) firstLooks_.erase(first);
    // Threads are woken for a few windows at once: a wake costs more than a look.
    ++unwoken_;
    if (idle_ > 0 && (unlooked_ >= kWakeWindows || (!ready_.empty() && unwoken_ >= kWakeWindows))) {
        unwoken_ = 0;
        work_.notify_one();
    }
}

void TEndPool::LookFirst(int64_t firstSector, int64_t count, const std::shared_ptr<const TByteDynArray>& bytes)
{
    if (count <= 0 || !bytes || int64_t(bytes->size()) < count * bps_) return;
    // Looked at here, then swapped into a spare: the thread keeps the spare's storage.
    thread_local std::vector<TSectorLook> scratch;
    thread_local std::vector<std::pair<int64_t, TEndRule>> heads;
    scratch.assign(size_t(count), TSectorLook{});
    heads.clear();
    look_(*bytes, count, scratch.data(), heads);
    TFirstLook first;
    first.Bytes = bytes.get();
    first.Jobs = MakeJobs(firstSector, heads);
    std::lock_guard<TPoolMutex> lock(mutex_);
    if (stop_) return;
    if (spareLooks_.empty()) {
        first.Looks = std::make_shared<std::vector<TSectorLook>>();
    } else {
        first.Looks = std::move(spareLooks_.back());
        spareLooks_.pop_back();
    }
    first.Looks->swap(scratch);
    firstLooks_[firstSector] = std::move(first);
}

void TEndPool::LookAt(TWindow& window, std::unique_lock<TPoolMutex>& lock)
{
    window.Looking = true;
    --unlooked_;
    const std::shared_ptr<const TByteDynArray> bytes = window.Bytes;
    const int64_t first = window.First, count = window.Count;
    auto looks = std::make_shared<std::vector<TSectorLook>>(size_t(count));
    std::vector<std::pair<int64_t, TEndRule>> heads;
    lock.unlock();
    look_(*bytes, count, looks->data(), heads);
    std::vector<std::shared_ptr<TJob>> jobs = MakeJobs(first, heads);
    lock.lock();
    // The window stays while it is being looked at: the scan waits for its look.
    window.Looking = false;
    Looked(window, std::move(looks), std::move(jobs));
}

std::vector<std::shared_ptr<TEndPool::TJob>> TEndPool::MakeJobs(int64_t firstSector,
                                                                const std::vector<std::pair<int64_t, TEndRule>>& heads)
{
    std::vector<std::shared_ptr<TJob>> jobs;
    jobs.reserve(heads.size());
    for (const auto& [at, rule] : heads) {
        auto job = std::make_shared<TJob>();
        job->Sector = firstSector + at;
        job->Rule = rule;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void TEndPool::Looked(TWindow& window, std::shared_ptr<std::vector<TSectorLook>> looks,
                      std::vector<std::shared_ptr<TJob>> jobs)
{
    window.Looks = std::move(looks);
    window.Looked = true;
    window.Jobs = std::move(jobs);
    for (const std::shared_ptr<TJob>& job : window.Jobs) Queue(job);
}

bool TEndPool::FeedWindow(TJob& job, std::unique_lock<TPoolMutex>& lock)
{
    const TWindow* w = WindowOf(job.Sector + job.Fed);
    if (!w) return false;
    const std::shared_ptr<const TByteDynArray> bytes = w->Bytes;
    const int64_t first = w->First, count = w->Count;
    int64_t k = job.Fed;
    bool done = false;
    std::vector<std::pair<int64_t, TSnapshot>> changes;
    lock.unlock();
    try {
        if (!job.Started) {
            start_(job.End, job.Rule, job.Sector);
            job.Started = true;
        }
        for (int64_t s = job.Sector + k; s < first + count; ++s) {
            job.End.Feed(bytes->data() + (s - first) * bps_, bps_, k * bps_);
            const TSnapshot now{job.End.State(), job.End.End(), job.End.LastMark(), job.End.Verified(),
                                job.End.DataBroken()};
            ++k;
            if (!(now == job.Last)) {
                changes.emplace_back(k - 1, now);
                job.Last = now;
            }
            if (now.State != TFormatEnd::TState::Running) {
                done = true;
                break;
            }
        }
    } catch (...) {
        lock.lock();
        job.Broken = true;
        return false;
    }
    lock.lock();
    job.Log.insert(job.Log.end(), changes.begin(), changes.end());
    job.Fed = k;
    job.Done = done;
    return true;
}

void TEndPool::Run()
{
    std::unique_lock<TPoolMutex> lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [&] { return stop_ || unlooked_ > 0 || !ready_.empty(); });
        --idle_;
        if (stop_) return;
        // First looks first: the headers they find start the jobs.
        if (unlooked_ > 0) {
            if (idle_ > 0 && (unlooked_ > 1 || !ready_.empty())) work_.notify_one();
            for (TWindow& w : windows_)
                if (!w.Looked && !w.Looking) {
                    LookAt(w, lock);
                    break;
                }
            continue;
        }
        // The earliest header next: the scan reaches it first.
        auto pick = std::min_element(ready_.begin(), ready_.end(),
                                     [](const auto& a, const auto& b) { return a->Sector < b->Sector; });
        const std::shared_ptr<TJob> job = *pick;
        ready_.erase(pick);
        job->Queued = false;
        if (idle_ > 0 && !ready_.empty()) work_.notify_one();
        if (job->Dead || job->Done || job->Busy || job->Broken) continue;
        job->Busy = true;
        // Window after window while there are bytes and no look waits.
        for (int n = 0; n < kWindowsPerTurn && !job->Dead && !job->Done && unlooked_ == 0; ++n) {
            if (!FeedWindow(*job, lock)) break;
        }
        job->Busy = false;
        Queue(job);
    }
}

// The scan's thread waits for a thread that is at work for it: it does not
// sleep, as being woken takes longer than the work, on a busy machine most.
void TEndPool::WaitBriefly(std::unique_lock<TPoolMutex>& lock)
{
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
}

TEndPool::TLooks TEndPool::Passed(int64_t sector)
{
    // Passed windows are let go of after the lock: their jobs and bytes are freed here.
    std::vector<TWindow> passed;
    std::unique_lock<TPoolMutex> lock(mutex_);
    // The followed file's next sector stays at hand.
    int64_t keep = sector;
    if (followed_ && !followed_->Done) keep = std::min(keep, followed_->Sector + followed_->Fed);
    // The scan's own hold on a retired look went with its last window.
    for (size_t k = 0; k < retiredLooks_.size();) {
        if (retiredLooks_[k].use_count() == 1) {
            if (spareLooks_.size() < kSpareLooks) spareLooks_.push_back(std::move(retiredLooks_[k]));
            retiredLooks_[k] = std::move(retiredLooks_.back());
            retiredLooks_.pop_back();
        } else {
            ++k;
        }
    }
    while (!windows_.empty() && windows_.front().First + windows_.front().Count <= keep &&
           !windows_.front().Looking) {
        TWindow& w = windows_.front();
        if (!w.Looked) --unlooked_;
        for (const std::shared_ptr<TJob>& job : w.Jobs)
            if (job != followed_) job->Dead = true;
        if (w.Looks) retiredLooks_.push_back(std::move(w.Looks));
        passed.push_back(std::move(w));
        windows_.pop_front();
    }
    TWindow* w = WindowOf(sector);
    if (!w) return {};
    while (!w->Looked) {
        if (stop_) return {};
        if (!w->Looking) {
            LookAt(*w, lock);
            break;
        }
        WaitBriefly(lock);
        w = WindowOf(sector);
        if (!w) return {};
    }
    return {w->Looks, w->Bytes.get(), w->First, w->Count};
}

std::shared_ptr<TEndPool::TJob> TEndPool::Follow(int64_t sector, TEndRule rule)
{
    std::lock_guard<TPoolMutex> lock(mutex_);
    TWindow* w = WindowOf(sector);
    if (!w || !w->Looked) return nullptr;
    for (const std::shared_ptr<TJob>& job : w->Jobs)
        if (job->Sector == sector && job->Rule == rule && !job->Dead && !job->Broken) {
            followed_ = job;
            return job;
        }
    return nullptr;
}

void TEndPool::Unfollow(const std::shared_ptr<TJob>& job)
{
    std::lock_guard<TPoolMutex> lock(mutex_);
    job->Dead = true;
    if (followed_ == job) followed_.reset();
}

TEndPool::TSnapshot TEndPool::At(TJob& job, int64_t k, TSeen& seen)
{
    if (k >= seen.Known && !seen.Done) {
        std::unique_lock<TPoolMutex> lock(mutex_);
        while (job.Fed <= k && !job.Done) {
            if (job.Broken || stop_) throw std::runtime_error("carver: a file's end was lost");
            if (job.Busy) {
                WaitBriefly(lock);
                continue;
            }
            job.Busy = true;
            const bool fed = FeedWindow(job, lock);
            job.Busy = false;
            if (!fed) throw std::runtime_error("carver: a file's sectors were not at hand");
        }
        seen.Log.insert(seen.Log.end(), job.Log.begin() + std::ptrdiff_t(seen.Log.size()), job.Log.end());
        seen.Known = job.Fed;
        seen.Done = job.Done;
    }
    while (seen.Cursor < seen.Log.size() && seen.Log[seen.Cursor].first <= k) seen.Now = seen.Log[seen.Cursor++].second;
    return seen.Now;
}

TFormatEnd& TFollowedEnd::Restart(TEndRule rule)
{
    Stop();
    rule_ = rule;
    return own_;
}

void TFollowedEnd::Follow(TEndPool& pool, std::shared_ptr<TEndPool::TJob> job, TEndRule rule, int64_t bytesPerSector)
{
    Stop();
    pool_ = &pool;
    job_ = std::move(job);
    seen_ = {};
    rule_ = rule;
    bps_ = bytesPerSector;
    now_ = {};
    lastAt_ = -1;
}

void TFollowedEnd::Stop()
{
    own_.Stop();
    if (job_) {
        pool_->Unfollow(job_);
        job_.reset();
    }
}

void TFollowedEnd::Feed(const uint8_t* data, int64_t length, int64_t at)
{
    if (!job_) return own_.Feed(data, length, at);
    // A sector given twice (before and after the header test) is asked for once.
    if (now_.State == TFormatEnd::TState::Running && at != lastAt_) {
        now_ = pool_->At(*job_, at / bps_, seen_);
        lastAt_ = at;
    }
}
