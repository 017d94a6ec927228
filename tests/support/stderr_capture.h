// Collects what the game logs while it lives (the log writes to standard error).
#pragma once

#include <string>
#include <vector>

namespace qmtest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Stops capturing (once) and gives the lines logged so far.
    const std::vector<std::string>& Lines();

private:
    bool m_Active = true;
    std::vector<std::string> m_Lines;
};

// Whether a line holds part; how many do.
bool HasLine(const std::vector<std::string>& lines, const std::string& part);
int CountLines(const std::vector<std::string>& lines, const std::string& part);
inline bool HasLine(LogCapture& log, const std::string& part) { return HasLine(log.Lines(), part); }

}  // namespace qmtest
