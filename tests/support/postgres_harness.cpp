#include "support/postgres_harness.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <random>

#include <unistd.h>

#include "support/test_support.h"

namespace vellora::test {

std::string postgres_dir() {
    const char* dir = std::getenv("VELLORA_PG_DIR");
    return dir && *dir ? dir : "/tmp/vellora-pg";
}

int postgres_port() {
    const char* port = std::getenv("VELLORA_PG_PORT");
    return port && *port ? std::atoi(port) : 55432;
}

std::string ensure_postgres() {
    static std::optional<std::string> result;
    if (!result) {
        const RunResult r = run_command(shell_quote(std::string(VELLORA_SOURCE_DIR) + "/scripts/pg-start"));
        result = r.exit_code == 0 ? "" : "pg-start: " + r.out + r.err;
        std::string password = read_text_file(std::filesystem::path(postgres_dir()) / "password");
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
        if (result->empty() && password.empty()) result = "pg-start wrote no password";
        setenv("PGPASSWORD", password.c_str(), 1);
    }
    return *result;
}

std::string fresh_postgres_database() {
    if (!ensure_postgres().empty()) return "";
    static std::atomic<int> count{0};
    std::random_device random;
    const std::string name =
        "t" + std::to_string(getpid()) + "_" + std::to_string(++count) + "_" + std::to_string(random() % 100000);
    std::string pgbin;
    for (const char* v : {"15", "16", "17", "14", "13"}) {
        const std::string d = std::string("/usr/lib/postgresql/") + v + "/bin";
        if (std::filesystem::exists(d + "/createdb")) {
            pgbin = d;
            break;
        }
    }
    const std::string port = std::to_string(postgres_port());
    const RunResult r =
        run_command(shell_quote(pgbin + "/createdb") + " -h 127.0.0.1 -p " + port + " -U vellora " + name);
    if (r.exit_code != 0) return "";
    return "postgresql://vellora@127.0.0.1:" + port + "/" + name;
}

}  // namespace vellora::test
