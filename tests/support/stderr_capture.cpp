#include "tests/support/stderr_capture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qmtest {

LogCapture::LogCapture() { testing::internal::CaptureStderr(); }

LogCapture::~LogCapture() { Lines(); }

const std::vector<std::string>& LogCapture::Lines() {
    if (m_Active) {
        m_Active = false;
        std::istringstream in(testing::internal::GetCapturedStderr());
        for (std::string line; std::getline(in, line);) m_Lines.push_back(line);
    }
    return m_Lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
    return CountLines(lines, part) > 0;
}

int CountLines(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const std::string& l : lines) n += l.find(part) != std::string::npos;
    return n;
}

}  // namespace qmtest
