// vorn::testing::OnFirstLogMessage: runs an action at the very step a log message reports.
//
// While it lives, it is the process's main logger: it hands every message on to the logger it replaced (a
// LogCapture's, made before it) and, for the first message that holds its text, first runs its action on
// the thread that writes the message, inside the log statement. A test thus changes what the code under
// test does next (a time-out, a time scale) right after the step that the message reports and before the
// next one, with no race against the thread that runs it. Whatever the action uses must outlive the hook.
//
//     vorn::utils::log::LogCapture capture(Level::verbose);
//     Channel channel;
//     vorn::testing::OnFirstLogMessage lengthen("No data from", [&] { channel.setDataTimeoutForTests(1h); });
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include <QtCore/QString>

#include <vorn/utils/log/abstract_logger.h>
#include <vorn/utils/log/log.h>

namespace vorn::testing {

class OnFirstLogMessage
{
    using AbstractLogger = vorn::utils::log::AbstractLogger;
    using Level = vorn::utils::log::Level;
    using Tag = vorn::utils::log::Tag;

public:
    OnFirstLogMessage(QString text, std::function<void()> action)
        : m_logger(std::make_shared<Logger>(std::move(text), std::move(action), vorn::utils::log::mainLogger()))
        , m_previous(vorn::utils::log::setMainLogger(m_logger))
    {}
    ~OnFirstLogMessage() { vorn::utils::log::setMainLogger(std::move(m_previous)); }
    OnFirstLogMessage(const OnFirstLogMessage&) = delete;
    OnFirstLogMessage& operator=(const OnFirstLogMessage&) = delete;

private:
    class Logger final : public AbstractLogger
    {
    public:
        Logger(QString text, std::function<void()> action, std::shared_ptr<AbstractLogger> next)
            : AbstractLogger(Level::verbose)
            , m_text(std::move(text))
            , m_action(std::move(action))
            , m_next(std::move(next))
        {}

        void log(Level level, const Tag& tag, const QString& message) override
        {
            if (message.contains(m_text) && !m_done.exchange(true))
                m_action();
            if (m_next && m_next->isToBeLogged(level, tag))
                m_next->log(level, tag, message);
        }

    private:
        const QString m_text;
        const std::function<void()> m_action;
        const std::shared_ptr<AbstractLogger> m_next;
        std::atomic<bool> m_done{false};
    };

    const std::shared_ptr<Logger> m_logger;
    std::shared_ptr<AbstractLogger> m_previous;
};

} // namespace vorn::testing
