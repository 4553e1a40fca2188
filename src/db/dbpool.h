// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Work-database connections kept for reuse across requests. A connection is used by one
// request at a time and goes back clean when its lease ends: when its session may hold
// anything a new connection would not have (DbConnection::mayHoldSessionState), it is
// reset there and then (its transaction rolled back, its locks released, its session
// forgotten and set up again, the work database selected again), so that nothing it
// holds outlives the request. A connection that cannot be cleaned, one found lost, and
// those of other parameters (TEST CONNECT) or of a cleared pool (STOP) are closed.
// Taking an idle connection costs no round trip: it was left clean, and one the server
// has closed or killed meanwhile is told by its socket. Any thread.
//
// At most `maxOpen` connections are open at once (idle, in use or being made): a burst
// of requests waits for a connection to come back rather than exhausting the server's
// own limit (151 by default), and so does a request refused by the server for too many
// connections while some of ours are open. A wait lasts at most `waitLimit`, and ends at
// once when the thread's DbCancel is cancelled (STOP).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "db/dbconnection.h"

namespace veldra {

class DbConnectionPool {
public:
    static constexpr size_t kMaxOpen = 100;
    static constexpr std::chrono::milliseconds kWaitLimit{30000};

    explicit DbConnectionPool(size_t maxIdle = 32, size_t maxOpen = kMaxOpen,
                              std::chrono::milliseconds waitLimit = kWaitLimit)
        : m_maxIdle(maxIdle), m_maxOpen(std::max<size_t>(maxOpen, 1)), m_waitLimit(waitLimit)
    {
    }
    ~DbConnectionPool() { clear(); }
    DbConnectionPool(const DbConnectionPool&) = delete;
    DbConnectionPool& operator=(const DbConnectionPool&) = delete;

    // One connection, given back to the pool when the lease ends.
    class Lease {
    public:
        Lease(DbConnectionPool& pool, std::unique_ptr<DbConnection> connection)
            : m_pool(&pool), m_connection(std::move(connection))
        {
        }
        ~Lease()
        {
            if (m_connection) m_pool->release(std::move(m_connection));
        }
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = delete;
        DbConnection& operator*() const { return *m_connection; }
        DbConnection* operator->() const { return m_connection.get(); }

    private:
        DbConnectionPool* m_pool;
        std::unique_ptr<DbConnection> m_connection;
    };

    // An idle connection with these parameters, or else a new one, connected. Throws
    // DbError when no connection can be made, or none comes free within the wait limit.
    Lease acquire(const DbParams& params);
    // Drops every idle connection; those in use are dropped when they come back.
    void clear();
    // Drops every idle connection when `params` differ from those it holds.
    void useParams(const DbParams& params);
    size_t idleCount() const;
    // Idle, in use and being made.
    size_t openCount() const;

private:
    void release(std::unique_ptr<DbConnection> connection);
    size_t openLocked() const { return m_idle.size() + m_inUse.size() + m_connecting; }
    // Counts a connection given back or closed and wakes the waiting acquires.
    void returned();
    // Waits until `ready` holds; throws at the deadline (`refused` when there is one) or
    // when the thread's DbCancel is cancelled.
    template <typename Ready>
    void waitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                   const DbError* refused, Ready ready);

    const size_t m_maxIdle;
    const size_t m_maxOpen;
    const std::chrono::milliseconds m_waitLimit;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    quint64 m_returns = 0;  // connections given back or closed so far
    size_t m_connecting = 0;
    DbParams m_params;
    quint64 m_generation = 0;  // raised by clear(): connections of an older one are not kept
    std::vector<std::pair<std::unique_ptr<DbConnection>, quint64>> m_idle;
    std::vector<std::pair<const DbConnection*, quint64>> m_inUse;
};

}  // namespace veldra
