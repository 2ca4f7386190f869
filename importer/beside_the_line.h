// Work that need not hold up the reader's line (hashing, syncing, the record's save, PNG
// writing) runs here, on a thread of its own, one job after another in the order given, while
// the calling thread goes on talking to the reader. The plugin is never called from here.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace zorv::importer {

class BesideTheLine {
public:
    BesideTheLine();
    // Waits for the jobs given so far (what they throw is dropped: call finish() first to see it).
    ~BesideTheLine();
    BesideTheLine(const BesideTheLine&) = delete;
    BesideTheLine& operator=(const BesideTheLine&) = delete;

    // Queues `job`. Once a job has thrown, later ones are dropped unrun (they go with the
    // queue, and with them what they hold).
    void add(std::function<void()> job);
    // Rethrows, on the calling thread, what a job threw; nothing when none did.
    void check();
    // Waits until every job given so far has run, then check().
    void finish();

private:
    void serve();

    std::mutex fLock;
    std::condition_variable fWake;
    std::condition_variable fIdle;
    std::deque<std::function<void()>> fJobs;
    bool fBusy = false;
    bool fQuit = false;
    std::exception_ptr fThrown;
    std::thread fThread;
};

}  // namespace zorv::importer
