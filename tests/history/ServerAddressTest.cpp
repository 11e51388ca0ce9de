// A server's address as libpq reads it: the keywords handed to the driver,
// this program's defaults where the address says nothing (sslmode=require
// for a server elsewhere, timeouts, keepalives), and the addresses refused
// in words that never hold the password they refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "HistoryStore.h"
#include "ServerAddress.h"

namespace history {
namespace {

constexpr const char* kTimeouts = "-c statement_timeout=120s -c lock_timeout=30s";

struct Environment : ::testing::Test {
    void SetUp() override {
        for (const char* v : {"PGSSLMODE", "PGHOST", "PGHOSTADDR", "PGSERVICE", "PGCONNECT_TIMEOUT"}) ::unsetenv(v);
    }
};

std::map<std::string, std::string> KeywordsOf(const ServerConnection& c) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : c.keywords) out[k] = v;
    return out;
}

TEST_F(Environment, AddressesAreReadByLibpqWithTheDefaultsTheyLeaveOpen) {
    struct Case {
        std::string given;
        std::map<std::string, std::string> has;  // keyword and value ("" for: absent)
    } cases[] = {
        {"postgresql://db.site/history",
         {{"host", "db.site"}, {"dbname", "history"}, {"sslmode", "require"}, {"connect_timeout", "10"},
          {"keepalives", "1"}, {"keepalives_idle", "30"}, {"options", kTimeouts}}},
        {"postgresql:///history?host=/run/postgresql", {{"host", "/run/postgresql"}, {"sslmode", ""}}},
        {"postgres://ann@localhost:5433/h", {{"user", "ann"}, {"port", "5433"}, {"sslmode", ""}}},
        {"postgresql://[::1]/h", {{"host", "::1"}, {"sslmode", ""}}},
        {"postgresql://127.0.0.1/h", {{"sslmode", ""}}},
        {"postgresql://db.site/h?sslmode=verify-full&connect_timeout=3",
         {{"sslmode", "verify-full"}, {"connect_timeout", "3"}}},
        {"host=10.0.0.5 dbname=h options='-c statement_timeout=5s'",
         {{"sslmode", "require"}, {"options", std::string(kTimeouts) + " -c statement_timeout=5s"}}},
        {"host=/tmp,db.site dbname=h", {{"sslmode", "require"}}},
        {"host=/tmp,localhost dbname=h", {{"sslmode", ""}}},
        {"hostaddr=192.0.2.7 dbname=h", {{"sslmode", "require"}}},
        {"dbname=h", {{"sslmode", ""}, {"host", ""}}},
        // A service file says its own host, sslmode and options.
        {"service=site-history", {{"service", "site-history"}, {"sslmode", ""}, {"options", ""}, {"connect_timeout", "10"}}},
        {"service=site keepalives=0", {{"keepalives", "0"}, {"keepalives_idle", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        ASSERT_TRUE(IsServerAddress(c.given));
        ServerConnection conn;
        ASSERT_EQ(ParseServerAddress(c.given, &conn), "");
        const auto keywords = KeywordsOf(conn);
        for (const auto& [k, v] : c.has) {
            if (v.empty()) {
                EXPECT_EQ(keywords.count(k), 0u) << k << "=" << (keywords.count(k) ? keywords.at(k) : "");
            } else {
                ASSERT_EQ(keywords.count(k), 1u) << k;
                EXPECT_EQ(keywords.at(k), v) << k;
            }
        }
        EXPECT_EQ(conn.timeoutsGiven, keywords.count("options") == 1);
        // The driver's own fields, the rest quoted as its options.
        EXPECT_EQ(conn.host, keywords.count("host") ? keywords.at("host") : "");
        EXPECT_EQ(conn.connectOptions.find("host="), std::string::npos);
        EXPECT_EQ(conn.connectOptions.find("dbname="), std::string::npos);
        if (keywords.count("options")) {
            EXPECT_NE(conn.connectOptions.find("options='" + keywords.at("options") + "'"), std::string::npos);
        }
    }
}

TEST_F(Environment, AnEnvironmentSettingIsLeftToLibpq) {
    ::setenv("PGSSLMODE", "disable", 1);
    ::setenv("PGCONNECT_TIMEOUT", "4", 1);
    ServerConnection conn;
    ASSERT_EQ(ParseServerAddress("postgresql://db.site/h", &conn), "");
    EXPECT_EQ(KeywordsOf(conn).count("sslmode"), 0u);
    EXPECT_EQ(KeywordsOf(conn).count("connect_timeout"), 0u);
    ::unsetenv("PGSSLMODE");
    ::unsetenv("PGCONNECT_TIMEOUT");
    // PGHOST naming a server elsewhere: encrypted.
    ::setenv("PGHOST", "db.site", 1);
    ASSERT_EQ(ParseServerAddress("dbname=h", &conn), "");
    EXPECT_EQ(KeywordsOf(conn)["sslmode"], "require");
    ::unsetenv("PGHOST");
}

TEST_F(Environment, RefusedAddressesSayWhyAndNeverShowThePassword) {
    struct Case {
        std::string given;
        std::string says;
    } cases[] = {
        {"postgresql://ann:s3cret@db.site/h", "a password does not belong in the history's address"},
        {"postgresql://db.site/h?password=s3cret", "a password does not belong in the history's address"},
        {"host=x password=s3cret dbname=h", "a password does not belong in the history's address"},
        {"host=x password = 's3cret word' dbname=h", "a password does not belong in the history's address"},
        {"host=x dbname='a;b'", "the value of dbname holds a ';'"},
        {"postgresql://db.site/h?nosuchkey=1", "not a PostgreSQL address (invalid URI query parameter"},
        {"host='unterminated", "not a PostgreSQL address (unterminated quoted string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        ServerConnection conn;
        const std::string why = ParseServerAddress(c.given, &conn);
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
        EXPECT_EQ(AddressProblem(c.given), why);
        HistoryStore s;
        std::string error;
        EXPECT_FALSE(s.Open(c.given, &error, "x"));
        EXPECT_EQ(error, why);
        EXPECT_FALSE(s.Unreachable());
        EXPECT_EQ(s.Path().find("s3cret"), std::string::npos) << s.Path();
    }
    // Where a password belongs.
    ServerConnection conn;
    const std::string why = ParseServerAddress("postgresql://ann:s3cret@db.site/h", &conn);
    for (const char* place : {"~/.pgpass", "PGPASSFILE", "service file"}) EXPECT_NE(why.find(place), std::string::npos);
    EXPECT_EQ(ShownAddress("postgresql://ann:s3cret@db.site/h?password=x&sslmode=require"),
              "postgresql://ann@db.site/h?password=...&sslmode=require");
}

}  // namespace
}  // namespace history
