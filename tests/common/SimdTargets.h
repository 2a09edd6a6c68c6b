#pragma once

#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

namespace testing_images {

// Runs `body` once for every SIMD target this machine supports and the library was built
// for, with dynamic dispatch forced to that target (the body's SCOPED_TRACE names it), so the
// fast kernels are compared with their plain definitions on each instruction set, not only
// on the one the dispatcher would pick. Normal dispatch is restored afterwards, also when a
// fatal assertion leaves the body early.
inline void ForEachSimdTarget(const std::function<void(int64_t target)>& body) {
    struct RestoreDispatch {
        ~RestoreDispatch() {
            hwy::SetSupportedTargetsForTest(0);
            hwy::GetChosenTarget().Update(hwy::SupportedTargets());
        }
    } restore;
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
        SCOPED_TRACE(hwy::TargetName(target));
        body(target);
    }
}

}  // namespace testing_images
