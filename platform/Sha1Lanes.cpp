// SHA-1 of several messages at once.  With the processor's SHA instructions,
// one message's rounds wait on each other (each takes the result of the one
// before), so a core works several messages side by side: four at once give
// about two and a half times the bytes per second of one.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/Platform.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TWINSWEEP_SHA_LANES 1
#include <immintrin.h>
#endif

namespace platform {

namespace {

#ifdef TWINSWEEP_SHA_LANES

constexpr std::uint32_t kInitial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// Every step below is written once for all N messages; unrolled, so that
// the messages' instructions interleave.
#define TWINSWEEP_EACH_LANE _Pragma("GCC unroll 8") for (int l = 0; l < N; ++l)

// The 80 rounds of `blocks` 64-byte blocks of N messages, block b of
// message l at data[l] + 64 * b.  A state holds a, b, c, d, e as FIPS 180 names them.
template <int N>
__attribute__((target("sha,sse4.1"))) void Rounds(std::uint32_t (*state)[5], const unsigned char* const* data,
                                                  std::size_t blocks) {
    // The words of a block are big-endian: each 16 bytes reversed, as the instructions take them.
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd[N], e0[N];
    TWINSWEEP_EACH_LANE {
        abcd[l] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state[l])), 0x1B);
        e0[l] = _mm_set_epi32(static_cast<int>(state[l][4]), 0, 0, 0);
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        __m128i w0[N], w1[N], w2[N], w3[N], before[N], savedAbcd[N], savedE[N], e[N];
        TWINSWEEP_EACH_LANE {
            const auto* p = reinterpret_cast<const __m128i*>(data[l] + 64 * b);
            savedAbcd[l] = abcd[l];
            savedE[l] = e0[l];
            w0[l] = _mm_shuffle_epi8(_mm_loadu_si128(p), order);
            w1[l] = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), order);
            w2[l] = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), order);
            w3[l] = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), order);
            before[l] = abcd[l];
            abcd[l] = _mm_sha1rnds4_epu32(abcd[l], _mm_add_epi32(e0[l], w0[l]), 0);
        }
        // Four rounds on words w, with the function and constant of rounds 20 * f on.
#define TWINSWEEP_FOUR_ROUNDS(w, f)                            \
    TWINSWEEP_EACH_LANE {                                      \
        e[l] = _mm_sha1nexte_epu32(before[l], w[l]);           \
        before[l] = abcd[l];                                   \
        abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e[l], f);       \
    }
        // The next four words of the schedule, in place of the oldest four (w).
#define TWINSWEEP_NEXT_WORDS(w, x, y, z) \
    TWINSWEEP_EACH_LANE { w[l] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[l], x[l]), y[l]), z[l]); }
        TWINSWEEP_FOUR_ROUNDS(w1, 0)
        TWINSWEEP_FOUR_ROUNDS(w2, 0)
        TWINSWEEP_FOUR_ROUNDS(w3, 0)
        TWINSWEEP_NEXT_WORDS(w0, w1, w2, w3)
        TWINSWEEP_FOUR_ROUNDS(w0, 0)
        TWINSWEEP_NEXT_WORDS(w1, w2, w3, w0)
        TWINSWEEP_FOUR_ROUNDS(w1, 1)
        TWINSWEEP_NEXT_WORDS(w2, w3, w0, w1)
        TWINSWEEP_FOUR_ROUNDS(w2, 1)
        TWINSWEEP_NEXT_WORDS(w3, w0, w1, w2)
        TWINSWEEP_FOUR_ROUNDS(w3, 1)
        TWINSWEEP_NEXT_WORDS(w0, w1, w2, w3)
        TWINSWEEP_FOUR_ROUNDS(w0, 1)
        TWINSWEEP_NEXT_WORDS(w1, w2, w3, w0)
        TWINSWEEP_FOUR_ROUNDS(w1, 1)
        TWINSWEEP_NEXT_WORDS(w2, w3, w0, w1)
        TWINSWEEP_FOUR_ROUNDS(w2, 2)
        TWINSWEEP_NEXT_WORDS(w3, w0, w1, w2)
        TWINSWEEP_FOUR_ROUNDS(w3, 2)
        TWINSWEEP_NEXT_WORDS(w0, w1, w2, w3)
        TWINSWEEP_FOUR_ROUNDS(w0, 2)
        TWINSWEEP_NEXT_WORDS(w1, w2, w3, w0)
        TWINSWEEP_FOUR_ROUNDS(w1, 2)
        TWINSWEEP_NEXT_WORDS(w2, w3, w0, w1)
        TWINSWEEP_FOUR_ROUNDS(w2, 2)
        TWINSWEEP_NEXT_WORDS(w3, w0, w1, w2)
        TWINSWEEP_FOUR_ROUNDS(w3, 3)
        TWINSWEEP_NEXT_WORDS(w0, w1, w2, w3)
        TWINSWEEP_FOUR_ROUNDS(w0, 3)
        TWINSWEEP_NEXT_WORDS(w1, w2, w3, w0)
        TWINSWEEP_FOUR_ROUNDS(w1, 3)
        TWINSWEEP_NEXT_WORDS(w2, w3, w0, w1)
        TWINSWEEP_FOUR_ROUNDS(w2, 3)
        TWINSWEEP_NEXT_WORDS(w3, w0, w1, w2)
        TWINSWEEP_FOUR_ROUNDS(w3, 3)
#undef TWINSWEEP_FOUR_ROUNDS
#undef TWINSWEEP_NEXT_WORDS
        TWINSWEEP_EACH_LANE {
            e0[l] = _mm_sha1nexte_epu32(before[l], savedE[l]);
            abcd[l] = _mm_add_epi32(abcd[l], savedAbcd[l]);
        }
    }
    TWINSWEEP_EACH_LANE {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(state[l]), _mm_shuffle_epi32(abcd[l], 0x1B));
        state[l][4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0[l], 3));
    }
}

#undef TWINSWEEP_EACH_LANE

bool HasShaInstructions() {
    static const bool has = __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
    return has;
}

constexpr int kLanes = 4;

// One message on its way through a lane: its whole blocks from where they
// are, then its last one or two from `last` (what is left of it, the bit
// that ends it, and its length in bits at the end).
struct Lane {
    std::size_t message = 0;
    std::uint32_t state[5];
    const unsigned char* at = nullptr;
    std::size_t blocks = 0;  // still to work from at
    bool inLast = false;
    alignas(16) unsigned char last[128];
    std::size_t lastBlocks = 0;
};

void Begin(Lane& lane, std::size_t message, const unsigned char* data, std::size_t length) {
    lane.message = message;
    std::memcpy(lane.state, kInitial, sizeof kInitial);
    lane.at = data;
    lane.blocks = length / 64;
    lane.inLast = false;
    const std::size_t rest = length % 64;
    lane.lastBlocks = rest < 56 ? 1 : 2;
    std::memset(lane.last, 0, sizeof lane.last);
    if (rest > 0) std::memcpy(lane.last, data + 64 * lane.blocks, rest);
    lane.last[rest] = 0x80;
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
    for (int k = 0; k < 8; ++k) lane.last[64 * lane.lastBlocks - 1 - k] = static_cast<unsigned char>(bits >> (8 * k));
}

template <int N>
void Step(Lane* const* lanes, std::size_t blocks) {
    std::uint32_t state[N][5];
    const unsigned char* at[N];
    for (int l = 0; l < N; ++l) {
        std::memcpy(state[l], lanes[l]->state, sizeof state[l]);
        at[l] = lanes[l]->at;
    }
    Rounds<N>(state, at, blocks);
    for (int l = 0; l < N; ++l) {
        std::memcpy(lanes[l]->state, state[l], sizeof state[l]);
        lanes[l]->at += 64 * blocks;
        lanes[l]->blocks -= blocks;
    }
}

// Up to four messages at a time, each lane taking the next message once its own is done.
void InLanes(const unsigned char* const* data, const std::size_t* lengths, std::size_t count,
             std::array<unsigned char, 20>* out) {
    Lane lanes[kLanes];
    Lane* busy[kLanes];
    int active = 0;
    std::size_t next = 0;
    for (;;) {
        // Every lane with nothing left to work from moves on: to its message's
        // last blocks, or (its digest out) to the next message.
        for (int l = 0; l < active;) {
            Lane& lane = *busy[l];
            if (lane.blocks > 0) {
                ++l;
            } else if (!lane.inLast) {
                lane.inLast = true;
                lane.at = lane.last;
                lane.blocks = lane.lastBlocks;
            } else {
                for (int i = 0; i < 5; ++i) {
                    for (int k = 0; k < 4; ++k) out[lane.message][4 * i + k] = static_cast<unsigned char>(lane.state[i] >> (24 - 8 * k));
                }
                busy[l] = busy[--active];
            }
        }
        while (active < kLanes && next < count) {
            Lane* idle = nullptr;
            for (Lane& lane : lanes) {
                if (std::find(busy, busy + active, &lane) == busy + active) idle = &lane;
            }
            Begin(*idle, next, data[next], lengths[next]);
            ++next;
            busy[active++] = idle;
        }
        if (active == 0) return;
        // As far as the lane with the fewest blocks goes.
        std::size_t blocks = busy[0]->blocks;
        for (int l = 1; l < active; ++l) blocks = std::min(blocks, busy[l]->blocks);
        if (blocks == 0) continue;
        switch (active) {
            case 4: Step<4>(busy, blocks); break;
            case 3: Step<3>(busy, blocks); break;
            case 2: Step<2>(busy, blocks); break;
            default: Step<1>(busy, blocks); break;
        }
    }
}

#endif  // TWINSWEEP_SHA_LANES

}  // namespace

void Sha1OfEach(const unsigned char* const* data, const std::size_t* lengths, std::size_t count,
                std::array<unsigned char, 20>* out, bool* known) {
#ifdef TWINSWEEP_SHA_LANES
    if (HasShaInstructions()) {
        InLanes(data, lengths, count, out);
        for (std::size_t k = 0; k < count; ++k) known[k] = true;
        return;
    }
#endif
    Sha1 sha;
    for (std::size_t k = 0; k < count; ++k) {
        sha.Update(data[k], lengths[k]);
        known[k] = sha.Digest(out[k]);
    }
}

}  // namespace platform
