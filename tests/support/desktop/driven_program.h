// A copy of the program with a driver of its run (tests/drivers), started as a child process
// on a project for a test that looks at how it ends.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace vantoro::testing {

// This process's environment with the offscreen platform: where a driven program's own
// settings (VANTORO_DRIVE_...) are added.
QProcessEnvironment driven_environment();

// How a driven program ended.
struct DrivenEnd {
    bool started = false;
    bool ended = false;  // by itself within the bound; else it was killed
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    std::string said;  // its standard output and error, merged
    int bound_ms = 0;   // how long it was given
};

// Starts `program` on the project `folder` with `env` and waits up to `bound_ms` for it to end
// by itself; one still running then is killed.
DrivenEnd run_driven_program(const char* program, const QString& folder, const QProcessEnvironment& env,
                             int bound_ms);

// Success when the program ended by itself within its bound with exit code 0; else what it
// did instead, and all it said.
::testing::AssertionResult ended_by_itself(const DrivenEnd& end);

}  // namespace vantoro::testing
