#pragma once

#include <string>
#include <vector>

#include "holograms/CaptureReport.h"
#include "imagelib/CImage.h"

// The capture report as the front ends show it. One writer for every form, so that holo4 and
// holo2's JSON file, the batch's CSV rows and the Python module's dict (parsed from the JSON)
// carry the same figures under the same names:
//
//   {"verdict": "ok" | "check" | "rescan", "width", "height", "glare_share", "unrecoverable_share",
//    "clipped_everywhere_share", "largest_unrecoverable": {"x", "y", "width", "height", "area"},
//    "unrecoverable_regions", "noise_levels",
//    "shots": [{"shift_x", "shift_y", "turn_degrees", "gain_low", "gain_high"}, ...]}
//
// "shots" holds one entry per shot of the report (its length is the report's shot count).
// Numbers are written in the shortest form that reads back to the same double, so the figures
// survive the text exactly; a figure that is not finite is null (an empty CSV field).

// The report as one JSON object on one line, followed by a newline.
std::string CaptureReportJson(const CaptureReport& report);

// The batch's CSV: the header line and one row a set. The columns: name, method, verdict, the
// figures of the JSON with nested names joined by '_' (largest_unrecoverable_x, ...), the shot
// count as "shots", each of up to four shots' figures as shotK_shift_x, ... (K from 1; empty
// beyond the report's shots), and the set's time in ms. Without a report (a method that makes
// none) the verdict and the figures are empty. Each ends with a newline.
std::string CaptureReportCsvHeader();
std::string CaptureReportCsvRow(const std::string& name, const std::string& method, const CaptureReport* report,
                                double milliseconds);

// Lines for people: the verdict with the page's shares and largest region, then one line a shot
// with its registration and the range of its light. `shotNames` names the shots in order.
std::vector<std::string> CaptureReportLines(const CaptureReport& report, const std::vector<std::string>& shotNames);

// Draws the 255 pixels of an 8-bit mask of `picture`'s size over the 24-bit `picture` as a
// half-strength red tint, so the print under it stays readable.
void TintMasked(CImage& picture, const CImage& mask);
