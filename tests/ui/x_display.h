#pragma once
// A private X server (Xvfb) for the tests that need what only a real display shares between
// processes: the system clipboard. Programs started through run() or start() use it.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace vellora::test {

class XDisplay {
public:
    // Starts Xvfb on a free display number; ok() tells whether it came up.
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // Its waits only guard against a hang: a loaded machine may take long to start a program, and
    // no test asserts how long.
    static constexpr int HANG_GUARD_MS = 180000;

    bool ok() const { return !display_.isEmpty(); }
    const QString& problem() const { return problem_; }

    // A program on this display (xcb platform) that keeps running: its "ready" line has come
    // once this returns true.
    std::unique_ptr<QProcess> start(const QString& program, const QStringList& args, QString* output = nullptr) const;
    // A program that runs to its end: its standard output, or the reason it failed.
    struct Result {
        int exit_code = -1;
        QString out;
    };
    Result run(const QString& program, const QStringList& args, int timeout_ms = HANG_GUARD_MS) const;
    // Ends a program of start(): its standard input closes, then it is waited for.
    static void stop(QProcess& process);

private:
    QProcessEnvironment environment() const;

    QProcess server_;
    QString display_;
    QString problem_;
};

}  // namespace vellora::test
