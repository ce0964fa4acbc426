/*
 * A background thread looks once a second, over a session of its own, at what the watched sessions
 * run, and kills a query that has stood still for the limit. It shares the list with Watch() and
 * Ended() under one mutex, which it releases only while waiting between looks, so either call may
 * block while a look is under way. The destructor raises the stop flag under that mutex, wakes the
 * thread and joins it.
 */
#include "restore/statement_watch.h"

#include <string>

namespace restore {

TStatementWatch::TStatementWatch(const TMySqlConnection& login, std::chrono::seconds limit)
    : limit_(limit) {
    session_.SetLogin(login);
    try {
        session_.Open();
    } catch (const EMySqlError&) {
        // No thread runs then: Watch() still records ids, and Ended() answers false for them.
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

TStatementWatch::~TStatementWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TStatementWatch::Watch(unsigned long threadId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto w = std::make_unique<TWatched>();
    w->id = threadId;
    watched_.push_back(std::move(w));
}

bool TStatementWatch::Ended(unsigned long threadId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& w : watched_)
        if (w->id == threadId) return w->ended;
    return false;
}

void TStatementWatch::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
        std::string ids;
        for (const auto& w : watched_) ids += (ids.empty() ? "" : ",") + std::to_string(w->id);
        if (ids.empty()) continue;
        const auto now = std::chrono::steady_clock::now();
        try {
            TMySqlQuery q(session_);
            q.Streaming = false;
            q.SQL =
                "SELECT ID, QUERY_ID, PROGRESS FROM information_schema.PROCESSLIST WHERE "
                "COMMAND = 'Query' AND ID IN (" +
                ids + ")";
            q.Open();
            std::vector<std::string> kill;
            for (auto& w : watched_) {
                std::string query, progress;
                if (q.Locate("ID", std::to_string(w->id))) {
                    query = q.Field(1).AsString();
                    progress = q.Field(2).AsString();
                }
                // An idle session gives an empty query, which restarts its clock. With a limit of
                // 60 s, a query first seen at second 5 is ended at the first look from second 65
                // on.
                if (query.empty() || query != w->query || progress != w->progress) {
                    w->query = query;
                    w->progress = progress;
                    w->since = now;
                } else if (now - w->since >= limit_) {
                    // Set under the mutex before the kill is sent, so a caller whose statement was
                    // killed reads true.
                    w->ended = true;
                    kill.push_back(query);
                }
            }
            for (const std::string& id : kill) {
                try {
                    // By query id, so a statement the session has begun since is left alone.
                    session_.Execute("KILL QUERY ID " + id);
                } catch (const EMySqlError&) {
                    // It ended meanwhile.
                }
            }
        } catch (const EMySqlError&) {
            // Looked at again in a second.
        }
    }
}

}  // namespace restore
