#include "cipher/BlowfishWide.h"

// The build compiles this file only for x86-64 (KESTRIN_WIDE_CIPHER); elsewhere the portable path is all there is.
#if !defined(__x86_64__)
#error "The wide deciphering path is for x86-64 only: configure with -DKESTRIN_WIDE_CIPHER=OFF"
#endif

// GCC 12's AVX-512 intrinsics start some results from a deliberately undefined vector, which its flow analysis
// then reports as used uninitialized.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <atomic>

namespace BlowfishWide {

namespace {

constexpr int kGroups = 2; // groups of sixteen blocks in flight: a gather waits long, the other group fills in
constexpr int kBlockSize = 8;

std::atomic<bool> g_enabled{true};

#define KESTRIN_WIDE __attribute__((target("avx512f,avx512bw")))

KESTRIN_WIDE inline __m512i feistel(const quint32 *s, __m512i x)
{
    const __m512i byte = _mm512_set1_epi32(0xff);
    const __m512i a = _mm512_i32gather_epi32(_mm512_srli_epi32(x, 24), s, 4);
    const __m512i b = _mm512_i32gather_epi32(_mm512_and_si512(_mm512_srli_epi32(x, 16), byte), s + 256, 4);
    const __m512i c = _mm512_i32gather_epi32(_mm512_and_si512(_mm512_srli_epi32(x, 8), byte), s + 512, 4);
    const __m512i d = _mm512_i32gather_epi32(_mm512_and_si512(x, byte), s + 768, 4);
    return _mm512_add_epi32(_mm512_xor_si512(_mm512_add_epi32(a, b), c), d);
}

} // namespace

bool available()
{
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return supported && g_enabled.load(std::memory_order_relaxed);
}

void setEnabled(bool enabled)
{
    g_enabled.store(enabled, std::memory_order_relaxed);
}

KESTRIN_WIDE qsizetype decipher(const quint32 *p, const quint32 *s, const uchar *in, uchar *out, qsizetype count,
                                quint32 &chainL, quint32 &chainR)
{
    constexpr qsizetype step = 16 * kGroups;
    // The stored words are big-endian; a block is its left word, then its right one.
    const __m512i swap = _mm512_broadcast_i32x4(_mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    // Lane 15 holds the ciphertext block before the next group.
    __m512i lastL = _mm512_set1_epi32(int(chainL));
    __m512i lastR = _mm512_set1_epi32(int(chainR));
    qsizetype done = 0;
    for (; done + step <= count; done += step, in += step * kBlockSize, out += step * kBlockSize) {
        __m512i cl[kGroups], cr[kGroups], l[kGroups], r[kGroups];
        // Everything is loaded before anything is stored, so in may equal out.
        for (int g = 0; g < kGroups; ++g) {
            const __m512i a = _mm512_shuffle_epi8(_mm512_loadu_si512(in + g * 128), swap);
            const __m512i b = _mm512_shuffle_epi8(_mm512_loadu_si512(in + g * 128 + 64), swap);
            l[g] = cl[g] = _mm512_permutex2var_epi32(a, evens, b);
            r[g] = cr[g] = _mm512_permutex2var_epi32(a, odds, b);
            l[g] = _mm512_xor_si512(l[g], _mm512_set1_epi32(int(p[17])));
        }
        for (int i = 16; i > 0; i -= 2) {
            for (int g = 0; g < kGroups; ++g)
                r[g] = _mm512_xor_si512(_mm512_xor_si512(r[g], _mm512_set1_epi32(int(p[i]))), feistel(s, l[g]));
            for (int g = 0; g < kGroups; ++g)
                l[g] = _mm512_xor_si512(_mm512_xor_si512(l[g], _mm512_set1_epi32(int(p[i - 1]))), feistel(s, r[g]));
        }
        for (int g = 0; g < kGroups; ++g) {
            // The halves swap back; each block is then xored with the ciphertext block before it.
            const __m512i left = _mm512_xor_si512(r[g], _mm512_set1_epi32(int(p[0])));
            const __m512i right = l[g];
            const __m512i plainL = _mm512_xor_si512(left, _mm512_alignr_epi32(cl[g], lastL, 15));
            const __m512i plainR = _mm512_xor_si512(right, _mm512_alignr_epi32(cr[g], lastR, 15));
            lastL = cl[g];
            lastR = cr[g];
            _mm512_storeu_si512(out + g * 128,
                                _mm512_shuffle_epi8(_mm512_permutex2var_epi32(plainL, low, plainR), swap));
            _mm512_storeu_si512(out + g * 128 + 64,
                                _mm512_shuffle_epi8(_mm512_permutex2var_epi32(plainL, high, plainR), swap));
        }
    }
    if (done > 0) {
        chainL = quint32(_mm_extract_epi32(_mm512_extracti32x4_epi32(lastL, 3), 3));
        chainR = quint32(_mm_extract_epi32(_mm512_extracti32x4_epi32(lastR, 3), 3));
    }
    return done;
}

} // namespace BlowfishWide
