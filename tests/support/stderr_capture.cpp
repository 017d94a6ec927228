/*
 * Redirects standard error into an unlinked temporary file and, once stopped, offers what was
 * written as text and as lines. Captures nest through a shared stack: an inner one passes its text
 * to the one around it when it stops. Reading Text or Lines ends the capture, so later output is
 * not in it.
 */
#include "tests/support/stderr_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "engine/log.h"
#include "engine/xml.h"

namespace qmtest {

namespace {

// The running captures, innermost last.
std::vector<LogCapture*>& Running() {
    static std::vector<LogCapture*> running;
    return running;
}

void WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

}  // namespace

LogCapture::LogCapture() {
    // Each capture sees the lines of damaged values as a fresh session would.
    gravik::XmlForgetReportedValues();
    gravik::ForgetRepeatedLines();
    char name[] = "/tmp/qm_log_capture.XXXXXX";
    m_File = ::mkstemp(name);
    if (m_File < 0) {
        ADD_FAILURE() << "cannot make a file for the log capture";
        return;
    }
    ::unlink(name);
    // Output still buffered belongs to the old target and must leave before the descriptor is
    // switched.
    std::fflush(nullptr);
    m_Saved = ::dup(STDERR_FILENO);
    ::dup2(m_File, STDERR_FILENO);
    gravik::OnStandardErrorMoved();
    Running().push_back(this);
}

LogCapture::~LogCapture() { Stop(); }

void LogCapture::Stop() {
    // Negative after an earlier Stop or when no file could be made, so repeated calls and the
    // destructor do nothing more.
    if (m_File < 0) return;
    // Captures started inside this one stop first, so standard error unwinds in order.
    auto& running = Running();
    // With A, B and C running, A.Stop() stops C, then B, and then removes itself. Popping later
    // entries leaves this iterator valid.
    auto self = std::find(running.begin(), running.end(), this);
    while (running.end() - self > 1) running.back()->Stop();
    running.pop_back();

    std::fflush(nullptr);
    ::dup2(m_Saved, STDERR_FILENO);
    gravik::OnStandardErrorMoved();
    ::close(m_Saved);
    ::lseek(m_File, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(m_File, buffer, sizeof(buffer))) > 0;) m_Text.append(buffer, size_t(n));
    ::close(m_File);
    m_File = -1;
    m_Saved = -1;
    // Standard error is already restored here, so this lands in the outer capture's file.
    if (!running.empty()) WriteAll(STDERR_FILENO, m_Text);  // the outer capture sees it too

    std::istringstream in(m_Text);
    for (std::string line; std::getline(in, line);) m_Lines.push_back(line);
}

const std::string& LogCapture::Text() {
    Stop();
    return m_Text;
}

const std::vector<std::string>& LogCapture::Lines() {
    Stop();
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
