#include "HistoryThread.h"

namespace diagnostics {

HistoryThread::HistoryThread(std::string address, QObject* parent)
    : QObject(parent), address_(std::move(address)) {
    thread_.setObjectName(QStringLiteral("history"));
    inThread_ = new QObject;
    inThread_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, inThread_, &QObject::deleteLater);
    thread_.start();
}

HistoryThread::~HistoryThread() {
    // Jobs not yet started are dropped with the thread's event queue; the
    // one in hand ends first.
    thread_.requestInterruption();
    thread_.quit();
    thread_.wait();
}

void HistoryThread::Post(std::function<void()> job) {
    ++pending_;
    QThread* thread = &thread_;
    QMetaObject::invokeMethod(
        inThread_,
        [job = std::move(job), thread]() {
            if (!thread->isInterruptionRequested()) job();
        },
        Qt::QueuedConnection);
    // Counted back on this thread once the job's answer has been delivered:
    // the answer was posted before this marker, so it runs first. (This
    // object outlives every job that starts: its destructor waits for them.)
    QMetaObject::invokeMethod(
        inThread_,
        [this, thread]() {
            if (thread->isInterruptionRequested()) return;
            QMetaObject::invokeMethod(
                this,
                [this]() {
                    if (--pending_ == 0) emit idle();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

}  // namespace diagnostics
