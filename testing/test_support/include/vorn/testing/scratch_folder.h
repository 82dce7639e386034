// vorn::testing::ScratchFolder: a private folder for one test program, test or benchmark, removed with all
// it holds when the object goes, so a run leaves nothing in the shared temp folder.
//
// With Temp::redirect, TMPDIR and XDG_RUNTIME_DIR point to the folder while the object lives (and back
// afterwards): what the code under test keeps in the temp folder (a QTemporaryDir) or in the user's
// runtime folder (a pipe's socket, a single-instance lock) lands there and goes with it. The folder is
// made with mode 0700, as a runtime folder must be. The environment is process-wide: redirect before any
// thread that reads it starts.
//
//     int main(int argc, char** argv)
//     {
//         const vorn::testing::ScratchFolder scratch(vorn::testing::ScratchFolder::Temp::redirect);
//         QtSingleCoreApplication app(QStringLiteral("tests"), argc, argv);   // its lock lives in scratch
//         return RUN_ALL_TESTS();
//     }
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vorn::testing {

class ScratchFolder
{
public:
    enum class Temp { keep, redirect };

    explicit ScratchFolder(Temp temp = Temp::keep)
    {
        const char* const base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorn-scratch-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()))
            m_path = buffer.data();
        if (temp == Temp::redirect && !m_path.empty()) {
            for (Redirect& redirect : m_redirects) {
                if (const char* const previous = std::getenv(redirect.variable))
                    redirect.previous = std::string(previous);
                ::setenv(redirect.variable, m_path.c_str(), 1);
            }
            m_redirected = true;
        }
    }
    ~ScratchFolder()
    {
        if (m_redirected) {
            for (const Redirect& redirect : m_redirects) {
                if (redirect.previous)
                    ::setenv(redirect.variable, redirect.previous->c_str(), 1);
                else
                    ::unsetenv(redirect.variable);
            }
        }
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return m_path; }
    std::string filePath(const std::string& name) const { return m_path + "/" + name; }

private:
    struct Redirect
    {
        const char* variable;
        std::optional<std::string> previous;
    };

    std::string m_path;
    Redirect m_redirects[2] = {{"TMPDIR", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}};
    bool m_redirected = false;
};

} // namespace vorn::testing
