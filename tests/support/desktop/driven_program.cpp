#include "tests/support/desktop/driven_program.h"

namespace vantoro::testing {

QProcessEnvironment driven_environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

DrivenEnd run_driven_program(const char* program, const QString& folder, const QProcessEnvironment& env,
                             int bound_ms) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromUtf8(program), {folder});
    DrivenEnd end;
    end.started = process.waitForStarted(10000);
    if (!end.started) return end;
    end.ended = process.waitForFinished(bound_ms);
    if (!end.ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    end.said = process.readAll().toStdString();
    end.status = process.exitStatus();
    end.code = process.exitCode();
    return end;
}

}  // namespace vantoro::testing
