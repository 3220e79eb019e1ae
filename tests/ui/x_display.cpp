#include "x_display.h"

namespace vellora::test {

XDisplay::XDisplay() {
    server_.setProgram("Xvfb");
    server_.setArguments({"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    server_.start();
    if (!server_.waitForStarted(10000)) {
        problem_ = "Xvfb startet nicht: " + server_.errorString();
        return;
    }
    // -displayfd writes the display number once the server takes clients.
    QByteArray line;
    while (!line.contains('\n') && server_.waitForReadyRead(15000)) line += server_.readAllStandardOutput();
    const QString number = QString::fromLatin1(line).trimmed();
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
    return env;
}

std::unique_ptr<QProcess> XDisplay::start(const QString& program, const QStringList& args, QString* output) const {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(environment());
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(program, args);
    QByteArray out;
    while (!out.contains("ready\n") && p->waitForReadyRead(20000)) out += p->readAllStandardOutput();
    if (output) *output = QString::fromUtf8(out) + QString::fromLocal8Bit(p->readAllStandardError());
    if (!out.contains("ready\n")) return nullptr;
    return p;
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
