#pragma once

#include <cstdint>

#include "frame/VarnothExport.h"
#include "imagelib/CImage.h"

// What a glare-free composition could and could not recover from one capture, so that a capture
// station or a back office knows which pages to trust and which to scan again. Filled by the
// ComposeGlareFreeFour / ComposeGlareFreeTwo overloads that take a report.

// Ok: nothing was lost. Check: something may be (a spot smaller than a printed character but
// larger than a full stop that no shot saw clean, a large move or turn, heavy noise): look at it.
// Rescan: a place larger than a printed character was covered by glare in every shot, so a word
// may be lost.
enum class CaptureVerdict { Ok = 0, Check = 1, Rescan = 2 };

// "ok", "check" or "rescan".
VARNOTH_API const char* CaptureVerdictName(CaptureVerdict verdict);

// A rectangle of the result and how many of its pixels belong to the region.
struct CaptureRegion {
    int x = 0, y = 0, width = 0, height = 0;  // top-down pixel coordinates
    int64_t area = 0;                         // pixels; 0 for no region
};

// One shot as the composition found it.
struct CaptureShot {
    // Registration against the first shot: how far the page's centre moved, in pixels, and how
    // far the card turned, in degrees (the first shot's are 0).
    double shiftX = 0.0, shiftY = 0.0, turnDegrees = 0.0;
    // The fitted light of the shot relative to the shots' common level: its lowest and highest
    // gain over the page and the three channels (1 and 1 for light as even as the common one).
    double gainLow = 1.0, gainHigh = 1.0;
};

struct CaptureReport {
    // Set before the call to have the masks made.
    bool wantMasks = false;

    int width = 0, height = 0, shots = 0;
    // Shares of the page (0 to 1): glaring in at least one shot (that shot left out there);
    // seen clean by no shot (every shot clipped, and the place brighter than its surroundings in
    // every shot, as a glare lobe is; white paper or print clipped everywhere is content and is
    // not counted); clipped in every shot (white content or over-exposure, kept as it is).
    double glareShare = 0.0, unrecoverableShare = 0.0, clippedEverywhereShare = 0.0;
    CaptureRegion largestUnrecoverable;
    int unrecoverableRegions = 0;
    // The sensor noise measured between the shots: standard deviation of one shot, in levels.
    double noiseLevels = 0.0;
    CaptureShot shot[4];
    CaptureVerdict verdict = CaptureVerdict::Ok;
    // With wantMasks: 8-bit images of the result's size, 255 where the pixel could not be
    // recovered, and 255 where the result came from fewer than two shots (outside white content
    // clipped everywhere); 0 elsewhere. Left empty otherwise.
    CImage unrecoverableMask;
    CImage fewShotsMask;
};
