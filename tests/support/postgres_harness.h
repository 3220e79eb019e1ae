#pragma once
// The throwaway PostgreSQL cluster of the tests (scripts/pg-start): started on first use, like
// pcscd, and a fresh database per test, since the tag memory's tables have fixed names.
#include <string>

namespace vellora::test {

// Starts the cluster unless it runs and gives libpq its password through PGPASSWORD, as a user
// would; empty on success, else the script's output.
std::string ensure_postgres();
// A new empty database on the cluster: postgresql://vellora@127.0.0.1:PORT/NAME (empty on failure).
std::string fresh_postgres_database();
// The cluster's folder and port (VELLORA_PG_DIR, VELLORA_PG_PORT or the defaults of pg-start).
std::string postgres_dir();
int postgres_port();

}  // namespace vellora::test
