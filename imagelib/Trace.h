#pragma once

#include <string>
#include <vector>

#include "imagelib/ImageLibExport.h"

// Debug output. Silent unless VARNOTH_TRACE=1 (lines then go to standard error) or a host
// installs its own sink. Formats are wide printf formats: "%s" takes a narrow string and
// "%ls" a wide one.
using TraceHandler = void (*)(const wchar_t* line);

CIMAGE_API void Trace(const wchar_t* format, ...);
// Installs a sink for every trace line and returns the previous one; null restores the default.
// The sink may be called from any thread (parallel operations trace from their workers), but
// never from two at once: calls are serialised, so a sink need not be thread-safe.
CIMAGE_API TraceHandler SetTraceHandler(TraceHandler handler);

namespace imagelib {

// Collects the trace lines of the calls made on this thread while it lives, including the
// lines their parallel tasks write on worker threads; lines of calls on other threads are not
// taken. Lines still reach the installed sink as well. Captures nest (scoped, each ending
// before the one around it): the innermost one collects. Used by hosts that report a refusal's reason (the tool, the Python module).
class CIMAGE_API TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    const std::vector<std::wstring>& Lines() const { return m_lines; }
    // The last line without its trailing newline, in UTF-8; empty when nothing was traced.
    std::string LastLine() const;

    // The capture active on the calling thread (null when none); the parallel runtime hands it
    // to the tasks it runs, so their lines are collected by the call that started them.
    static TraceCapture* Current();
    static TraceCapture* Adopt(TraceCapture* capture);  // returns the previous one

private:
    friend void ::Trace(const wchar_t*, ...);
    void Add(const wchar_t* line);

    std::vector<std::wstring> m_lines;
    TraceCapture* m_outer;
};

}  // namespace imagelib
