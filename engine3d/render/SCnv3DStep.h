#pragma once
// The integer stepper of the canvas kernels (see SCnv3DProc.h), shared by the
// kernels and the canvas's small-triangle path.

#include <cstdint>

namespace cnv3d {

// Carries of an error walk after K steps: E starts at E0 in (0, N], each step
// takes R (0 <= R <= N) and a step that leaves E <= 0 adds N back.
inline std::int64_t Carries(std::int64_t K, std::int64_t R, std::int64_t E0, std::int64_t N)
{
    return (K * R - E0 + N) / N;
}

// The integer stepper. V and the step wrap as 32-bit unsigned values, so a walk
// across the whole int32 range stays defined; E lies in (-N, N].
struct TStepper {
    std::uint32_t V = 0;
    std::uint32_t Step = 0;  // S*Q
    std::uint32_t Unit = 0;  // S
    std::int32_t R = 0;
    std::int32_t N = 0;
    std::int32_t E = 0;

    // N >= 1. The divisions of one- and two-step walks, the common case of
    // small triangles, are shifts.
    void Start(std::int32_t V1, std::int32_t V2, std::int32_t Steps, std::int32_t E0)
    {
        const bool down = V2 < V1;
        const std::uint32_t d = down ? std::uint32_t(V1) - std::uint32_t(V2) : std::uint32_t(V2) - std::uint32_t(V1);
        std::uint32_t q, r;
        if (Steps == 1) {
            q = d;
            r = 0;
        } else if (Steps == 2) {
            q = d >> 1;
            r = d & 1;
        } else {
            q = d / std::uint32_t(Steps);
            r = d % std::uint32_t(Steps);
        }
        V = std::uint32_t(V1);
        Step = down ? 0u - q : q;
        Unit = down ? 0xFFFFFFFFu : 1u;
        R = std::int32_t(r);
        N = Steps;
        E = E0;
    }
    // K >= 0 steps at once: the walk's value and error after them.
    void Skip(std::int64_t K)
    {
        if (K <= 0)
            return;
        const std::int64_t carries = Carries(K, R, E, N);
        V += std::uint32_t(K) * Step + std::uint32_t(carries) * Unit;
        E = std::int32_t(E - K * R + carries * N);
    }
    void Next()
    {
        V += Step;
        E -= R;
        if (E <= 0) {
            V += Unit;
            E += N;
        }
    }
    std::int32_t Value() const { return std::int32_t(V); }
};

}  // namespace cnv3d
