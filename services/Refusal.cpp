/*
 * Converts argument keywords into the spelling each front end uses, and recovers the message that
 * a refused library call left in its trace. RefusalReason walks the captured lines from the last
 * one backwards and skips report lines, which a successful run also writes. RefuseFromTrace throws
 * the first other line it meets as a Refusal, or the caller's fallback when every line was a
 * report or nothing was traced.
 */
#include "services/Refusal.h"

#include <algorithm>

std::string ArgumentName(Front front, const std::string& keyword) {
    if (front == Front::Python) return keyword;
    std::string option = "--" + keyword;
    // Only underscores change, so "top_left" becomes "--top-left".
    std::replace(option.begin(), option.end(), '_', '-');
    return option;
}

std::string ArgumentWithValue(Front front, const std::string& keyword, const std::string& value) {
    return front == Front::Tool ? ArgumentName(front, keyword) + " " + value : keyword + "='" + value + "'";
}

namespace {

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// Lines a successful run writes: stopwatch readings ("... Time = ...", "... time: ..."),
// detected pixel counts, and records skipped while the rest of the work went on.
bool IsReportLine(const std::wstring& line) {
    return Contains(line, L"Time") || Contains(line, L"time:") || Contains(line, L"Pixels=") ||
           Contains(line, L"skipped");
}

}  // namespace

std::string RefusalReason(const std::vector<std::wstring>& traceLines) {
    for (auto line = traceLines.rbegin(); line != traceLines.rend(); ++line) {
        if (IsReportLine(*line)) continue;
        std::string text;
        // Any character outside 1 to 127 becomes '?', which keeps the message plain ASCII;
        // trailing line breaks are trimmed next, so a line ending in "\r\n" loses both characters.
        for (wchar_t c : *line) text.push_back(c > 0 && c < 128 ? static_cast<char>(c) : '?');
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    return {};
}

void RefuseFromTrace(const imagelib::TraceCapture& capture, const std::string& fallback) {
    const std::string reason = RefusalReason(capture.Lines());
    throw Refusal(reason.empty() ? fallback : reason);
}
