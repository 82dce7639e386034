/*
 * Carries out the plugin side of the SDK calls. getManifest and obtainEngine each run their work
 * inside catchExceptions, so an exception never crosses the library boundary: it becomes an
 * unexpectedFailure result and an error log line. The manifest and the engine come from the values
 * given to the two-argument constructor, or from the overridable manifestString and doObtainEngine
 * when those values are empty. The defaults of those two report a failed assertion. Host services
 * are replaced and read under m_hostServicesMutex, and log writes swallow any exception.
 */
#include "plugin.h"

#include <exception>
#include <string_view>

#include <vorn/kit/debug.h>
#include <vorn/kit/utils.h>
#include <vorn/sdk/helpers/error.h>
#include <vorn/sdk/helpers/guarded_ptr.h>
#include <vorn/sdk/helpers/lib_context.h>
#include <vorn/sdk/helpers/string.h>

namespace vorn::sdk::analytics {

namespace {

constexpr const char* kUnableToCreateEngine = "Unable to create Engine";
constexpr const char* kUnknownException = "Unknown exception occurred";

void printReport(const std::string& text)
{
    kit::debug::stream() << (kit::debug::detail::printPrefix(__FILE__) + text + "\n");
}

// Writes an unexpectedFailure result; when even the message cannot be made, the result goes without one.
template <class T>
void writeUnexpectedFailure(Result<T>* outResult, const char* message) noexcept
{
    try {
        *outResult = Result<T>(error(ErrorCode::unexpectedFailure, message));
    } catch (...) {
        *outResult = Result<T>(Error(ErrorCode::unexpectedFailure, nullptr));
    }
}

// Runs `action`; an exception that it throws goes to `logError` and to `outResult`, as an unexpectedFailure.
template <class T, class LogError, class Action>
void catchExceptions(Result<T>* outResult, const LogError& logError, const Action& action) noexcept
{
    try {
        action();
    } catch (const std::exception& e) {
        logError(e.what());
        // The same what() text goes both to the log and into the result, so the caller sees what
        // the log shows.
        writeUnexpectedFailure(outResult, e.what());
    } catch (...) {
        logError(kUnknownException);
        writeUnexpectedFailure(outResult, kUnknownException);
    }
}

std::string errorText(const Error& error)
{
    // Prefers the message text and falls back to the numeric code when there is no message or its
    // text is null; a code of 7 with no message gives "error code 7".
    if (error.errorMessage && error.errorMessage->text())
        return error.errorMessage->text();
    return "error code " + std::to_string(static_cast<int32_t>(error.errorCode));
}

} // namespace

Plugin::Plugin()
{
    logLifeCycleEvent("Created");
}

Plugin::Plugin(std::string pluginManifest, CreateEngine createEngine)
    : m_pluginManifest(std::move(pluginManifest))
    , m_createEngine(std::move(createEngine))
{
    logLifeCycleEvent("Created");
}

Plugin::~Plugin()
{
    logLifeCycleEvent("Destroyed");
}

void Plugin::attachHostServices(IHostServices* hostServices)
{
    replaceGuarded(m_hostServicesMutex, &m_hostServices, hostServices);
}

Ptr<IHostServices> Plugin::hostServices() const
{
    return copyGuarded(m_hostServicesMutex, m_hostServices);
}

void Plugin::getManifest(Result<const IString*>* outResult) const
{
    // With nowhere to put a result there is nothing to report, so the call does nothing.
    if (!outResult)
        return;
    catchExceptions(
        outResult, [this](std::string_view message) { logError(message); },
        [&] {
            // An empty string given to the constructor counts as no manifest, so it also falls
            // back to manifestString().
            std::string manifest = m_pluginManifest.empty() ? manifestString() : m_pluginManifest;
            *outResult = Result<const IString*>(new String(std::move(manifest)));
        });
}

void Plugin::obtainEngine(Result<IEngine*>* outResult)
{
    if (!outResult)
        return;
    catchExceptions(
        outResult, [this](std::string_view message) { logError(message); },
        [&] {
            // A factory given to the constructor takes precedence, and doObtainEngine() is then
            // never called.
            if (m_createEngine) {
                // A factory that answers null is a generalFailure rather than an
                // unexpectedFailure; it is logged and returned with the same text.
                if (IEngine* engine = m_createEngine(this)) {
                    *outResult = Result<IEngine*>(engine);
                    return;
                }
                logError(kUnableToCreateEngine);
                *outResult = Result<IEngine*>(error(ErrorCode::generalFailure, kUnableToCreateEngine));
                return;
            }

            *outResult = doObtainEngine();
            // The override's result goes back unchanged; only its error is logged, through
            // errorText so that a message-less error still reads.
            if (!outResult->error.isOk())
                logError(errorText(outResult->error));
        });
}

std::string Plugin::reservedOperation()
{
    return {};
}

Result<IEngine*> Plugin::doObtainEngine()
{
    static constexpr const char* kMessage = "Either doObtainEngine() should be overridden, or the constructor "
                                            "with createEngine argument (deprecated) should be called.";
    // Reports through printReport, and if that returns, answers unexpectedFailure with the same
    // text.
    kit::debug::detail::assertionFailed(&printReport, "false", kMessage, __FILE__, __LINE__);
    return error(ErrorCode::unexpectedFailure, kMessage);
}

std::string Plugin::manifestString() const
{
    kit::debug::detail::assertionFailed(
        &printReport, "false",
        "Either manifestString() should be overridden, or the constructor with pluginManifest argument "
        "(deprecated) should be called.",
        __FILE__, __LINE__);
    // After the report an empty manifest is returned.
    return {};
}

void Plugin::logLifeCycleEvent(const char* event) const noexcept
{
    try {
        // Writes the line as prefix, the event, "IPlugin @" and this object's address, then "of"
        // and the active library context name.
        kit::debug::stream() << (kit::debug::detail::printPrefix(__FILE__) + event + " IPlugin @" +
                                 kit::utils::toString(static_cast<const void*>(this)) + " of " +
                                 detail::activeLibContextName() + "\n");
    } catch (...) {
        // Runs in the constructor and the destructor: a lost line must not end the server's process.
    }
}

void Plugin::logError(std::string_view message) const noexcept
{
    try {
        // Writes the line as prefix, "ERROR: ", the active library context name, then the message.
        kit::debug::stream() << (kit::debug::detail::printPrefix(__FILE__) +
                                 "ERROR: " + detail::activeLibContextName() + ": " + std::string(message) + "\n");
    } catch (...) {
        // A log line is not worth an exception across the library boundary.
    }
}

} // namespace vorn::sdk::analytics
