/*
 * Exposes the inner steps of CCheatIR as static calls that the channel tests can drive one at a
 * time: edge finding, row grouping, segment finding, window building, grading, and matching one
 * channel. It also exposes CCheatIR's label-pair and segment lists. The testpics namespace adds
 * readers for label and derivative pixels, noise and unlabelled images, and DumpDir. DumpDir
 * points VARNOTH_DUMP_DIR at a fresh temporary folder for its lifetime, so tests can read back the
 * debug pictures written under it.
 */
#pragma once

// Reaches CCheatIR's private operations and lists for the tests, plus small picture helpers.

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

#include "channels/CheatIR.h"
#include "channels/CheatIRInternal.h"
#include "common/TestImages.h"

class CCheatIRTestAccess {
public:
    using Window = CCheatIR::Window;
    using GradeMap = CCheatIR::GradeMap;

    // These return references rather than copies, so a test can seed segments before a match and
    // inspect pairs after grouping.
    static std::deque<SLabelPair>& Pairs(CCheatIR& c) { return c.m_labelPairs; }
    static std::deque<SSegment>& Segments(CCheatIR& c) { return c.m_segments; }

    static void EdgesFind(CCheatIR& c, CImage& dr, CImage& dc, CImage& er, CImage& ec, const CImage& src) {
        c.EdgesFind(dr, dc, er, ec, src);
    }
    static void InitialGrouping(CCheatIR& c, const CImage& d, const CImage& e, CImage& labels, int& n) {
        c.InitialGrouping(d, e, labels, n);
    }
    static void SegmentsFind(CCheatIR& c, const CImage& ref) { c.SegmentsFind(ref); }
    static void BuildBaseWin(CCheatIR& c, const CPoint& p, const CImage& img, Window& w) { c.BuildBaseWin(p, img, w); }
    static void BuildLocalMap(CCheatIR& c, const CPoint& p, const CImage& img, const Window& w, GradeMap& m) {
        c.BuildLocalMap(p, img, w, m);
    }
    static float Grade(CCheatIR& c, const Window& a, const Window& b) { return c.Grade(a, b); }
    static bool ChannelMatchAndWarp(CCheatIR& c, CImage& ch, const CImage& ref) { return c.ChannelMatchAndWarp(ch, ref); }
};

namespace testpics {

using testing_images::At;
using testing_images::Fill;
using testing_images::Grey;
// This reads one pixel of a 16-bit label image; x is not checked against the width.
inline uint16_t Label(const CImage& img, int x, int y) { return varnoth::RowAs<uint16_t>(img, y)[x]; }
// This reads one signed 16-bit derivative, such as the row and column derivatives that EdgesFind
// writes.
inline int16_t Deriv(const CImage& img, int x, int y) { return varnoth::RowAs<int16_t>(img, y)[x]; }

inline CImage Noise(int w, int h, unsigned seed) { return testing_images::RandomImage(w, h, 8, seed); }
// A 16-bit label image with every pixel unlabelled (all bytes 255).
inline CImage Unlabelled(int w, int h) { return testing_images::Filled(w, h, 16, 255); }

// Debug pictures go to a fresh temporary folder while this lives.
class DumpDir {
public:
    explicit DumpDir(const char* name) : m_dir(std::filesystem::temp_directory_path() / name) {
        // Any folder left from an earlier run is removed first, so a picture found later can only
        // have been written while this object lived.
        std::filesystem::remove_all(m_dir);
        // An overwrite flag of 1 replaces any value the variable already held.
        setenv("VARNOTH_DUMP_DIR", m_dir.c_str(), 1);
    }
    ~DumpDir() {
        unsetenv("VARNOTH_DUMP_DIR");
        std::filesystem::remove_all(m_dir);
    }
    // Pictures are read from a "results" subfolder of the dump folder.
    std::string File(const char* name) const { return (m_dir / "results" / name).string(); }

private:
    std::filesystem::path m_dir;
};

using testing_images::SamePixels;

// Every pixel byte (padding aside) equals v.
inline bool AllBytes(const CImage& img, uint8_t v) {
    return SamePixels(img, testing_images::Filled(img.GetWidth(), img.GetHeight(), img.GetBitCount(), v));
}

}  // namespace testpics
