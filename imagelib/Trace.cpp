#include "imagelib/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>

namespace {

std::atomic<TraceHandler> g_handler{nullptr};
// One mutex for the sink and every capture: lines are rare, and a host's sink or a capture
// filled from two worker threads at once would race.
std::mutex g_sinkMutex;
thread_local imagelib::TraceCapture* t_capture = nullptr;

bool TraceEnabled() {
    const char* setting = std::getenv("VARNOTH_TRACE");
    return setting != nullptr && std::strcmp(setting, "1") == 0;
}

// The default sink: standard error, only when VARNOTH_TRACE=1 (read at every line, so a
// host or a test can switch it on and off).
void DefaultSink(const wchar_t* line) {
    if (TraceEnabled()) std::fprintf(stderr, "%ls", line);
}

}  // namespace

void Trace(const wchar_t* format, ...) {
    imagelib::TraceCapture* capture = t_capture;
    TraceHandler handler = g_handler.load();
    if (handler == nullptr) {
        if (capture == nullptr && !TraceEnabled()) return;  // silent: skip formatting
        handler = DefaultSink;
    }
    wchar_t line[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vswprintf(line, sizeof line / sizeof line[0], format, args);
    va_end(args);
    if (n < 0) line[sizeof line / sizeof line[0] - 1] = L'\0';  // too long: keep what fitted
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (capture != nullptr) capture->Add(line);
    handler(line);
}

TraceHandler SetTraceHandler(TraceHandler handler) { return g_handler.exchange(handler); }

namespace imagelib {

TraceCapture::TraceCapture() : m_outer(t_capture) { t_capture = this; }

TraceCapture::~TraceCapture() { t_capture = m_outer; }

void TraceCapture::Add(const wchar_t* line) { m_lines.emplace_back(line); }

std::string TraceCapture::LastLine() const {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (m_lines.empty()) return {};
    std::wstring last = m_lines.back();
    while (!last.empty() && (last.back() == L'\n' || last.back() == L'\r')) last.pop_back();
    std::string text;
    for (wchar_t c : last) {  // trace texts are ASCII; anything else becomes '?'
        text.push_back(c > 0 && c < 128 ? static_cast<char>(c) : '?');
    }
    return text;
}

TraceCapture* TraceCapture::Current() { return t_capture; }

TraceCapture* TraceCapture::Adopt(TraceCapture* capture) {
    TraceCapture* previous = t_capture;
    t_capture = capture;
    return previous;
}

}  // namespace imagelib
