// The history's work on a thread of its own, so that a slow or stalled
// store never freezes the window. Jobs run one at a time, in the order they
// were asked, each opening what it needs on that thread (Qt SQL wants one
// connection per thread: a store opened in a job is used and closed in it).
// A job's answer is handed back on the thread that owns this object, and
// only while the object that asked is still there.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace diagnostics {

class HistoryThread : public QObject {
    Q_OBJECT
public:
    // address: the history, as filing::HistoryPath gives it.
    explicit HistoryThread(std::string address, QObject* parent = nullptr);
    // Waits for the job in hand; jobs not yet started are dropped.
    ~HistoryThread() override;

    const std::string& Address() const { return address_; }

    // Runs work() on the history's thread; done(result) runs afterwards on
    // this object's thread, unless `asker` is gone by then.
    template <class Result>
    void Ask(QObject* asker, std::function<Result()> work, std::function<void(Result)> done) {
        QPointer<QObject> who(asker);
        Post([work = std::move(work), done = std::move(done), who]() mutable -> std::function<void()> {
            auto result = std::make_shared<Result>(work());
            return [done = std::move(done), who, result]() {
                if (who) done(std::move(*result));
            };
        });
    }

    // Jobs asked and not yet answered (for tests and for closing).
    int Pending() const { return pending_; }

signals:
    // Every job asked so far has been answered.
    void idle();
    // (Between the two threads: a job was posted; an answer is ready.)
    void posted();
    void answered();

private:
    // A job run on the history's thread gives the answer to run on this one.
    using Job = std::function<std::function<void()>()>;
    void Post(Job job);
    void RunJobs();      // on the history's thread
    void Deliver();      // on this object's thread

    std::string address_;
    QThread thread_;
    QObject* inThread_ = nullptr;  // lives on thread_ (posted() wakes it); deleted once it has ended
    int pending_ = 0;
    // Handed over under the mutex (not through Qt's event queue), so that
    // every job and answer crosses with an order ThreadSanitizer can see.
    std::mutex mutex_;
    std::deque<Job> jobs_;
    std::deque<std::function<void()>> answers_;
    bool stopping_ = false;
};

}  // namespace diagnostics
