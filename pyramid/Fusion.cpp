// CFusion: the batch of images, their pyramids and the blend map.
#include "pyramid/Fusion.h"

#include "frame/ImageChecksInternal.h"

namespace {

// Init refuses any level count above this, so the shift in AcceptsImage cannot overflow.
constexpr int kMaxLevels = 30;          // 1 << levels must stay a positive int

}  // namespace

CFusion::CFusion() = default;

CFusion::CFusion(int levels, int images) { Init(levels, images); }

CFusion::~CFusion() {
    ReleasePyramids();
    delete m_pMap;
}

// With two images m_pResult points at m_pPyramids itself, so it is deleted separately only when it
// is its own pyramid from the four-image branch.
void CFusion::ReleasePyramids() {
    if (m_pResult != nullptr && m_pResult != m_pPyramids) delete m_pResult;
    m_pResult = nullptr;
    delete[] m_pPyramids;
    m_pPyramids = nullptr;
    delete[] m_pOffsets;
    m_pOffsets = nullptr;
}

// A refused call leaves m_pPyramids null and both counts 0, so every later AcceptsImage and
// IsFuseReady fails. The map survives Init; MapApplies guards against its stale level count.
void CFusion::Init(int levels, int images) {
    ReleasePyramids();
    m_nAdded = 0;
    if (levels < 1 || levels > kMaxLevels || (images != 2 && images != 4)) {
        varnoth::Refuse(L"CFusion::Init", "%d levels, %d images", levels, images);
        m_nLevels = 0;
        m_nImages = 0;
        return;
    }
    m_pPyramids = new CPyramid[images];
    if (images >= 3) {
        m_pResult = new CPyramid;
        m_pOffsets = new CPoint[images];
    } else {
        // With two images the first slot's pyramid doubles as the result, so fusing writes into
        // slot 0.
        m_pResult = m_pPyramids;
    }
    m_nLevels = levels;
    m_nImages = images;
}

// The first image of a batch fixes width, height and depth; each later one must match them.
bool CFusion::AcceptsImage(const CImage& image) const {
    const varnoth::Operation operation = varnoth::Operation::Silent(L"CFusion::AddImage");
    if (m_pPyramids == nullptr) return false;
    if (!varnoth::RequireDepth(operation, "the image", image, {8, 24})) return false;
    if (m_nAdded >= 1 && !varnoth::RequireGeometry(operation, "the image", image, m_nWidth, m_nHeight, m_nBitCount))
        return false;
    // Every level must stay within the filters' range.
    const int bound = 1 << m_nLevels;
    if (image.GetWidth() > bound && image.GetHeight() > bound) return true;
    return !varnoth::Refuse(operation, "%dx%d is too small for %d levels (needs more than %d)", image.GetWidth(),
                            image.GetHeight(), m_nLevels, bound);
}

void CFusion::AddToSlot(const CImage& image, int slot) {
    CPyramid& pyramid = m_pPyramids[slot];
    // An existing pyramid is reused when SetImage takes the image; otherwise it is rebuilt for
    // m_nLevels.
    if (pyramid.GetLevelsNum() == 0 || !pyramid.SetImage(image)) pyramid.Init(image, m_nLevels);
    pyramid.MakeLaplacian(nullptr);
}

bool CFusion::AddImage(const CImage& image, CPoint placement) {
    if (!AcceptsImage(image)) return false;
    if (m_nAdded == 0) {
        m_nWidth = image.GetWidth();
        m_nHeight = image.GetHeight();
        m_nBitCount = image.GetBitCount();
        // The four-image result is twice the input width; the byte depth is bits / 8, so 24 bits
        // gives 3.
        if (m_nImages >= 3) m_pResult->Init(2 * m_nWidth, m_nHeight, m_nBitCount / 8, m_nLevels);
    }
    // Once a batch is complete, m_nAdded stays at m_nImages, so each further image replaces the
    // last slot and triggers a new fusion.
    const int slot = m_nAdded < m_nImages ? m_nAdded : m_nImages - 1;
    AddToSlot(image, slot);
    if (m_nImages >= 3) m_pOffsets[slot] = placement;
    if (++m_nAdded < m_nImages) return true;
    m_nAdded = m_nImages;
    if (m_nImages == 2) {
        FusePyramids();
    } else {
        Fuse4Pyramids();
    }
    return true;
}

bool CFusion::NegateImage(const CImage& image) {
    if (!AcceptsImage(image)) return false;
    if ((image.GetWidth() < kNegateMinimumSide || image.GetHeight() < kNegateMinimumSide) &&
        varnoth::Refuse(varnoth::Operation::Silent(L"CFusion::NegateImage"), "%dx%d is under %d a side",
                        image.GetWidth(), image.GetHeight(), kNegateMinimumSide))
        return false;
    if (m_nAdded == 0) {
        m_nWidth = image.GetWidth();
        m_nHeight = image.GetHeight();
        m_nBitCount = image.GetBitCount();
    }
    // Negation uses only the first two slots, whatever the batch size.
    AddToSlot(image, m_nAdded < 2 ? m_nAdded : 1);
    if (++m_nAdded < 2) return true;
    m_nAdded = 2;
    NegatePyramids();
    return true;
}

void CFusion::SetMap(const CImage& map) {
    if (m_nLevels == 0 || !varnoth::RequireDepth(varnoth::Operation::Silent(L"CFusion::SetMap"), "the map", map, {8}))
        return;
    delete m_pMap;
    // Nulled before the allocation, so a throwing new leaves no dangling pointer for the
    // destructor.
    m_pMap = nullptr;
    m_pMap = new CPyramid(m_nLevels, map);
    m_pMap->MakeGaussian();
}

bool CFusion::MapApplies() const {
    // A map set before an Init with another level count has levels the fusion would run past.
    return m_pMap != nullptr && m_pMap->GetLevelsNum() == m_nLevels && m_pMap->GetLevel(0).GetWidth() == m_nWidth &&
           m_pMap->GetLevel(0).GetHeight() == m_nHeight;
}

bool CFusion::IsFuseReady() const { return m_pPyramids != nullptr && m_nAdded >= m_nImages; }

CImage& CFusion::Fuse() {
    // Level 0 belongs to m_pResult. On refusal the reference is to m_empty, reset here to an empty
    // image.
    if (!IsFuseReady() || m_pResult == nullptr || m_pResult->GetLevelsNum() == 0) {
        varnoth::Refuse(L"CFusion::Fuse", "the batch is not complete (%d of %d images)", m_nAdded, m_nImages);
        m_empty = CImage();
        return m_empty;
    }
    m_pResult->ForceType(CPyramid::PyrLaplacian);
    m_pResult->ReconstructGaussian();
    return m_pResult->GetLevel(0);
}
