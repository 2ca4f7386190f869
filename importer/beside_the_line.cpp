/*
 * Runs queued jobs one at a time on a worker thread that lives as long as the object. Callers and
 * worker share the queue, the flags and the first exception under fLock. fWake rouses the worker;
 * fIdle rouses those waiting for the queue to drain.
 */
#include "importer/beside_the_line.h"

namespace zorv::importer {

// fThread is declared last, so the lock, queue and flags exist before serve() uses them.
BesideTheLine::BesideTheLine() : fThread([this] { serve(); }) {}

BesideTheLine::~BesideTheLine() {
    {
        std::unique_lock<std::mutex> lock(fLock);
        // A running job has already left fJobs, so fBusy must be checked too.
        fIdle.wait(lock, [this] { return fJobs.empty() && !fBusy; });
        fQuit = true;
    }
    fWake.notify_all();
    fThread.join();
}

void BesideTheLine::add(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(fLock);
        if (fThrown) return;
        fJobs.push_back(std::move(job));
    }
    fWake.notify_all();
}

void BesideTheLine::check() {
    std::lock_guard<std::mutex> guard(fLock);
    // fThrown stays set, so each later check() throws again.
    if (fThrown) std::rethrow_exception(fThrown);
}

void BesideTheLine::finish() {
    {
        std::unique_lock<std::mutex> lock(fLock);
        fIdle.wait(lock, [this] { return fJobs.empty() && !fBusy; });
    }
    check();
}

void BesideTheLine::serve() {
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        fWake.wait(lock, [this] { return fQuit || !fJobs.empty(); });
        if (fJobs.empty()) return;  // fQuit
        std::function<void()> job = std::move(fJobs.front());
        fJobs.pop_front();
        fBusy = true;
        lock.unlock();
        std::exception_ptr thrown;
        try {
            job();
        } catch (...) {
            thrown = std::current_exception();
        }
        job = nullptr;  // what it holds goes here, off the lock
        lock.lock();
        fBusy = false;
        if (thrown && !fThrown) {
            fThrown = thrown;
            fJobs.clear();
        }
        if (fJobs.empty()) fIdle.notify_all();
    }
}

}  // namespace zorv::importer
