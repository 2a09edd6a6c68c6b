// Sequences of calls decoded from a byte string: a small pool of images of any size (-2 to 300
// a side) and depth, passed to every exported class and function with aliasing allowed, and
// long-lived objects (pyramids, a fusion batch, the stepwise four-image removal, correlation
// tables, a Huffman coder, the infrared helper) driven through their states in any order; the
// robust page, with a check that identical shots come back unchanged.
// Scalars come from the edges of their types as often as from the middle: NaN, infinities,
// INT_MIN, INT_MAX. A call may refuse its input; it must never crash, read or write outside
// its memory, or run into undefined behaviour.
#include <cfloat>
#include <climits>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "Varnoth64.h"

namespace {

// Reads the fuzz input as a stream of choices, taking bytes from the front. Once the bytes run out
// every read returns 0, so decoding never runs off the buffer and a short input ends with
// zero-valued choices.
class Bytes {
public:
    // The bytes are borrowed, not copied, so the caller must keep them alive while the reader is
    // used.
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // Becomes true once every byte is consumed; the main loop stops on it, because later reads
    // would only repeat zeros.
    bool Empty() const { return m_at >= m_size; }
    // Past the end it returns 0 without advancing, so m_at never goes beyond m_size.
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t Word() {
        uint32_t v = 0;
        // Assembles four bytes big-endian: 0x01 0x02 0x03 0x04 give 0x01020304. Bytes missing at
        // the end read as 0, so they fill the low positions with zeros.
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return v;
    }
    bool Bool() { return (Byte() & 1) != 0; }
    // Gives a value in [0, n-1] for n above 1, for example Below(10) with byte 253 gives 3. Small
    // results are a little more likely when 256 is not a multiple of n. For n of 1 or less it
    // returns 0 and consumes no byte.
    int Below(int n) { return n <= 1 ? 0 : Byte() % n; }

    // Mostly small or meaningful values, now and then the extremes of int.
    int Int() {
        static const int kSpecial[] = {0, 1, -1, 2, 3, 7, 16, 63, 64, 255, 256, 1000, 65535, 65536, 1 << 29,
                                       INT_MIN, INT_MAX, INT_MIN + 1, INT_MAX - 1, -1000000, 1000000};
        // One selector byte in four picks a listed value and one in four a full 32-bit word. The
        // other two in four give a small value from -64 to 191.
        switch (Byte() % 4) {
            case 0: return kSpecial[Byte() % std::size(kSpecial)];
            // Converting a word above INT_MAX to int is taken modulo 2^32 in C++20
            // (implementation-defined before), so 0xFFFFFFFF becomes -1 and every int can appear.
            case 1: return static_cast<int>(Word());
            // A byte of 0 to 255 minus 64 gives -64 to 191, centred near the small sizes and
            // offsets most calls use.
            default: return static_cast<int>(Byte()) - 64;
        }
    }
    float Float() {
        static const float kSpecial[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 90.0f, 1e-3f, 1e30f, -1e30f,
                                         FLT_MAX, -FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(),
                                         std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity()};
        switch (Byte() % 4) {
            case 0: return kSpecial[Byte() % std::size(kSpecial)];
            case 1: {
                // Copying the raw bits through memcpy yields any float, including NaN payloads,
                // denormals and infinities, without the aliasing rules a pointer cast would break.
                const uint32_t bits = Word();
                float v;
                std::memcpy(&v, &bits, sizeof v);
                return v;
            }
            // Gives -8.0 to 7.9375 in steps of 1/16; a byte of 144 gives 1.0 and 128 gives 0.0.
            default: return (static_cast<float>(Byte()) - 128.0f) / 16.0f;
        }
    }
    // Sides from -2 to 300, mostly small so that many calls run per input.
    int Side() {
        // With b below 200 the side is b % 40 - 2, in [-2, 37], so 200 of 256 first bytes give
        // small sides.
        const uint8_t b = Byte();
        if (b < 200) return static_cast<int>(b % 40) - 2;
        // Larger sides add a second byte to (b - 200) % 46. For example b = 250 and a next byte of
        // 100 give 100 + 4 - 2 = 102.
        return static_cast<int>(Byte()) + static_cast<int>(b - 200) % 46 - 2;
    }
    int Depth() {
        // 8 and 24 are listed twice, so each is picked 2 times in 9. The others (16, 0, 1, 32, 7)
        // come once each, which sends unusual depths to every call that builds images.
        static const int kDepths[] = {8, 24, 8, 24, 16, 0, 1, 32, 7};
        return kDepths[Byte() % std::size(kDepths)];
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Img chooses among these slots with one byte. ChannelCalls needs at least three slots so it can
// take three adjacent images.
constexpr int kPool = 8;

// All the state one input works on. LLVMFuzzerTestOneInput builds it afresh for every input, so
// inputs cannot affect each other. Within an input the objects persist across up to 40 calls, so
// each call may meet any state that earlier calls left.
struct World {
    CImage images[kPool];
    CPyramid pyramids[3];
    CFusion fusion;
    CHologramsRemove remover;
    CCorresTable tables[2];
    CHuffman huffman;
    CCheatIR infrared;
};

// Returns a reference to a pool slot. Several picks in one call can name the same slot, which
// makes arguments alias. C++ leaves the evaluation order of function arguments unspecified, so
// which byte feeds which argument depends on the compiler.
CImage& Img(World& w, Bytes& in) { return w.images[in.Below(kPool)]; }

// A size the machine can hold while fuzzing, or one the library must refuse. Sizes between
// are valid requests for gigabytes, which the library rightly tries to honour.
bool SmallOrUnaddressable(int width, int height) {
    // The 64-bit product cannot overflow: 65536 x 65536 exceeds INT_MAX but fits in int64_t.
    const int64_t pixels = int64_t{width} * height;
    // 1 << 18 is 262144 pixels, for example 512 x 512. Thus 1000 x 1000 gives false and is
    // skipped, while 70000 x 70000 (4.9e9 pixels) gives true, a size that must be refused.
    return width <= 0 || height <= 0 || pixels <= (1 << 18) || pixels > INT32_MAX;
}

void FillImage(CImage& img, Bytes& in) {
    // An empty image returns before the mode and seed bytes are read, so those bytes go to the
    // next choice instead.
    if (img.IsEmpty()) return;
    const uint8_t mode = in.Byte() % 4;
    const uint8_t a = in.Byte(), b = in.Byte();
    // The seed comes only from a and b, so the same input bytes always produce the same pixels.
    uint32_t state = a * 2654435761u + b;
    // Treats GetSize() as the count of bytes behind GetBits() and writes each one.
    for (size_t i = 0; i < img.GetSize(); ++i) {
        // The generator advances for every byte, even in the modes that do not use it.
        state = state * 1664525u + 1013904223u;
        switch (mode) {
            case 0: img.GetBits()[i] = a; break;                                  // flat
            case 1: img.GetBits()[i] = static_cast<unsigned char>(state >> 24); break;  // noise
            // The top four bits of state run 0 to 15; values 0, 1 and 2 set the byte to 255, so
            // about 3 bytes in 16 are saturated.
            case 2: img.GetBits()[i] = (state >> 28) < 3 ? 255 : a; break;       // glare spots
            // The ramp is truncated to a byte, and a | 1 keeps the multiplier odd and nonzero.
            // With a = 4 and b = 10 it gives 10, 15, 20 and so on.
            default: img.GetBits()[i] = static_cast<unsigned char>(i * (a | 1) + b); break;
        }
    }
}

void ImageCalls(World& w, Bytes& in) {
    // Ten numbered cases and a default, each chosen by one value of Below(11).
    switch (in.Below(11)) {
        case 0: {
            CImage& img = Img(w, in);
            const int width = in.Side(), height = in.Side(), bits = in.Depth();
            // Sides may be -2, zero or negative. Assigning a temporary runs CImage's move
            // assignment, or its copy assignment if there is no move.
            img = CImage(width, height, bits);
            FillImage(img, in);
            break;
        }
        case 1: {
            // Each side comes from Side() or from the full range of Int(), so extreme and negative
            // sizes reach Reallocate.
            const int width = in.Bool() ? in.Side() : in.Int(), height = in.Bool() ? in.Side() : in.Int();
            // The pool slot and the depth are read only when the size passes, so a rejected size
            // consumes fewer bytes.
            if (SmallOrUnaddressable(width, height)) Img(w, in).Reallocate(width, height, in.Depth());
            break;
        }
        case 2: FillImage(Img(w, in), in); break;
        // Five arbitrary ints, so endpoints far outside the image and INT_MIN or INT_MAX
        // coordinates reach Line.
        case 3: Img(w, in).Line(in.Int(), in.Int(), in.Int(), in.Int(), in.Int()); break;
        case 4: Img(w, in).SetPaletteColor(in.Int(), in.Word()); break;
        case 5: Img(w, in).Rotate(in.Float(), in.Byte(), in.Float()); break;
        case 6: Img(w, in).Rotate90ClockWise(in.Int()); break;
        case 7: {
            // When both picks give the same slot this is a self-assignment.
            CImage& a = Img(w, in);
            a = Img(w, in);
            break;
        }
        case 8: {
            // When a and b are one slot the image is moved into itself. Otherwise b stays in the
            // pool in its moved-from state for later calls to use.
            CImage& a = Img(w, in);
            CImage& b = Img(w, in);
            a = std::move(b);
            break;
        }
        // The colour is discarded; the call is there to meet every int index, negatives included.
        case 9: (void)Img(w, in).GetPaletteColor(in.Int()); break;
        default: Img(w, in).Set(in.Byte()); break;
    }
}

void FrameCalls(World& w, Bytes& in) {
    switch (in.Below(5)) {
        // The three images may be one object, so the output can alias either input.
        case 0: ImageAdd(Img(w, in), Img(w, in), Img(w, in), in.Bool()); break;
        case 1: ImageSubtract(Img(w, in), Img(w, in), Img(w, in)); break;
        case 2: ImageStretch(Img(w, in), in.Int(), in.Int()); break;
        case 3: {
            const CImage& src = Img(w, in);
            CImage& dst = Img(w, in);
            const CPoint pos(in.Int(), in.Int());
            // The mask is optional and may be the same image as src or dst.
            const CImage* mask = in.Bool() ? &Img(w, in) : nullptr;
            InsertImage(src, dst, pos, mask);
            break;
        }
        // Takes no input and runs between any other calls.
        default: (void)IsMMXSuported(); break;
    }
}

void PyramidCalls(World& w, Bytes& in) {
    // One of three pyramids is worked on; the others, or this one itself, serve as sources, masks
    // or the Laplacian argument.
    CPyramid& p = w.pyramids[in.Below(3)];
    switch (in.Below(12)) {
        // The last argument, Below(12) - 1, runs from -1 to 10.
        case 0: p.Init(in.Side(), in.Side(), in.Below(4), in.Below(12) - 1); break;
        case 1: p.Init(Img(w, in), in.Below(12) - 1); break;
        case 2: p.SetImage(Img(w, in)); break;
        case 3: p.MakeGaussian(); break;
        case 4: {
            const int which = in.Below(4);
            // A value of 3 passes nullptr; 0 to 2 pass any pyramid, p itself included.
            p.MakeLaplacian(which == 3 ? nullptr : &w.pyramids[which]);
            break;
        }
        case 5: p.ReconstructGaussian(); break;
        case 6: {
            const CPyramid& src = w.pyramids[in.Below(3)];
            const int x = in.Int(), y = in.Int();
            const CPyramid* mask = in.Bool() ? &w.pyramids[in.Below(3)] : nullptr;
            p.InsertPyramid(src, x, y, mask);
            break;
        }
        // Casts 0, 1 or 2 to PyrType, setting a type whatever the pyramid's levels hold.
        case 7: p.ForceType(static_cast<CPyramid::PyrType>(in.Below(3))); break;
        // May assign a pyramid to itself.
        case 8: p = w.pyramids[in.Below(3)]; break;
        case 9: p.Reduce(Img(w, in), Img(w, in)); break;
        case 10: p.Expand(Img(w, in), Img(w, in)); break;
        default: {
            const int level = in.Int();
            // The level index is kept in range, so the test here is the pyramid's later use of
            // arbitrary pixels, not GetLevel's bounds.
            if (level >= 0 && level < p.GetLevelsNum()) FillImage(p.GetLevel(level), in);
            break;
        }
    }
}

void FusionCalls(World& w, Bytes& in) {
    switch (in.Below(6)) {
        // The first argument is 0 to 31 or any int; the second is 2 or 4, or any int.
        case 0: w.fusion.Init(in.Bool() ? in.Below(32) : in.Int(), in.Bool() ? 2 + 2 * in.Below(2) : in.Int()); break;
        case 1: w.fusion.AddImage(Img(w, in), CPoint(in.Int(), in.Int())); break;
        case 2: w.fusion.NegateImage(Img(w, in)); break;
        case 3: w.fusion.SetMap(Img(w, in)); break;
        case 4: (void)w.fusion.IsFuseReady(); break;
        default: {
            // Fuse returns a reference. Reading the first byte of the last pixel lets
            // AddressSanitizer check that the result's memory covers its stated size.
            CImage& result = w.fusion.Fuse();
            if (!result.IsEmpty()) (void)result.GetPtrXY(result.GetWidth() - 1, result.GetHeight() - 1)[0];
            break;
        }
    }
}

void TwoImageCalls(World& w, Bytes& in) {
    CHologramsRemove& r = w.remover;
    // Both start at 0 on each call and live only for that call, so the calls in cases 16 and 18
    // see 0 in them.
    int n1 = 0, n2 = 0;
    // Thirty-three numbered cases, plus a default that writes the remover's public fields.
    switch (in.Below(34)) {
        case 0: r.Barrel(Img(w, in), in.Int(), in.Int(), in.Float(), in.Float(), in.Float(), in.Float()); break;
        case 1: r.ScaleDownMaxImg(Img(w, in), Img(w, in), in.Int()); break;
        case 2: r.ScaleDownMaxImg_X2_24(Img(w, in), Img(w, in)); break;
        case 3: r.ScaleDownMaxImg_X3_8(Img(w, in), Img(w, in)); break;
        case 4: r.ScaleDownMaxImg_X3_24(Img(w, in), Img(w, in)); break;
        case 5: {
            // Length 1 to 64, so v.data() always points at at least one element.
            std::vector<int> v(static_cast<size_t>(in.Below(64)) + 1);
            for (int& x : v) x = in.Int();
            const int size = static_cast<int>(v.size());
            // first lies in [0, size - 1]; last is either in range or the final index.
            int first = in.Below(size), last = in.Bool() ? in.Below(size) : size - 1;
            int step = in.Int();
            if (in.Bool()) {  // a last index far beyond the array, with a step no index can take there
                first = std::max(first, 1);
                last = INT_MAX;
                // first is at least 1, so Below(first) can be nonzero and first + step passes
                // INT_MAX. With first 3 and a byte of 1, step is INT_MAX - 1 and 3 + step exceeds
                // INT_MAX by 1.
                step = INT_MAX - in.Below(first);
            }
            (void)r.CalcVectSlope(v.data(), first, last, step);
            break;
        }
        case 6: {
            const int n = in.Below(200);
            // Holds 3n ints for n triples plus one more, so n of 0 still leaves a valid buffer.
            std::vector<int> v(3 * static_cast<size_t>(n) + 1);
            // About half the values are pixel-like bytes from 0 to 255; the rest are any int.
            for (int& x : v) x = in.Bool() ? in.Byte() : in.Int();
            r.CalcAvRGBVect(v.data(), n, in.Int());
            break;
        }
        case 7: r.CalcAvImg_8(Img(w, in), Img(w, in), in.Int()); break;
        case 8: r.CalcAvImg_24(Img(w, in), Img(w, in), in.Int()); break;
        case 9: r.CalcAvImg_24_By_XY(Img(w, in), Img(w, in), in.Int(), in.Int(), in.Int()); break;
        case 10: r.FixAvMap_24(Img(w, in), Img(w, in), Img(w, in), in.Int(), in.Int()); break;
        case 11: r.CalcImg_HV_Av_24(Img(w, in), in.Int(), in.Int(), in.Int()); break;
        case 12: {
            // mean is a named variable because a temporary cannot bind to a non-const reference,
            // in case SubImg_24 takes it that way.
            int mean = in.Int();
            r.SubImg_24(Img(w, in), Img(w, in), Img(w, in), in.Int(), in.Bool(), mean, in.Float(), in.Int(), in.Int());
            break;
        }
        case 13: r.SubImg_24_Alg3(Img(w, in), Img(w, in), Img(w, in), in.Int(), in.Bool(), in.Float(), in.Int(), in.Int()); break;
        case 14:
            // Seven image picks, repeats allowed, and n1 and n2 passed as named ints.
            r.FindHologramsPixels_24_New_Alg2(Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in),
                                              Img(w, in), in.Int(), in.Int(), in.Int(), n1, n2);
            break;
        case 15:
            r.Find_HologramPixels_24_New_Alg3(Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in),
                                              in.Int(), in.Int(), in.Int(), n1, n2);
            break;
        case 16: r.Add_Saturated_Pixels(Img(w, in), Img(w, in), Img(w, in), Img(w, in), n1, n2, in.Int()); break;
        case 17: r.ClearHologramsDirth(Img(w, in), in.Int(), in.Int()); break;
        case 18: r.ClearHologramsDirth_24(Img(w, in), in.Int(), in.Int(), n1); break;
        case 19: r.ExpandHologramsBolbs(Img(w, in), in.Int(), in.Int()); break;
        case 20: r.ExpandHologramsBolbsN(Img(w, in), in.Int(), in.Int()); break;
        case 21:
            r.CollectHologramsPixels_New(Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in),
                                         Img(w, in), in.Int());
            break;
        case 22:
            r.FixSmlImages_24_New(Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in),
                                  in.Int());
            break;
        case 23: r.FixRealImages_24_New(Img(w, in), Img(w, in), in.Int(), in.Int()); break;
        case 24: {
            // Selects one of three separation methods, all with the same arguments.
            const int method = in.Below(3);
            CImage& a = Img(w, in);
            CImage& b = Img(w, in);
            CImage& unused = Img(w, in);
            const int top = in.Int(), bottom = in.Int();
            if (method == 0) r.HologramsSeperation(a, b, unused, top, bottom);
            if (method == 1) r.HologramsSeperation2(a, b, unused, top, bottom);
            if (method == 2) r.HologramsSeperation3(a, b, unused, top, bottom);
            break;
        }
        case 25: r.SubImg_8(Img(w, in), Img(w, in), Img(w, in), in.Int()); break;
        case 26:
            r.FindHologramsPixels_8(Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in), in.Int(),
                                    in.Int(), in.Int(), n1, n2);
            break;
        case 27:
            r.FindHologramsPixels_24(Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in), in.Int(),
                                     in.Int(), in.Int(), n1, n2);
            break;
        case 28: r.GradImg_24(Img(w, in), Img(w, in), Img(w, in), in.Int()); break;
        case 29: r.MapHologramsEdges_24(Img(w, in), Img(w, in), Img(w, in), Img(w, in), in.Int(), in.Int()); break;
        case 30: r.ClearMapByMap(Img(w, in), Img(w, in), in.Int()); break;
        case 31: {
            const bool grey = in.Bool();
            CImage& a = Img(w, in);
            CImage& b = Img(w, in);
            CImage& mask = Img(w, in);
            if (grey) r.CollectHologramsBlobs_8(a, b, mask, in.Int());
            else r.CollectHologramsBlobs_24(a, b, mask, in.Int());
            break;
        }
        case 32: {
            const bool grey = in.Bool();
            CImage& a = Img(w, in);
            CImage& b = Img(w, in);
            CImage& ref = Img(w, in);
            CImage& unused = Img(w, in);
            if (grey) r.MergeImages_8(a, b, ref, unused, in.Int());
            else r.MergeImages_24(a, b, ref, unused, in.Int());
            break;
        }
        default:
            // Writes the public fields directly, so every later remover call may run with
            // arbitrary ints in them.
            r.m_avDifVal = in.Int();
            r.m_avDelta = in.Int();
            r.m_avDif = in.Int();
            break;
    }
}

void FourImageCalls(World& w, Bytes& in) {
    CHologramsRemove& r = w.remover;
    // All five picks may name the same image, so result can be an input that is also passed as
    // const.
    const CImage& top = Img(w, in);
    const CImage& bottom = Img(w, in);
    const CImage& left = Img(w, in);
    const CImage& right = Img(w, in);
    CImage& result = Img(w, in);
    switch (in.Below(6)) {
        case 0: r.HologramsRemove4Img(top, bottom, left, right, result); break;
        case 1: r.HologramsRemove4Img2(top, bottom, left, right, result); break;
        case 2: r.HologramsRemove4Img3(top, bottom, left, right, result); break;
        case 3: r.HologramsRemove4Img4(top, bottom, left, right, result); break;
        case 4: r.HologramsRemove4ImgStepsAtOnce(top, bottom, left, right, result); break;
        default: {
            // The step is 0 to 4, or a 32-bit word truncated to 16 bits, giving 0 to 65535.
            const uint16_t step = static_cast<uint16_t>(in.Bool() ? in.Below(5) : in.Word());
            // Handed over, the step works in the image's pixels; it may be the result itself.
            if (in.Bool())
                r.HologramsRemove4ImgInSteps(std::move(Img(w, in)), step, result);
            else
                r.HologramsRemove4ImgInSteps(top, step, result);
            break;
        }
    }
}

void GeometryCalls(World& w, Bytes& in) {
    float m[6];
    // All six coefficients are arbitrary floats, NaN and infinities included.
    for (float& v : m) v = in.Float();
    if (in.Bool()) {  // near a real map: a turn, scale and shift
        // A Float of 1.0 gives an angle of 0.125 radians and a scale of 1.015625. Only m[0], m[1],
        // m[3] and m[4] are replaced, so m[2] and m[5] keep their arbitrary shifts.
        const float angle = in.Float() / 8.0f, scale = 1.0f + in.Float() / 64.0f;
        m[0] = scale * std::cos(angle);
        m[1] = -scale * std::sin(angle);
        m[3] = scale * std::sin(angle);
        m[4] = scale * std::cos(angle);
    }
    switch (in.Below(5)) {
        case 0: {
            SPoint shift(in.Float(), in.Float());
            CPoint corners[4];
            const CImage& src = Img(w, in);
            CImage& dst = Img(w, in);
            // Three Bool reads decide the flag and whether the shift and corner outputs are passed
            // or null.
            WarpAffine(m, src, dst, in.Bool(), in.Bool() ? &shift : nullptr, in.Bool() ? corners : nullptr);
            break;
        }
        case 1: WarpRadial(m, Img(w, in), Img(w, in)); break;
        case 2: WarpRadialAndScale(m, Img(w, in), Img(w, in)); break;
        case 3: {
            const CImage& src = Img(w, in);
            CImage& dst = Img(w, in);
            const float angle = in.Float(), second = in.Float();
            const SPoint range(in.Float(), in.Float());
            // The coefficients are passed or nullptr, so both paths of DualCMOSFixAlongCurve run.
            DualCMOSFixAlongCurve(src, dst, angle, second, in.Bool() ? m : nullptr, range);
            break;
        }
        default: HillsVallysThreshold(Img(w, in), in.Int()); break;
    }
}

void CodingCalls(World& w, Bytes& in) {
    // One of two tables is chosen; SumTables may receive the same table in all three places.
    CCorresTable& table = w.tables[in.Below(2)];
    switch (in.Below(7)) {
        case 0: {
            // Radii up to 300, or beyond the refused 2^29: those between are valid requests for
            // tables of gigabytes.
            int radius = in.Bool() ? in.Below(20) - 1 : in.Int();
            // A radius of 1000 becomes 1000 % 301 = 97. Negative radii and those above 2^29 pass
            // unchanged.
            if (radius > 300 && radius <= (1 << 29)) radius %= 301;
            table.Init(radius, in.Int());
            break;
        }
        case 1: table.BuildTable(Img(w, in), Img(w, in), CPoint(in.Int(), in.Int()), CPoint(in.Int(), in.Int())); break;
        case 2: {
            CPoint pa(in.Int(), in.Int()), pb(in.Int(), in.Int());
            (void)CCorresTable::CorrelationCalc(Img(w, in), Img(w, in), pa, pb, in.Bool() ? in.Below(40) - 2 : in.Int());
            break;
        }
        case 3: table.SumTables(w.tables[in.Below(2)], w.tables[in.Below(2)]); break;
        // Any int, negatives and INT_MIN included, is passed as the table index.
        case 4: (void)table.GetTable(in.Int()); break;
        case 5: {
            std::vector<int> histogram(static_cast<size_t>(in.Below(300)) + 1);
            for (int& f : histogram) f = in.Bool() ? in.Byte() : in.Int();
            // The count is the full length or anything from 0 up to it, so it never exceeds the
            // histogram's size.
            const int count = in.Bool() ? static_cast<int>(histogram.size()) : in.Below(static_cast<int>(histogram.size()) + 1);
            w.huffman.CodeBuild(histogram.data(), count);
            const SHuffmanCode* codes = w.huffman.GetCodes();
            // Reading the last code lets AddressSanitizer check that GetCodes holds GetSymbolCount
            // entries.
            if (codes != nullptr && w.huffman.GetSymbolCount() > 0) (void)codes[w.huffman.GetSymbolCount() - 1];
            break;
        }
        default: {
            std::vector<int> symbols(static_cast<size_t>(in.Below(32)) + 1);
            // Symbols are arbitrary ints, so values outside any built code reach CodeSymbols, as
            // does a coder with no code built yet.
            for (int& s : symbols) s = in.Int();
            // The output buffer holds 1 to 32 entries, which may be fewer than the encoding needs.
            std::vector<unsigned short> output(static_cast<size_t>(in.Below(32)) + 1);
            w.huffman.CodeSymbols(symbols.data(), static_cast<unsigned>(symbols.size()), output.data(),
                                  static_cast<unsigned>(output.size()));
            break;
        }
    }
}

// Identical 24-bit shots of at least 16 x 16 hold no glare to remove: the robust page must come
// back as the shots are, within 2 levels a channel (its blends round), whichever shot is also
// the result, clipped pixels included.
void RobustIdentity(Bytes& in) {
    // Each side is 16 to 115 pixels at 24 bits.
    CImage shot(16 + in.Below(100), 16 + in.Below(100), 24);
    FillImage(shot, in);
    CImage shots[4] = {shot, shot, shot, shot};
    CImage separate;
    const bool four = in.Bool();
    // The result is a separate empty image or one of the shots; with two shots only index 0 or 1
    // can be picked.
    CImage& result = in.Bool() ? shots[in.Below(four ? 4 : 2)] : separate;
    const bool composed = four ? ComposeGlareFreeFour(shots[0], shots[1], shots[2], shots[3], result)
                               : ComposeGlareFreeTwo(shots[0], shots[1], result);
    // __builtin_trap stops the process, so libFuzzer records a crash when composition fails or
    // changes size or depth.
    if (!composed || result.GetWidth() != shot.GetWidth() || result.GetHeight() != shot.GetHeight() ||
        result.GetBitCount() != 24)
        __builtin_trap();
    // Every pixel's three channels are compared; the unsigned chars promote to int before
    // subtracting, so 200 against 202 passes and 200 against 203 traps.
    for (int y = 0; y < shot.GetHeight(); ++y)
        for (int x = 0; x < shot.GetWidth(); ++x) {
            const unsigned char* was = shot.GetPtrXY(x, y);
            const unsigned char* got = result.GetPtrXY(x, y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(was[c] - got[c]) > 2) __builtin_trap();
        }
}

// The robust page from shots of the pool (any size and depth, the result any image, a shot
// included), under any thread limit, huge ones too.
void RobustCalls(World& w, Bytes& in) {
    // One call in four sets any int as the limit, zero, negatives and INT_MAX included; otherwise
    // the limit is 1 to 3.
    imagelib::SetThreadLimit(in.Below(4) == 0 ? in.Int() : 1 + in.Below(3));
    switch (in.Below(3)) {
        case 0: (void)ComposeGlareFreeFour(Img(w, in), Img(w, in), Img(w, in), Img(w, in), Img(w, in)); break;
        case 1: (void)ComposeGlareFreeTwo(Img(w, in), Img(w, in), Img(w, in)); break;
        default: RobustIdentity(in); break;
    }
    // Resets the limit to 1 or 2, so an extreme limit set above does not reach later calls.
    imagelib::SetThreadLimit(1 + in.Below(2));
}

void ChannelCalls(World& w, Bytes& in) {
    // Below(kPool - 2) gives 0 to 5, so planes[0] to planes[2] stay inside the pool; start 5 uses
    // slots 5, 6 and 7.
    CImage* planes = &w.images[in.Below(kPool - 2)];  // three adjacent images of the pool
    switch (in.Below(4)) {
        case 0: w.infrared.CheatCreate(planes); break;
        case 1: w.infrared.MatchChannels(planes); break;
        case 2: {
            std::vector<SSegmentGrades> grades;
            w.infrared.MatchChannels(planes, &grades);
            break;
        }
        default: {
            // Copy construction and copy assignment run on the helper in whatever state earlier
            // calls left; GetCheat is then read from the assigned object.
            CCheatIR copy(w.infrared);
            w.infrared = copy;
            (void)w.infrared.GetCheat().GetWidth();
            break;
        }
    }
}

}  // namespace

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The handler drops every message, so refusals produce no output.
    SetTraceHandler([](const wchar_t*) {});  // traced refusals are expected; keep the log clean
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    // Starts each input with a limit of 1 or 2 threads.
    imagelib::SetThreadLimit(1 + in.Below(2));
    World world;
    // At most 40 calls per input; it ends sooner once the bytes are used up.
    for (int call = 0; call < 40 && !in.Empty(); ++call) {
        try {
            // ImageCalls takes 2 values in 10, so the pool is rebuilt often. Value 9 is split
            // between coding and channel calls by one more Bool.
            switch (in.Below(10)) {
                case 0: case 1: ImageCalls(world, in); break;
                case 2: FrameCalls(world, in); break;
                case 3: PyramidCalls(world, in); break;
                case 4: FusionCalls(world, in); break;
                case 5: TwoImageCalls(world, in); break;
                case 6: FourImageCalls(world, in); break;
                case 7: GeometryCalls(world, in); break;
                case 8: RobustCalls(world, in); break;
                default: in.Bool() ? CodingCalls(world, in) : ChannelCalls(world, in); break;
            }
        } catch (const CCorresTableInitErrT&) {
        } catch (const CCheatIRCreateErrT&) {
        } catch (const CSafeArrayErrorT&) {
        }  // documented exceptions only: any other, std::bad_alloc included, is a finding
    }
    return 0;
}
