// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/dbpool.h"

#include <mysqld_error.h>

#include <algorithm>

namespace veldra {

namespace {

const QString kMySqlError = QStringLiteral("EMySqlException");

// The server's refusals of a connection for its limits: max_connections, and the user's
// max_user_connections (global, or the user's own resource).
bool refusedForTooMany(const DbError& e)
{
    return e.code() == ER_CON_COUNT_ERROR || e.code() == ER_TOO_MANY_USER_CONNECTIONS ||
           e.code() == ER_USER_LIMIT_REACHED;
}

}  // namespace

template <typename Ready>
void DbConnectionPool::waitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                                 const DbError* refused, Ready ready)
{
    using namespace std::chrono;
    while (!ready()) {
        if (DbCancelScope::cancelled())
            throw DbError(kMySqlError, QStringLiteral("Stopped while waiting for a free connection to the database server"));
        const auto now = steady_clock::now();
        if (now >= deadline) {
            if (refused) throw *refused;
            throw DbError(kMySqlError, QStringLiteral("No connection to the database server came free within %1 s (%2 open)")
                                           .arg(duration_cast<seconds>(m_waitLimit).count())
                                           .arg(openLocked()));
        }
        // in slices, so that a cancel is seen while nothing comes back
        m_returned.wait_for(lock, std::min<steady_clock::duration>(deadline - now, milliseconds(100)));
    }
}

DbConnectionPool::Lease DbConnectionPool::acquire(const DbParams& params)
{
    useParams(params);
    const auto deadline = std::chrono::steady_clock::now() + m_waitLimit;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The idle connections are tried newest first; one the server has closed is dropped.
        if (params == m_params && !m_idle.empty()) {
            auto [connection, generation] = std::move(m_idle.back());
            m_idle.pop_back();
            m_inUse.emplace_back(connection.get(), generation);
            lock.unlock();
            if (connection->looksAlive()) return Lease(*this, std::move(connection));
            const DbConnection* gone = connection.get();
            connection.reset();
            lock.lock();
            std::erase_if(m_inUse, [&](const auto& u) { return u.first == gone; });
            ++m_returns;
            m_returned.notify_all();
            continue;
        }
        if (openLocked() >= m_maxOpen) {
            waitUntil(lock, deadline, nullptr, [&] {
                return openLocked() < m_maxOpen || (params == m_params && !m_idle.empty());
            });
            continue;
        }
        ++m_connecting;
        lock.unlock();
        auto connection = std::make_unique<DbConnection>(params);
        try {
            connection->connect();
        } catch (const DbError& e) {
            lock.lock();
            --m_connecting;
            m_returned.notify_all();
            // Refused for too many connections while some of ours are open or being made:
            // one of them coming back makes room. Should all of them fail instead, there
            // is nothing to wait for.
            if (!refusedForTooMany(e) || openLocked() == 0) throw;
            const quint64 returns = m_returns;
            bool alone = false;
            waitUntil(lock, deadline, &e, [&] { return m_returns != returns || (alone = openLocked() == 0); });
            if (alone) throw;
            continue;
        } catch (...) {
            lock.lock();
            --m_connecting;
            m_returned.notify_all();
            throw;
        }
        lock.lock();
        --m_connecting;
        m_inUse.emplace_back(connection.get(), m_generation);
        lock.unlock();
        return Lease(*this, std::move(connection));
    }
}

void DbConnectionPool::release(std::unique_ptr<DbConnection> connection)
{
    if (!connection) return;
    auto keeps = [&](quint64 generation) {
        // a lost connection has closed itself
        return connection->connected() && generation == m_generation && connection->params() == m_params &&
               m_idle.size() < m_maxIdle;
    };
    quint64 generation = 0;
    bool keep = false;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_inUse.begin(), m_inUse.end(), [&](const auto& u) { return u.first == connection.get(); });
        generation = it == m_inUse.end() ? m_generation + 1 : it->second;
        keep = keeps(generation);
        if (!keep && it != m_inUse.end()) m_inUse.erase(it);
    }
    // One that is not kept is closed, which ends its session on the server as well.
    if (!keep) {
        connection.reset();
        returned();
        return;
    }
    // Cleaned outside the lock: a reset waits for the server. One that fails is closed.
    connection->clean();
    std::unique_ptr<DbConnection> drop;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_inUse, [&](const auto& u) { return u.first == connection.get(); });
        if (keeps(generation))
            m_idle.emplace_back(std::move(connection), generation);
        else
            drop = std::move(connection);
    }
    drop.reset();
    returned();
}

void DbConnectionPool::returned()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_returns;
    }
    m_returned.notify_all();
}

void DbConnectionPool::clear()
{
    std::vector<std::pair<std::unique_ptr<DbConnection>, quint64>> idle;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        idle.swap(m_idle);
    }
    idle.clear();
    returned();
}

void DbConnectionPool::useParams(const DbParams& params)
{
    {
        std::lock_guard lock(m_mutex);
        if (params == m_params) return;
        m_params = params;
    }
    clear();
}

size_t DbConnectionPool::idleCount() const
{
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

size_t DbConnectionPool::openCount() const
{
    std::lock_guard lock(m_mutex);
    return openLocked();
}

}  // namespace veldra
