#include "x_display.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace vellora::test {

namespace {

// Reads `process`'s standard output until it holds `line` or the process has ended.
QByteArray output_until(QProcess& process, const QByteArray& line) {
    QByteArray out;
    const QDeadlineTimer guard(XDisplay::HANG_GUARD_MS);
    while (!out.contains(line) && process.state() != QProcess::NotRunning && !guard.hasExpired()) {
        process.waitForReadyRead(static_cast<int>(std::min<qint64>(guard.remainingTime(), 1000)));
        out += process.readAllStandardOutput();
    }
    return out + process.readAllStandardOutput();
}

}  // namespace

XDisplay::XDisplay() {
    server_.setProgram("Xvfb");
    // -noreset: by default the server resets when its last client leaves, and a program that
    // connects during that reset (the next peer of a test, right after the one before ended)
    // is taken in but never answered, so it hangs in its start-up.
    server_.setArguments({"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    server_.start();
    if (!server_.waitForStarted(HANG_GUARD_MS)) {
        problem_ = "Xvfb startet nicht: " + server_.errorString();
        return;
    }
    // -displayfd writes the display number once the server takes clients.
    const QString number = QString::fromLatin1(output_until(server_, "\n")).trimmed();
    if (number.isEmpty()) {
        problem_ = "Xvfb meldet keine Display-Nummer: " + QString::fromLocal8Bit(server_.readAllStandardError());
        return;
    }
    display_ = ":" + number;
}

XDisplay::~XDisplay() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
    server_.waitForFinished(5000);
}

QProcessEnvironment XDisplay::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("WAYLAND_DISPLAY");
    // No session bus: without one, D-Bus would start a bus for the display (dbus-launch
    // --autolaunch) from the first program that asks, which can stall and outlives the test.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellora-test-bus");
    return env;
}

std::unique_ptr<QProcess> XDisplay::start(const QString& program, const QStringList& args, QString* output) const {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(environment());
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(program, args);
    const QByteArray out = output_until(*p, "ready\n");
    if (output) *output = QString::fromUtf8(out) + QString::fromLocal8Bit(p->readAllStandardError());
    if (out.contains("ready\n")) return p;
    if (output) {
        *output += p->state() == QProcess::NotRunning
                       ? QString(" (ended with %1: %2)").arg(p->exitCode()).arg(p->errorString())
                       : QString(" (no \"ready\" after %1 s)").arg(HANG_GUARD_MS / 1000);
    }
    return nullptr;
}

XDisplay::Result XDisplay::run(const QString& program, const QStringList& args, int timeout_ms) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program, args);
    Result r;
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(5000);
        r.out = "did not finish: " + QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }
    r.exit_code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    if (r.exit_code != 0) r.out += QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

void XDisplay::stop(QProcess& process) {
    process.closeWriteChannel();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

}  // namespace vellora::test
