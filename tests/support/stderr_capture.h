// Collects what the game logs while it lives (the log writes to standard error).
// Captures nest: one started inside another keeps its own text and, when it stops,
// hands that text on to the one around it, so a fixture can capture around a
// helper that captures too.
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

    // Stops capturing (once) and gives the whole text logged so far.
    const std::string& Text();
    // The same, split at line feeds.
    const std::vector<std::string>& Lines();

private:
    void Stop();

    int m_Saved = -1;  // standard error as it was before this capture
    int m_File = -1;   // where standard error goes while this capture runs
    std::string m_Text;
    std::vector<std::string> m_Lines;
};

// Whether a line holds part; how many do.
bool HasLine(const std::vector<std::string>& lines, const std::string& part);
int CountLines(const std::vector<std::string>& lines, const std::string& part);
inline bool HasLine(LogCapture& log, const std::string& part) { return HasLine(log.Lines(), part); }

}  // namespace qmtest
