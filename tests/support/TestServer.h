// The PostgreSQL server a test may use, and a database of its own on it.
//
// VALVE_TEST_PG names the server's socket folder (the test command starts a
// throw-away cluster and exports it); else VALVE_TEST_PG_FIXTURE, the
// cluster the CTest fixture started. The user is PGUSER's, else "valve"
// (the throw-away cluster's superuser).
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

namespace testserver {

// The socket folder of the test server, empty when none was given.
inline std::string Folder() {
    for (const char* name : {"VALVE_TEST_PG", "VALVE_TEST_PG_FIXTURE"})
        if (const char* v = std::getenv(name); v && *v) return v;
    return {};
}

inline std::string User() {
    const char* u = std::getenv("PGUSER");
    return u && *u ? u : "valve";
}

// The address of database `name` on the test server, as the programs take it.
inline std::string Address(const std::string& name, const std::string& user = User()) {
    return "host=" + Folder() + " dbname=" + name + " user=" + user;
}

constexpr const char* kNoServer =
    "no PostgreSQL server was given to this test (VALVE_TEST_PG, or run it through ctest, whose history_pg "
    "fixture starts one)";

// SQL run as the server's superuser on database `db`; empty, or the error.
inline std::string Admin(const std::string& sql, const std::string& db = "postgres") {
    static std::atomic<int> n{0};
    const QString name = QString("test-admin-%1").arg(++n);
    std::string error;
    {
        QSqlDatabase c = QSqlDatabase::addDatabase("QPSQL", name);
        c.setHostName(QString::fromStdString(Folder()));
        c.setDatabaseName(QString::fromStdString(db));
        c.setUserName(QString::fromStdString(User()));
        if (!c.open()) {
            error = "cannot reach the test server: " + c.lastError().text().toStdString();
        } else {
            QSqlQuery q(c);
            if (!q.exec(QString::fromStdString(sql))) error = sql + ": " + q.lastError().text().toStdString();
        }
        c.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

// A database of the test's own, dropped at its end.
struct Database {
    std::string name, error;
    // with: what CREATE DATABASE is told besides ("LOCALE_PROVIDER icu ...").
    explicit Database(const std::string& with = "") {
        std::random_device random;
        name = "history_test_" + std::to_string(::getpid()) + "_" + std::to_string(random() % 1000000000);
        error = Admin("CREATE DATABASE " + name + (with.empty() ? "" : " " + with));
    }
    ~Database() {
        if (error.empty()) Admin("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    std::string Address(const std::string& user = User()) const { return testserver::Address(name, user); }
};

}  // namespace testserver
