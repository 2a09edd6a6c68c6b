#pragma once

#include "frame/VarnothExport.h"
#include "holograms/CaptureReport.h"
#include "imagelib/CImage.h"

// Glare-free page from several flash shots of one document, each lit from another side.
//
// Per pixel, the shots that glare (clipped by the sensor, or brighter than the darkest shot
// beyond what noise and the light's falloff explain) or throw back foil colour that changes
// with the light are left out; the page is the average of the others. Before comparing, each
// shot's smooth illumination is brought to the shots' common level (a low-order fit of its
// brightness against the shots' median), so neighbouring pixels composed from different shots
// meet without seams. A hand-held card that moves between flashes (by up to 1.5 % of the page's
// width, turning by up to 0.75 degree) is registered to the first shot to a few hundredths of a
// pixel, on the print, and resampled by cubic convolution where it moved by other than whole
// pixels, so strokes are not doubled; the result lies in the first shot's frame. Where every shot clips, the page is white there (paper exposed to clip, white
// print) and the shots' own value stays; of two shots, a region whose surroundings show one shot
// far brighter than the other is two glare lobes overlapping, filled smoothly from the page
// around it.
// Two shots cannot out-vote a shot that reflects the flash where the other is tinted by foil,
// so each one's white reflection is measured against the other first (per block, with a round
// lobe standing in where the other shot hides it) and taken out before they are compared.
//
// The shots must be 24-bit, of one size, at least 16 x 16 pixels. On bad input the functions
// trace one line, return false and leave `result` unchanged. `result` is written only at the
// end, so it may be one of the shots.

// Shots lit from the top, bottom, left and right (any order works; the first one is the frame).
VARNOTH_API bool ComposeGlareFreeFour(const CImage& top, const CImage& bottom, const CImage& left,
                                      const CImage& right, CImage& result);

// Two shots lit from different sides (the first one is the frame).
VARNOTH_API bool ComposeGlareFreeTwo(const CImage& first, const CImage& second, CImage& result);

// The same compositions (the same result bytes), with what could not be recovered reported. On
// bad input the report is left as it was, like the result.
VARNOTH_API bool ComposeGlareFreeFour(const CImage& top, const CImage& bottom, const CImage& left,
                                      const CImage& right, CImage& result, CaptureReport& report);
VARNOTH_API bool ComposeGlareFreeTwo(const CImage& first, const CImage& second, CImage& result,
                                     CaptureReport& report);
