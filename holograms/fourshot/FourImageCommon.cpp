/*
 * Returns true only when all four shots pass RequireOneGeometry at 24 bits and, if needPyramid is
 * set, top also passes RequireReducible for kLevels levels.
 */
#include "holograms/fourshot/FourImageInternal.h"

#include "pyramid/PyramidLevelsInternal.h"

namespace varnoth::holograms {

bool CheckFourInputs(const CImage& top, const CImage& bottom, const CImage& left, const CImage& right,
                     const wchar_t* operation, bool needPyramid) {
    if (!RequireOneGeometry(operation, 24, {{"top", &top}, {"bottom", &bottom}, {"left", &left}, {"right", &right}}))
        return false;
    return !needPyramid || pyramid::RequireReducible(operation, top, kLevels);
}

}  // namespace varnoth::holograms
