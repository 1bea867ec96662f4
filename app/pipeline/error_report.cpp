/*
 * Turns an exception into the text of a failure report. The outer error comes first, then the
 * causes found by unwrapping one exception at a time, then the trail of steps. Messages and trail
 * entries pass through redaction with the caller's keys before they are added.
 */
#include "app/pipeline/error_report.h"

#include "app/clock.h"
#include "app/pipeline/pipeline.h"
#include "app/redaction.h"
#include "app/text.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace vantoro::pipeline {

std::string error_type_name(const std::exception& error) {
    // typeid on a reference to a polymorphic class gives the type actually thrown, not
    // std::exception.
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle returns memory from malloc, so it must be released with free and not delete.
    // If it fails, the raw name is returned.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

namespace {

// The failure that `error` was raised from, if it carries one.
std::exception_ptr cause_of(const std::exception& error) {
    // The model call's own cause field takes precedence; when it is null the chain ends here,
    // without a look at a nested exception.
    if (auto* call = dynamic_cast<const ModelCallError*>(&error)) return call->cause;
    // The class made by std::throw_with_nested derives from both the thrown type and
    // std::nested_exception, which is why this cast from std::exception can succeed.
    if (auto* nested = dynamic_cast<const std::nested_exception*>(&error)) return nested->nested_ptr();
    return nullptr;
}

}  // namespace

std::string failure_report(const std::exception& error, const std::vector<std::string>& trail,
                           const std::vector<std::string>& keys) {
    std::string report = "运行失败（" + timestamps::local_iso_now() + "）\n";
    report += "错误类型：" + error_type_name(error) + "\n";
    report += "错误信息：" + redaction::redact(error.what(), keys) + "\n";
    std::exception_ptr cause = cause_of(error);
    // At most eight causes are listed, which bounds the report even for a very long chain.
    for (int depth = 0; cause && depth < 8; ++depth) {
        try {
            // An exception_ptr can't be inspected directly; rethrowing it gives access to the type
            // and message.
            std::rethrow_exception(cause);
        } catch (const std::exception& inner) {
            report += "起因：" + error_type_name(inner) + "：" + redaction::redact(inner.what(), keys) + "\n";
            // Replacing cause while inner is in use is fine, because the running handler keeps the
            // exception alive.
            cause = cause_of(inner);
        } catch (...) {
            // A thrown value outside std::exception offers no message and no further cause, so the
            // chain ends.
            report += "起因：未知错误\n";
            cause = nullptr;
        }
    }
    if (!trail.empty()) {
        report += "调用链（由外到内）：\n";
        for (const auto& step : trail) report += "  " + redaction::redact(step, keys) + "\n";
    }
    return report;
}

}  // namespace vantoro::pipeline
