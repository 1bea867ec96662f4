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
    end.bound_ms = bound_ms;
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

::testing::AssertionResult ended_by_itself(const DrivenEnd& end) {
    if (!end.started) return ::testing::AssertionFailure() << "not started";
    if (!end.ended) {
        return ::testing::AssertionFailure() << "still running after " << end.bound_ms / 1000 << " s\n" << end.said;
    }
    if (end.status != QProcess::NormalExit) return ::testing::AssertionFailure() << "crashed\n" << end.said;
    if (end.code != 0) return ::testing::AssertionFailure() << "exit code " << end.code << "\n" << end.said;
    return ::testing::AssertionSuccess();
}

}  // namespace vantoro::testing
