/*
 * Reads folders ahead of a single walking thread and hands them over in queue order. The walk
 * queues a folder, and a worker or the walk itself claims the job and reads its blocks, lists the
 * entries, marks repeats and decodes the first inodes in table order. Take then removes the front
 * job, so folders have to be taken in the order they were queued. One mutex guards the queue, the
 * spare results and the counters, and is released only while a folder is being read. Each thread
 * reads through its own lane, so caches and damage counts need no lock.
 */
#include "engine/ext/folderreads.h"

#include <algorithm>
#include <utility>


namespace {
// Directory blocks read at once.
constexpr int64_t kReadBatch = 64;
// Blocks of the folders read ahead and not yet taken: a few folders' worth,
// so that what waits stays small beside the catalog.
constexpr int64_t kAheadBlocks = 8;
}  // namespace

// The block reader keeps a pointer to this lane's own damage counter, so a lane must stay at its
// address; copying is deleted and the lanes are held by pointer.
TExtInodeLane::TExtInodeLane(TExtX& reader, PDriveInfo drive)
    : drive_(drive), info_(ExtXInfoOf(*drive)), context_(reader.InodeContext(drive))
{
    // Tree nodes and indirect blocks: their unreadable bytes are the lane's.
    context_.ReadBlock = [drive, bs = info_.BlockSize, unreadable = &damage_.UnreadableBytes](
                             int64_t block, std::vector<uint8_t>& out) {
        out.resize(static_cast<size_t>(bs));
        const int64_t bad = ReadVolumeBytes(drive, BlockGeometryOf(*drive, bs), block * bs, bs, out.data());
        *unreadable += bad;
        // A block read in part still counts as read; it fails only when all of its bytes were
        // unreadable.
        return bad < bs;
    };
}

bool TExtInodeLane::Read(int64_t n, TExtInode& result, int64_t upTo)
{
    // Emptied first, so a failed read leaves no data of the inode that used this slot before.
    ResetExtInode(result);
    std::span<const uint8_t> bytes;
    if (!cache_.Bytes(drive_, info_, n, bytes, damage_.UnreadableBytes, upTo) ||
        !DecodeExtInode(bytes, 0, context_, result, static_cast<uint32_t>(n)))
        return false;
    // A broken block map is counted, yet the inode is still returned with what was decoded.
    if (result.BlocksDamaged()) damage_.CountInode(result.BlocksStatus);
    return true;
}

TExtXDamage TExtInodeLane::TakeDamage() { return std::exchange(damage_, TExtXDamage()); }

// Groups equal (inode, name) pairs by sorting and keeps one of each. For three records of one
// pair, deleted, live, live, `kept` moves from the first to the second and stays there, giving 1,
// 0, 1.
void MarkRepeatedExtEntries(std::span<const TExtDirectoryEntry> entries, std::vector<uint8_t>& repeated)
{
    // Found by sorting the records' numbers, without a node per name.
    std::vector<uint32_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const TExtDirectoryEntry &x = entries[a], &y = entries[b];
        if (x.Inode != y.Inode) return x.Inode < y.Inode;
        if (const int c = x.FileName.compare(y.FileName); c != 0) return c < 0;
        // std::sort is not stable; the record number as last key puts the earliest record first in
        // its group, which makes it the default to keep.
        return a < b;
    });
    repeated.assign(entries.size(), 0);
    for (size_t i = 0, j = 0; i < order.size(); i = j) {
        size_t kept = i;
        for (j = i; j < order.size() && entries[order[j]].Inode == entries[order[i]].Inode &&
                    entries[order[j]].FileName == entries[order[i]].FileName;
             ++j)
            if (entries[order[kept]].Deleted && !entries[order[j]].Deleted) kept = j;
        for (size_t k = i; k < j; ++k) repeated[order[k]] = k != kept;
    }
}

void ReadExtFolder(PDriveInfo drive, const TExtXInfo& info, const TBlockRuns& runs, int64_t self,
                   TExtInodeLane& lane, const std::function<bool()>& stopped, TExtFolderRead& read)
{
    read.Batches.clear();
    read.Statuses.clear();
    read.Used = 0;
    read.Decoded = 0;
    // The entries of the folder before keep their names' room for these.
    std::vector<TExtDirectoryEntry>& entries = read.Entries;
    const TExtEntryVisitor take = [&](uint32_t inode, bool deleted, TExtFileType type, std::string_view name,
                                      bool odd) {
        // Slots past Used are left from earlier folders and are overwritten before the list grows,
        // so Entries.size() is not the count of this folder.
        if (read.Used == entries.size()) entries.emplace_back();
        TExtDirectoryEntry& e = entries[read.Used++];
        e.Inode = inode;
        e.Deleted = deleted;
        e.OddName = odd;
        e.FileType = type;
        e.FileName.assign(name);
    };
    const int64_t bs = info.BlockSize;
    const TBlockGeometry geometry = BlockGeometryOf(*drive, bs);
    std::vector<uint8_t>& buf = lane.Blocks;
    int64_t blocks = 0;
    for (const TBlockRun& run : runs) {
        // Holes are not read but count towards the block limit, so a huge hole can use it up.
        if (run.Hole()) {
            blocks += run.Count;
            continue;
        }
        for (int64_t i = 0; i < run.Count && blocks < kMaxExtDirectoryBlocks && !stopped(); i += kReadBatch) {
            // A run of 150 blocks is read as 64, 64 and 22, unless the folder's limit cuts it
            // shorter.
            const int64_t n = std::min({kReadBatch, run.Count - i, kMaxExtDirectoryBlocks - blocks});
            buf.resize(static_cast<size_t>(n * bs));
            const int64_t bad = ReadVolumeBytes(drive, geometry, (run.Start + i) * bs, n * bs, buf.data());
            read.Batches.push_back({run.Start + i, n, bad});
            for (int64_t k = 0; k < n; ++k) {
                const TExtStatus status = VisitExtDirectoryBlock(std::span<const uint8_t>(buf).subspan(k * bs, bs),
                                                                 info.TotalInodeCount, false, take);
                // ReadFailed replaces a parse error only when the whole batch was unreadable;
                // after a partial read the parser's own status stays.
                read.Statuses.push_back(status == TExtStatus::Ok || bad < n * bs ? status : TExtStatus::ReadFailed);
            }
            blocks += n;
        }
    }
    // Taken only after the last block is listed, since adding entries may move the vector's
    // storage.
    const std::span<const TExtDirectoryEntry> listed(entries.data(), read.Used);
    MarkRepeatedExtEntries(listed, read.Repeated);
    read.Decoded = std::min(kExtFolderDecoded, read.Used);
    // Grows but never shrinks, so decoded inodes keep their lists' room from folder to folder.
    if (read.Inodes.size() < read.Decoded) read.Inodes.resize(read.Decoded);
    read.Readable.assign(read.Decoded, 0);
    // In the tables' order: each table block is read once, and only as far as needed.
    read.Order.clear();
    for (size_t i = 0; i < read.Decoded; ++i) {
        const TExtDirectoryEntry& e = listed[i];
        // A skipped entry's slot is emptied because it may still hold an inode of an earlier
        // folder. A `self` of 0 excludes no further entry.
        if (e.Inode == 0 || read.Repeated[i] || (e.Inode == self && self != 0)) {
            ResetExtInode(read.Inodes[i]);
            continue;
        }
        read.Order.emplace_back(e.Inode, static_cast<uint32_t>(i));
    }
    std::sort(read.Order.begin(), read.Order.end());
    // For entries with inodes 30, 12 and 17 the reads go 12, 17, 30, each with 30 as the bound for
    // the table cache's batch.
    const int64_t last = read.Order.empty() ? 0 : read.Order.back().first;
    for (const auto& [inode, i] : read.Order) read.Readable[i] = lane.Read(inode, read.Inodes[i], last);
    read.InodeDamage = lane.TakeDamage();
}

TExtFolderReadAhead::TExtFolderReadAhead(TExtX& reader, PDriveInfo drive, int workers)
    : drive_(drive), info_(ExtXInfoOf(*drive))
{
    // Lane 0 belongs to the walk, so 4 workers make 5 lanes. All lanes exist before the first
    // thread starts, as the workers index this vector without the lock.
    for (int k = 0; k <= std::max(workers, 1); ++k) lanes_.push_back(std::make_unique<TExtInodeLane>(reader, drive));
    for (size_t k = 1; k < lanes_.size(); ++k) threads_.emplace_back([this, k] { Run(k); });
}

TExtFolderReadAhead::~TExtFolderReadAhead()
{
    {
        // Set under the lock so that a worker between its check of stop_ and its wait cannot miss
        // the wake-up.
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void TExtFolderReadAhead::Queue(int64_t self, const TBlockRuns& runs)
{
    TJob job;
    job.Self = self;
    job.Runs = runs;
    for (const TBlockRun& run : runs)
        if (!run.Hole()) job.Blocks += run.Count;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Worked out before the push: an empty queue makes this job the front one, which may always be
    // read. Otherwise, with 3 blocks ahead, a job of 1 wakes a worker and a job of 2 does not.
    const bool room = jobs_.empty() || aheadBlocks_ + job.Blocks <= kAheadBlocks / 2;
    jobs_.push_back(std::move(job));
    // Waking a thread costs more than a small folder's read: only for room enough.
    if (idle_ > 0 && room) work_.notify_one();
}

std::unique_ptr<TExtFolderRead> TExtFolderReadAhead::Room()
{
    if (spare_.empty()) return std::make_unique<TExtFolderRead>();
    std::unique_ptr<TExtFolderRead> read = std::move(spare_.back());
    spare_.pop_back();
    return read;
}

// Called with the lock held and returns with it held. The blocks are added to aheadBlocks_ here
// and stay counted until Take removes the job.
void TExtFolderReadAhead::ReadJob(TJob& job, TExtInodeLane& lane, std::unique_lock<std::mutex>& lock)
{
    job.State = TState::Reading;
    aheadBlocks_ += job.Blocks;
    std::unique_ptr<TExtFolderRead> read = Room();
    // Runs and inode number leave the job before the lock is released, so the read itself touches
    // nothing in the queue.
    const TBlockRuns runs = std::move(job.Runs);
    const int64_t self = job.Self;
    lock.unlock();
    std::exception_ptr failure;
    try {
        ReadExtFolder(drive_, info_, runs, self, lane, [this] { return stop_.load(); }, *read);
    } catch (...) {
        // Out of memory, say: the walk meets it on its own thread when it takes the job.
        failure = std::current_exception();
    }
    lock.lock();
    // The job stays where it is: only the walk's thread pops, and only a job that is done.
    job.Read = std::move(read);
    job.Failure = failure;
    job.State = TState::Done;
}

TExtFolderReadAhead::TJob* TExtFolderReadAhead::NextJob()
{
    // The first waiting job, when the reads ahead leave room for it (the
    // first job not taken always has room: the walk needs it next).
    for (size_t i = 0; i < jobs_.size(); ++i) {
        TJob& job = jobs_[i];
        if (job.State != TState::Waiting) continue;
        // When the first waiting job does not fit, no later, smaller one is tried, which keeps the
        // reads in queue order. With 6 blocks ahead, a job of 2 fits and one of 3 waits.
        return i == 0 || aheadBlocks_ + job.Blocks <= kAheadBlocks ? &job : nullptr;
    }
    return nullptr;
}

void TExtFolderReadAhead::Run(size_t k)
{
    TExtInodeLane& lane = *lanes_[k];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_) return;
        TJob* next = NextJob();
        if (!next) {
            ++idle_;
            // May wake without work; the loop then checks stop_ and the queue again.
            work_.wait(lock);
            --idle_;
            continue;
        }
        ReadJob(*next, lane, lock);
        if (waiting_) done_.notify_one();
    }
}

std::unique_ptr<TExtFolderRead> TExtFolderReadAhead::Take(int64_t self)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // On a mismatch the front job stays queued.
    if (jobs_.empty() || jobs_.front().Self != self) return nullptr;
    TJob& job = jobs_.front();
    // While a worker reads it, the walk reads the next ones itself rather than wait.
    while (job.State != TState::Done) {
        // A front job nobody has begun is read here at once; if a worker has it, the walk takes a
        // later job that fits, and sleeps only when there is none.
        if (TJob* next = job.State == TState::Waiting ? &job : NextJob()) {
            ReadJob(*next, *lanes_[0], lock);
            continue;
        }
        waiting_ = true;
        done_.wait(lock);
        waiting_ = false;
    }
    std::unique_ptr<TExtFolderRead> read = std::move(job.Read);
    const std::exception_ptr failure = job.Failure;
    // The job is uncounted and removed before a failure is rethrown, so the queue stays consistent
    // for the next call.
    aheadBlocks_ -= job.Blocks;
    jobs_.pop_front();
    if (failure) std::rethrow_exception(failure);
    // All idle workers are woken, as several small jobs may fit now. From 8 blocks ahead, taking 2
    // wakes none; taking 2 more reaches 4 and does.
    if (idle_ > 0 && aheadBlocks_ <= kAheadBlocks / 2) work_.notify_all();
    return read;
}

void TExtFolderReadAhead::Give(std::unique_ptr<TExtFolderRead> read)
{
    if (!read) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Kept with its old contents for the sake of its buffers; ReadExtFolder resets what it reuses.
    spare_.push_back(std::move(read));
}
