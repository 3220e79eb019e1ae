#pragma once
// The throwaway PostgreSQL cluster of the tests (scripts/pg-start): started on first use, like
// pcscd, and a fresh database per test, since the tag memory's tables have fixed names.
#include <string>

#include "support/test_support.h"

namespace vellora::test {

// Starts the cluster unless it runs and gives libpq its password through PGPASSWORD, as a user
// would; empty on success, else the script's output.
std::string ensure_postgres();
// A new empty database on the cluster: postgresql://vellora@127.0.0.1:PORT/NAME (empty on failure).
std::string fresh_postgres_database();
// The cluster's folder and port (VELLORA_PG_DIR, VELLORA_PG_PORT or the defaults of pg-start).
std::string postgres_dir();
int postgres_port();

// A PostgreSQL server of a test's own, which the test may stop and start again in the middle of
// its work: its own folder, and a port that no other test and no connection of this machine
// holds (see the .cpp). Stopped and removed with the object.
class OwnPostgres {
public:
    OwnPostgres();
    ~OwnPostgres();
    OwnPostgres(const OwnPostgres&) = delete;
    OwnPostgres& operator=(const OwnPostgres&) = delete;

    // postgresql://vellora@127.0.0.1:PORT/vellora_test; empty when no port was free.
    std::string url() const;
    int port() const { return port_; }
    // scripts/pg-start for this server: true once it answers.
    bool start() const;
    // Stops the server and keeps its data for start(); true once it is down.
    bool stop() const;

private:
    std::string env() const;
    TempDir dir_;
    int port_ = 0;
    int port_lock_ = -1;
};

}  // namespace vellora::test
