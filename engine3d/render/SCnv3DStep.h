#pragma once
// The integer stepper of the canvas kernels (see SCnv3DProc.h), shared by the
// kernels and the canvas's small-triangle path.

#include <array>
#include <cstdint>

namespace cnv3d {

// ceil(2^38 / N) for N below 64: (D * M) >> 38 is D div N for every 32-bit D
// (2^38 > 2^32 * N bounds the rounding of M), a multiply in place of a divide.
inline constexpr int kReciprocalShift = 38;
inline constexpr std::array<std::uint64_t, 64> kReciprocals = [] {
    std::array<std::uint64_t, 64> m{};
    for (std::uint64_t n = 1; n < 64; ++n)
        m[n] = ((std::uint64_t(1) << kReciprocalShift) + n - 1) / n;
    return m;
}();

// D div N and D mod N, N >= 1.
inline void DivideSteps(std::uint32_t D, std::uint32_t N, std::uint32_t& Q, std::uint32_t& R)
{
    if (N < 64) {
        Q = std::uint32_t((static_cast<unsigned __int128>(D) * kReciprocals[N]) >> kReciprocalShift);
        R = D - Q * N;
    } else {
        Q = D / N;
        R = D % N;
    }
}

// Carries of an error walk after K steps: E starts at E0 in (0, N], each step
// takes R (0 <= R <= N) and a step that leaves E <= 0 adds N back.
inline std::int64_t Carries(std::int64_t K, std::int64_t R, std::int64_t E0, std::int64_t N)
{
    return (K * R - E0 + N) / N;
}

// Where a walk from V1 to V2 in two steps (E0 = 1) stands after its first:
// half the distance, rounded away from V1. Without a branch.
[[gnu::always_inline]] inline std::int32_t Halfway(std::int32_t V1, std::int32_t V2)
{
    const std::int64_t d = std::int64_t(V2) - V1;
    return std::int32_t(std::uint32_t(V1) + std::uint32_t((d + (d > 0)) >> 1));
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
            DivideSteps(d, std::uint32_t(Steps), q, r);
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
