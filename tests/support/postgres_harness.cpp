/*
 * Runs the PostgreSQL servers of the tests through the pg-start and pg-stop scripts. One shared
 * cluster is started at the first request, and each test can have its own database created on it.
 * OwnPostgres instead reserves a port under a lock file in its constructor and passes that port
 * and its own folder to the scripts through environment variables. The lock is held until after
 * the server has been stopped.
 */
#include "support/postgres_harness.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <random>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "support/test_support.h"

namespace vellora::test {

std::string postgres_dir() {
    const char* dir = std::getenv("VELLORA_PG_DIR");
    // A variable that is set but empty counts as unset.
    return dir && *dir ? dir : "/tmp/vellora-pg";
}

int postgres_port() {
    const char* port = std::getenv("VELLORA_PG_PORT");
    return port && *port ? std::atoi(port) : 55432;
}

std::string ensure_postgres() {
    // The outcome is kept for the whole process, failures included, so the script runs once here.
    // The optional tells "not tried yet" from the empty string that means success.
    static std::optional<std::string> result;
    if (!result) {
        const RunResult r = run_command(shell_quote(std::string(VELLORA_SOURCE_DIR) + "/scripts/pg-start"));
        result = r.exit_code == 0 ? "" : "pg-start: " + r.out + r.err;
        std::string password = read_text_file(std::filesystem::path(postgres_dir()) / "password");
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
        // A failure of the script itself takes precedence, so its output is not replaced by this
        // message.
        if (result->empty() && password.empty()) result = "pg-start wrote no password";
        setenv("PGPASSWORD", password.c_str(), 1);
    }
    return *result;
}

std::string fresh_postgres_database() {
    if (!ensure_postgres().empty()) return "";
    static std::atomic<int> count{0};
    std::random_device random;
    // The process id separates test programs running side by side, the counter separates calls
    // within one, and the random part helps when a process id comes round again on a cluster that
    // is still running.
    const std::string name =
        "t" + std::to_string(getpid()) + "_" + std::to_string(++count) + "_" + std::to_string(random() % 100000);
    std::string pgbin;
    // The first version in this order that has createdb is used, even if others are installed too.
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

namespace {

// The lowest port the kernel hands out to outgoing connections: a server port below it is never
// taken by a connection of another test (the virtual tag's, libpq's) between choosing and binding.
int first_outgoing_port() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    // An unreadable file or a first number of 0 gives 32768.
    return range >> low ? low : 32768;
}

// True when a listening socket could take the port on 127.0.0.1 now (as the server will, with
// SO_REUSEADDR).
bool port_free(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return free;
}

}  // namespace

OwnPostgres::OwnPostgres() {
    // Test processes that run at the same time (also of other build folders and namespaces, which
    // share /tmp) each hold the lock file of their port for as long as their server lives.
    const int low = 20000, high = std::max(low + 1000, std::min(first_outgoing_port(), 32768));
    // With outgoing ports from 32768 the span is 12768. Process 30000 then starts at 20000 + 30000
    // % 12768 = 24464, goes up by one per try and wraps round, so each port is tried at most once.
    const int span = high - low;
    for (int i = 0; i < span && port_ == 0; ++i) {
        const int port = low + (static_cast<int>(getpid()) + i) % span;
        const std::string lock = "/tmp/vellora-test-port-" + std::to_string(port) + ".lock";
        // O_CLOEXEC keeps the descriptor out of started programs; a server that inherited it would
        // hold the lock beyond this object's life.
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        // The lock is taken before the port is probed, so two processes following this scheme
        // cannot both settle on the same port.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && port_free(port)) {
            port_ = port;
            // The descriptor stays open on purpose, since closing it gives up the lock.
            port_lock_ = fd;
        } else {
            close(fd);
        }
    }
}

OwnPostgres::~OwnPostgres() {
    // The server is stopped before the lock is released, and its folder goes last, with the member
    // dir_. Port 0 means none was reserved, so there is nothing to stop.
    if (port_) run_command(env() + shell_quote(std::string(VELLORA_SOURCE_DIR) + "/scripts/pg-stop"));
    if (port_lock_ >= 0) close(port_lock_);
}

std::string OwnPostgres::url() const {
    return port_ ? "postgresql://vellora@127.0.0.1:" + std::to_string(port_) + "/vellora_test" : "";
}

std::string OwnPostgres::env() const {
    // The trailing space lets the assignments stand directly before a command, so they apply to
    // that command alone.
    return "VELLORA_PG_DIR=" + shell_quote(dir_.path().string()) + " VELLORA_PG_PORT=" + std::to_string(port_) + " ";
}

bool OwnPostgres::start() const {
    return port_ &&
           run_command(env() + shell_quote(std::string(VELLORA_SOURCE_DIR) + "/scripts/pg-start")).exit_code == 0;
}

bool OwnPostgres::stop() const {
    return port_ &&
           run_command("VELLORA_PG_KEEP=1 " + env() + shell_quote(std::string(VELLORA_SOURCE_DIR) + "/scripts/pg-stop"))
                   .exit_code == 0;
}

}  // namespace vellora::test
