#include "HistoryThread.h"

namespace diagnostics {

HistoryThread::HistoryThread(std::string address, QObject* parent)
    : QObject(parent), address_(std::move(address)) {
    thread_.setObjectName(QStringLiteral("history"));
    inThread_ = new QObject;
    inThread_->moveToThread(&thread_);
    // Connected before the thread starts: what they hold is the thread's
    // from its start.
    connect(this, &HistoryThread::posted, inThread_, [this] { RunJobs(); }, Qt::QueuedConnection);
    connect(this, &HistoryThread::answered, this, &HistoryThread::Deliver, Qt::QueuedConnection);
    thread_.start();
}

HistoryThread::~HistoryThread() {
    // Jobs not yet started are dropped; the one in hand ends first.
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    thread_.requestInterruption();
    thread_.quit();
    thread_.wait();
    {
        // The thread's last hand-over seen here before its objects go.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    delete inThread_;  // its thread has ended: nothing of it runs any more
}

void HistoryThread::Post(Job job) {
    ++pending_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    emit posted();
}

void HistoryThread::RunJobs() {
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ || jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::function<void()> answer = job();
        job = nullptr;  // what the job held goes on this thread
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            answers_.push_back(std::move(answer));
        }
        emit answered();
    }
}

void HistoryThread::Deliver() {
    const QPointer<HistoryThread> self(this);
    for (;;) {
        std::function<void()> answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (answers_.empty()) return;
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
        answer();
        if (!self) return;  // an answer that closed the history
        if (--pending_ == 0) emit idle();
    }
}

}  // namespace diagnostics
