#include "ServerAddress.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace history {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsUri(const std::string& a) { return StartsWith(a, "postgresql://") || StartsWith(a, "postgres://"); }

// libpq's keywords ("host", "dbname", "service" ...), from libpq itself.
const std::set<std::string>& Keywords() {
    static const std::set<std::string> keywords = [] {
        std::set<std::string> out;
        PQconninfoOption* defaults = PQconndefaults();
        for (PQconninfoOption* o = defaults; o && o->keyword; ++o) out.insert(o->keyword);
        PQconninfoFree(defaults);
        return out;
    }();
    return keywords;
}

// A host of this computer: a socket folder, an abstract socket, the loopback.
bool LocalHost(const std::string& host) {
    return host.empty() || host[0] == '/' || host[0] == '@' || host == "localhost" || host == "127.0.0.1" ||
           host == "::1";
}

bool AllLocal(const std::string& hosts) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = hosts.find(',', from);
        if (!LocalHost(hosts.substr(from, comma == std::string::npos ? std::string::npos : comma - from))) return false;
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

// A value as libpq's keyword syntax quotes it.
std::string Quoted(const std::string& v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

}  // namespace

bool IsServerAddress(const std::string& address) {
    if (IsUri(address)) return true;
    // libpq's keywords: a known keyword, then '=' (spaces around it allowed).
    std::size_t at = address.find_first_not_of(" \t\n");
    if (at == std::string::npos) return false;
    std::size_t end = at;
    while (end < address.size() && (std::isalnum(static_cast<unsigned char>(address[end])) || address[end] == '_')) ++end;
    const std::size_t eq = address.find_first_not_of(" \t\n", end);
    return end > at && eq != std::string::npos && address[eq] == '=' && Keywords().count(address.substr(at, end - at));
}

std::string ShownAddress(const std::string& address) {
    std::string shown = address;
    // Any URI ("scheme://user:secret@host/..."), not only PostgreSQL's.
    const std::size_t scheme = shown.find("://");
    const bool uri = scheme != std::string::npos && scheme > 0 &&
                     shown.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") == scheme;
    if (uri) {
        // postgresql://user:secret@host/...: the secret cut out.
        const std::size_t start = shown.find("://") + 3;
        const std::size_t end = shown.find_first_of("/?", start);
        const std::size_t at = shown.rfind('@', end == std::string::npos ? shown.size() : end);
        if (at != std::string::npos && at >= start) {
            const std::size_t colon = shown.find(':', start);
            if (colon != std::string::npos && colon < at) shown.erase(colon, at - colon);
        }
        // ...?password=secret&...
        for (std::size_t p = shown.find("password="); p != std::string::npos; p = shown.find("password=", p + 1)) {
            const std::size_t value = p + 9, stop = shown.find('&', value);
            shown.replace(value, (stop == std::string::npos ? shown.size() : stop) - value, "...");
        }
    } else {
        // password = 'it''s' or password=plain
        for (std::size_t p = shown.find("password"); p != std::string::npos; p = shown.find("password", p + 1)) {
            std::size_t v = shown.find_first_not_of(" \t\n", p + 8);
            if (v == std::string::npos || shown[v] != '=') continue;
            v = shown.find_first_not_of(" \t\n", v + 1);
            if (v == std::string::npos) break;
            std::size_t e = v;
            if (shown[v] == '\'') {
                for (e = v + 1; e < shown.size() && shown[e] != '\''; ++e)
                    if (shown[e] == '\\') ++e;
                e = std::min(e + 1, shown.size());
            } else {
                e = shown.find_first_of(" \t\n", v);
                if (e == std::string::npos) e = shown.size();
            }
            shown.replace(v, e - v, "...");
        }
    }
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

std::string ParseServerAddress(const std::string& address, ServerConnection* out) {
    *out = ServerConnection();
    const std::string shown = ShownAddress(address);
    char* message = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(address.c_str(), &message);
    if (!parsed) {
        std::string why = message ? message : "libpq cannot read it";
        PQfreemem(message);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        return shown + ": not a PostgreSQL address (" + ShownAddress(why) + ")";
    }
    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> hold(parsed, PQconninfoFree);
    std::vector<std::pair<std::string, std::string>> given;
    for (PQconninfoOption* o = parsed; o->keyword; ++o)
        if (o->val) given.emplace_back(o->keyword, o->val);
    const auto has = [&](const char* key) {
        for (const auto& [k, v] : given)
            if (k == key) return true;
        return false;
    };
    const auto value = [&](const char* key) {
        for (const auto& [k, v] : given)
            if (k == key) return v;
        return std::string();
    };
    if (has("password"))
        return shown + ": a password does not belong in the history's address (it would be seen in the list of"
                       " processes and in the shell's history): put it in ~/.pgpass, in the file PGPASSFILE names,"
                       " or in a service file (--db service=NAME)";
    for (const auto& [k, v] : given)
        if (v.find(';') != std::string::npos)
            return shown + ": the value of " + k + " holds a ';', which the Qt PostgreSQL driver cannot pass on";

    // This program's defaults, where the address (or libpq's environment
    // variable for it) says nothing.
    const bool service = has("service") || std::getenv("PGSERVICE");
    if (!has("connect_timeout") && !std::getenv("PGCONNECT_TIMEOUT"))
        given.emplace_back("connect_timeout", std::to_string(kConnectTimeoutS));
    if (!has("keepalives")) {
        given.emplace_back("keepalives", "1");
        for (const auto& [k, v] : {std::pair<const char*, const char*>{"keepalives_idle", "30"},
                                   {"keepalives_interval", "10"}, {"keepalives_count", "3"}})
            if (!has(k)) given.emplace_back(k, v);
    }
    // A server that is not on this computer: encrypted unless the address
    // (or PGSSLMODE) says otherwise.
    if (!has("sslmode") && !std::getenv("PGSSLMODE")) {
        std::string hosts = has("host") ? value("host") : has("hostaddr") ? value("hostaddr") : "";
        if (!has("host") && !has("hostaddr") && std::getenv("PGHOST")) hosts = std::getenv("PGHOST");
        const bool known = has("host") || has("hostaddr") || !service;
        if (known && !AllLocal(hosts)) given.emplace_back("sslmode", "require");
    }
    // Statement and lock timeouts with the connection, ahead of the
    // address's own options (a later -c wins); with a service, its options
    // are its own and the timeouts are set once connected.
    if (!service || has("options")) {
        const std::string ours = "-c statement_timeout=" + std::to_string(kStatementTimeoutS) +
                                 "s -c lock_timeout=" + std::to_string(kLockTimeoutS) + "s";
        bool found = false;
        for (auto& [k, v] : given)
            if (k == "options") {
                v = ours + " " + v;
                found = true;
            }
        if (!found) given.emplace_back("options", ours);
        out->timeoutsGiven = true;
    }

    for (const auto& [k, v] : given) {
        if (k == "host") out->host = v;
        else if (k == "port" && v.find_first_not_of("0123456789") == std::string::npos && !v.empty()) out->port = v;
        else if (k == "dbname") out->dbname = v;
        else if (k == "user") out->user = v;
        else out->connectOptions += (out->connectOptions.empty() ? "" : ";") + k + "=" + Quoted(v);
    }
    out->keywords = std::move(given);
    return {};
}

}  // namespace history
