// A history on a PostgreSQL server, as the programs are given it: a URI
// ("postgresql://host[:port]/dbname?...", "postgres://...") or libpq's
// keywords ("service=NAME", "host=/run/postgresql dbname=history"), read by
// libpq's own parser. Credentials stay where libpq keeps them (~/.pgpass,
// PGPASSFILE, a service file): a password in the address is refused. What
// the address leaves unsaid gets this program's defaults: a connection that
// gives up after connect_timeout, keepalives, statement and lock timeouts,
// and sslmode=require for a server that is not on this computer.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace history {

// Whether `address` names a server rather than a file (it need not be a
// good address: ParseServerAddress says what is wrong with it).
bool IsServerAddress(const std::string& address);

struct ServerConnection {
    // For QPSQL's own fields (empty when not given: libpq's defaults).
    std::string host, port, dbname, user;
    // Everything else, as QPSQL's connect options: "key='value';...".
    std::string connectOptions;
    // The keywords in effect, defaults included, for tests and messages.
    std::vector<std::pair<std::string, std::string>> keywords;
    // Whether statement_timeout and lock_timeout went with the connection
    // (else they are set once connected, unless the server's session has its own).
    bool timeoutsGiven = false;
};

// The default timeouts (seconds).
constexpr int kConnectTimeoutS = 10;
constexpr int kStatementTimeoutS = 120;
constexpr int kLockTimeoutS = 30;

// Empty with *out filled, or why the address cannot be used (never
// holding a password: none is accepted, and what is shown is cut of it).
std::string ParseServerAddress(const std::string& address, ServerConnection* out);

// The address as it may be printed: control characters replaced, and any
// password cut out (a URI's "user:secret@" and a keyword's password=...).
std::string ShownAddress(const std::string& address);

}  // namespace history
