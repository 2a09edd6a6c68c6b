/*
 * Holds an image pyramid: level 0 is the image, each coarser level is reduced from the one before,
 * and in Laplacian form every level but the coarsest holds its difference from the expanded next
 * level. The level array, an int16 work buffer sized by level 0 and shared by every reduce and
 * expand, and the type flag travel together; the flag decides which step may run. The calls go in
 * order: Init or SetImage, then MakeGaussian, MakeLaplacian and ReconstructGaussian. Init keeps
 * the existing levels and buffer when size and count are unchanged, so refilling a long-lived
 * pyramid allocates nothing.
 */
#include "pyramid/Pyramid.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "frame/ImageArithmetic.h"
#include "imagelib/Trace.h"
#include "pyramid/FiltersInternal.h"
#include "pyramid/PyramidLevelsInternal.h"

namespace {

// dst = src; when the geometry is already right the pixels are copied into place, which
// spares a scan-sized reallocation for every refill of a long-lived pyramid.
void CopyImage(CImage& dst, const CImage& src) {
    if (&dst == &src) return;
    // An empty destination or one of another size or depth gets a full assignment; only equal
    // geometry takes the in-place byte copy.
    if (dst.IsEmpty() || !varnoth::SameGeometry(dst, src)) {
        dst = src;
        return;
    }
    std::memcpy(dst.GetBits(), src.GetBits(), src.GetSize());
    // Palette entries are written only where they differ.
    for (int i = 0; i < 256; ++i) {
        if (dst.GetPaletteColor(i) != src.GetPaletteColor(i)) dst.SetPaletteColor(i, src.GetPaletteColor(i));
    }
}

}  // namespace

CPyramid::CPyramid() = default;

// The parameter order differs from Init's: levels come first here, last there.
CPyramid::CPyramid(int levels, int width, int height, int channels) { Init(width, height, channels, levels); }

CPyramid::CPyramid(int levels, const CImage& image) { Init(image, levels); }

// Assignment does the work, so the copy reuses Init's checks and buffer sizing.
CPyramid::CPyramid(const CPyramid& source) { *this = source; }

CPyramid::~CPyramid() {
    ReleaseLevels();
    ReleaseWork();
}

void CPyramid::ReleaseLevels() {
    delete[] m_pLevels;
    m_pLevels = nullptr;
}

void CPyramid::ReleaseWork() {
    delete[] m_pWork;
    m_pWork = nullptr;
    m_nWorkSize = 0;
}

CPyramid& CPyramid::operator=(const CPyramid& source) {
    if (this == &source) return *this;
    if (source.m_pLevels != nullptr && source.m_nLevels > 0) {
        // Init may refuse the source's level 0 and leave another count; the coarser levels are
        // then not copied.
        Init(source.m_pLevels[0], source.m_nLevels);
        if (m_nLevels == source.m_nLevels) {
            for (int k = 1; k < m_nLevels; ++k) CopyImage(m_pLevels[k], source.m_pLevels[k]);
        }
    } else {
        ReleaseLevels();
        ReleaseWork();
        m_nLevels = 0;
    }
    m_eType = source.m_eType;
    m_bHasImage = source.m_bHasImage;
    return *this;
}

void CPyramid::Init(int width, int height, int channels, int levels) {
    // Zero levels pass this check; the level array is then empty and no work buffer is made.
    if (levels < 0 || width < 1 || height < 1 || (channels != 1 && channels != 3)) {
        varnoth::Refuse(L"CPyramid::Init", "%d x %d, %d channels, %d levels", width, height, channels, levels);
        return;
    }
    const bool hasLevel0 = m_pLevels != nullptr && m_nLevels > 0;
    // Geometry is compared on bit count, so 3 channels means 24 bits.
    const bool sizeChanged = !hasLevel0 || !varnoth::HasGeometry(m_pLevels[0], width, height, channels * 8);
    const bool countChanged = m_pLevels != nullptr && m_nLevels != levels;
    if (countChanged) ReleaseLevels();
    if (sizeChanged) ReleaseWork();
    bool created = false;
    if (m_pLevels == nullptr) {
        // Each level's size comes from NextLevelSize of the one before; 0 as the last Reallocate
        // argument is passed as is.
        m_pLevels = new CImage[levels];
        created = true;
    }
    if (sizeChanged || created) {
        int w = width, h = height;
        for (int k = 0; k < levels; ++k) {
            m_pLevels[k].Reallocate(w, h, channels * 8, 0);
            w = NextLevelSize(w);
            h = NextLevelSize(h);
        }
    }
    m_nLevels = levels;
    m_nChannels = channels;
    // The buffer holds as many int16 values as level 0 has bytes, the bound the filters'
    // FilterWorkNeed is checked against.
    if (sizeChanged && levels > 0) {
        m_nWorkSize = m_pLevels[0].GetSize();
        m_pWork = new int16_t[m_nWorkSize];
    }
    // Any Init invalidates the Gaussian or Laplacian state: the level contents no longer match the
    // type.
    m_eType = PyrNone;
}

void CPyramid::Init(const CImage& image, int levels) {
    // The image may be one of our own levels, which a changed level count would free.
    std::unique_ptr<CImage> ownCopy;
    const CImage* source = &image;
    // A pointer range test on our own array: if the count changes, ReleaseLevels would free the
    // image before it is copied.
    if (m_pLevels != nullptr && &image >= m_pLevels && &image < m_pLevels + m_nLevels) {
        ownCopy = std::make_unique<CImage>(image);
        source = ownCopy.get();
    }
    if (!varnoth::RequireDepth(L"CPyramid::Init", "the image", *source, {8, 24}) ||
        !varnoth::Require(L"CPyramid::Init", levels >= 1, "fewer than 1 level"))
        return;
    Init(source->GetWidth(), source->GetHeight(), source->GetBitCount() / 8, levels);
    CopyImage(m_pLevels[0], *source);
    m_bHasImage = true;
}

bool CPyramid::SetImage(const CImage& image) {
    if (m_pLevels == nullptr || m_nLevels < 1) return false;
    // A level 0 of another size would no longer match the coarser levels and the work buffer.
    if (!varnoth::RequireSameGeometry(varnoth::Operation::Silent(L"CPyramid::SetImage"), "level 0", m_pLevels[0],
                                      "the image", image))
        return false;
    // Resetting the type lets MakeGaussian rebuild the coarser levels from the new image.
    m_eType = PyrNone;
    CopyImage(m_pLevels[0], image);
    m_bHasImage = true;
    // Geometry already matched level 0, so this stores the same channel count again.
    m_nChannels = image.GetBitCount() / 8;
    return true;
}

void CPyramid::MakeGaussian() {
    // The step runs only once per image: a second call on a Gaussian or Laplacian pyramid does
    // nothing.
    if (m_pLevels == nullptr || !m_bHasImage || m_eType != PyrNone) return;
    for (int k = 1; k < m_nLevels; ++k) Reduce(m_pLevels[k - 1], m_pLevels[k]);
    m_eType = PyrGaussian;
}

void CPyramid::MakeLaplacian(CPyramid* gaussianCopy) {
    if (m_eType == PyrNone) MakeGaussian();
    if (m_eType != PyrGaussian) return;
    // ForceType can mark a pyramid without levels as Gaussian; there is nothing to difference.
    if (m_pLevels == nullptr || m_nLevels < 1) {
        varnoth::Refuse(L"CPyramid::MakeLaplacian", "the pyramid has no levels");
        return;
    }
    if (gaussianCopy != nullptr && gaussianCopy != this) {
        // The copy goes through Init and CopyImage, so a copy of matching size reuses its
        // allocations.
        gaussianCopy->Init(m_pLevels[0], m_nLevels);
        if (gaussianCopy->m_nLevels == m_nLevels) {
            for (int k = 1; k < m_nLevels; ++k) CopyImage(gaussianCopy->m_pLevels[k], m_pLevels[k]);
        }
    }
    // Ascending: level k+1 is still Gaussian when level k is formed.
    CImage scratch;
    // Passing false subtracts, so level k becomes level k minus the expand of level k+1; the
    // coarsest level stays Gaussian.
    for (int k = 0; k + 1 < m_nLevels; ++k) ExpandAndCombine(k, scratch, false);
    m_eType = PyrLaplacian;
}

void CPyramid::ReconstructGaussian() {
    if (m_eType != PyrLaplacian) return;
    // Descending: each level is restored before it is expanded into the next finer one.
    CImage scratch;
    // Passing true adds the expand back, the inverse of the Laplacian step.
    for (int k = m_nLevels - 1; k >= 1; --k) ExpandAndCombine(k - 1, scratch, true);
    m_eType = PyrGaussian;
}

void CPyramid::ExpandAndCombine(int level, CImage& scratch, bool add) {
    CImage& target = m_pLevels[level];
    const CImage& coarse = m_pLevels[level + 1];
    // Row by row without the intermediate image when the levels fit the filter.
    if (varnoth::pyramid::ExpandGeometryOk(coarse, target) &&
        varnoth::pyramid::FilterWorkNeed(coarse, target) <= m_nWorkSize &&
        varnoth::pyramid::ExpandCombineFast(coarse, target, add, m_pWork, m_nWorkSize)) {
        return;
    }
    scratch.Reallocate(target.GetWidth(), target.GetHeight(), target.GetBitCount(), 0);
    Expand(coarse, scratch);
    if (add) {
        ImageAdd(target, scratch, target, true);
    } else {
        ImageSubtract(target, scratch, target);
    }
}

bool CPyramid::InsertPyramid(const CPyramid& src, int x, int y, const CPyramid* mask) {
    if (x < 0 || y < 0 || m_pLevels == nullptr || src.m_pLevels == nullptr || m_nLevels < 1) return false;
    if (src.m_nLevels != m_nLevels || src.m_nChannels != m_nChannels) return false;
    // In 64 bits: a position near the largest int would wrap round and pass the test.
    if (int64_t{src.m_pLevels[0].GetWidth()} + x >= m_pLevels[0].GetWidth()) return false;
    if (int64_t{src.m_pLevels[0].GetHeight()} + y >= m_pLevels[0].GetHeight()) return false;
    // A mask pyramid with fewer levels would be read past its end.
    if (mask != nullptr && (mask->m_pLevels == nullptr || mask->m_nLevels < m_nLevels)) return false;
    for (int k = 0; k < m_nLevels; ++k) {
        const CImage* maskLevel = mask != nullptr ? &mask->m_pLevels[k] : nullptr;
        // An insertion that fails at some level stops the loop; the finer levels already written
        // keep the new content.
        if (!InsertImage(src.m_pLevels[k], m_pLevels[k], CPoint(x, y), maskLevel)) return false;
        // Coordinates halve with each level, matching the halving sizes: x = 13 goes to 6, then 3.
        x >>= 1;
        y >>= 1;
    }
    return true;
}

void CPyramid::Reduce(const CImage& src, CImage& dst) {
    // Refused work is only reported; dst keeps its old bytes.
    if (!varnoth::pyramid::ReduceGeometryOk(src, dst) || varnoth::pyramid::FilterWorkNeed(src, dst) > m_nWorkSize) {
        varnoth::Refuse(L"CPyramid::Reduce", "%d x %d (%d bits) into %d x %d (%d bits)", src.GetWidth(),
                        src.GetHeight(), src.GetBitCount(), dst.GetWidth(), dst.GetHeight(), dst.GetBitCount());
        return;
    }
    // ReduceFast falls back to the plain filter itself when no band slice fits.
    varnoth::pyramid::ReduceFast(src, dst, m_pWork, m_nWorkSize);
}

void CPyramid::Expand(const CImage& src, CImage& dst) {
    if (!varnoth::pyramid::ExpandGeometryOk(src, dst) || varnoth::pyramid::FilterWorkNeed(src, dst) > m_nWorkSize) {
        varnoth::Refuse(L"CPyramid::Expand", "%d x %d (%d bits) into %d x %d (%d bits)", src.GetWidth(),
                        src.GetHeight(), src.GetBitCount(), dst.GetWidth(), dst.GetHeight(), dst.GetBitCount());
        return;
    }
    varnoth::pyramid::ExpandFast(src, dst, m_pWork, m_nWorkSize);
}

void CPyramid::ReduceMMX(CImage&, CImage&) {}

void CPyramid::ExpandMMX(CImage&, CImage&) {}

namespace varnoth::pyramid {

bool ReducibleToLevels(int width, int height, int levels) {
    if (width < 1 || height < 1) return false;
    // Each of the levels - 1 reductions needs both sides at least 3 before it, the minimum
    // ReduceGeometryOk accepts; a count of 0 or 1 only needs positive sides.
    for (int k = 0; k + 1 < levels; ++k) {
        if (width < 3 || height < 3) return false;
        width = CPyramid::NextLevelSize(width);
        height = CPyramid::NextLevelSize(height);
    }
    return true;
}

bool RequireReducible(const Operation& operation, const CImage& image, int levels) {
    // Refuse is called only when the size cannot carry the levels.
    return ReducibleToLevels(image.GetWidth(), image.GetHeight(), levels) ||
           !Refuse(operation, "%dx%d is too small for %d pyramid levels", image.GetWidth(), image.GetHeight(), levels);
}

}  // namespace varnoth::pyramid
