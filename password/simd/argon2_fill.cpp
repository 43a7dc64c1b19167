// Our own fill of the Argon2 memory blocks, for the AVX-512 and AVX2 builds
// of the hash core; the vendored code keeps the initial and final blocks and
// the SSE2 and portable fills. Built once per target with that target's
// flags (password/CMakeLists.txt), so the block function below is the one of
// the target. The tags are those of the reference code: the tests compare
// every build, with one and with two lanes per thread.
//
// Where the time goes: a block's compression takes 70-80 ns, but the block
// it references is, in a 64 MiB hash, mostly in no cache, and its address is
// known only once the previous block is done. So the compression finishes
// first the column round that yields the new block's first word, works out
// the next reference from it and prefetches that block, and only then
// computes the rest: part of the fetch overlaps the remaining work. When two
// lanes share a thread, they take turns block by block, so that one lane's
// fetch overlaps the other's whole compression: a core then does about 1.4
// times the blocks it does for one lane.
// GCC 12 warns about the intrinsics' own deliberately undefined temporaries
// (its bug 105593) wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include "core.h"
}

#ifndef KORVO_FILL_NAME
#error "KORVO_FILL_NAME names this build's fill function"
#endif

namespace {

using u64 = std::uint64_t;
using u32 = std::uint32_t;

// Where the reference of the block at position.index lies in its lane, as
// the reference code's index_alpha computes it.
inline u32 ReferenceIndex(const argon2_instance_t& instance, u32 pass, u32 slice, u32 index,
                          u32 pseudo_rand, bool same_lane) {
  u32 area;
  if (pass == 0) {
    if (slice == 0) {
      area = index - 1;
    } else if (same_lane) {
      area = slice * instance.segment_length + index - 1;
    } else {
      area = slice * instance.segment_length + (index == 0 ? u32(-1) : 0);
    }
  } else if (same_lane) {
    area = instance.lane_length - instance.segment_length + index - 1;
  } else {
    area = instance.lane_length - instance.segment_length + (index == 0 ? u32(-1) : 0);
  }
  u64 relative = pseudo_rand;
  relative = relative * relative >> 32;
  relative = area - 1 - (u64{area} * relative >> 32);
  u32 start = 0;
  if (pass != 0 && slice != ARGON2_SYNC_POINTS - 1) {
    start = (slice + 1) * instance.segment_length;
  }
  // start and relative are each below the lane's length, so the reference
  // code's modulo is one subtraction at most (no division on the way from
  // a block to the prefetch of the next one's reference).
  const u64 position = start + relative;
  return static_cast<u32>(position >= instance.lane_length ? position - instance.lane_length
                                                           : position);
}

// x % d for 32-bit x and d > 0 without a division (Lemire, Kaser and Kurz,
// "Faster remainder by direct computation"), m = FastModFactor(d).
inline u64 FastModFactor(u32 d) { return ~u64{0} / d + 1; }
__extension__ typedef unsigned __int128 u128;
inline u32 FastMod(u32 x, u64 m, u32 d) {
  const u64 low = m * x;
  return static_cast<u32>((static_cast<u128>(low) * d) >> 64);
}

// The block that the block at `index` of lane's segment references, from
// pseudo_rand (the previous block's first word, or the address generator's).
struct Referencer {
  const argon2_instance_t& instance;
  u32 pass;
  u32 slice;
  u64 lanes_factor;  // FastModFactor(instance.lanes)

  const block* operator()(u32 lane, u64 pseudo_rand, u32 index) const {
    u32 ref_lane = FastMod(static_cast<u32>(pseudo_rand >> 32), lanes_factor, instance.lanes);
    if (pass == 0 && slice == 0) ref_lane = lane;
    const u32 ref_index = ReferenceIndex(instance, pass, slice, index,
                                         static_cast<u32>(pseudo_rand), ref_lane == lane);
    return instance.memory + std::size_t{instance.lane_length} * ref_lane + ref_index;
  }
};

inline void PrefetchBlock(const block* b) {
  const char* p = reinterpret_cast<const char*>(b);
  for (int i = 0; i < ARGON2_BLOCK_SIZE; i += 64) {
    _mm_prefetch(p + i, _MM_HINT_T0);
  }
}

#if defined(__AVX512F__)

// The block as 16 registers of 8 words: register 2k and 2k+1 are row k.
struct State {
  __m512i r[16];
};

inline __m512i MulAdd(__m512i x, __m512i y) {
  const __m512i z = _mm512_mul_epu32(x, y);
  return _mm512_add_epi64(_mm512_add_epi64(x, y), _mm512_add_epi64(z, z));
}

// One BlaMka round (G over the columns, then over the diagonals) on N
// independent groups; each register holds two 4-word vectors.
template <int N>
inline void Round(__m512i* a, __m512i* b, __m512i* c, __m512i* d) {
  auto step = [&] {
    for (int i = 0; i < N; ++i) a[i] = MulAdd(a[i], b[i]);
    for (int i = 0; i < N; ++i) d[i] = _mm512_ror_epi64(_mm512_xor_si512(d[i], a[i]), 32);
    for (int i = 0; i < N; ++i) c[i] = MulAdd(c[i], d[i]);
    for (int i = 0; i < N; ++i) b[i] = _mm512_ror_epi64(_mm512_xor_si512(b[i], c[i]), 24);
    for (int i = 0; i < N; ++i) a[i] = MulAdd(a[i], b[i]);
    for (int i = 0; i < N; ++i) d[i] = _mm512_ror_epi64(_mm512_xor_si512(d[i], a[i]), 16);
    for (int i = 0; i < N; ++i) c[i] = MulAdd(c[i], d[i]);
    for (int i = 0; i < N; ++i) b[i] = _mm512_ror_epi64(_mm512_xor_si512(b[i], c[i]), 63);
  };
  step();
  for (int i = 0; i < N; ++i) {
    b[i] = _mm512_permutex_epi64(b[i], _MM_SHUFFLE(0, 3, 2, 1));
    c[i] = _mm512_permutex_epi64(c[i], _MM_SHUFFLE(1, 0, 3, 2));
    d[i] = _mm512_permutex_epi64(d[i], _MM_SHUFFLE(2, 1, 0, 3));
  }
  step();
  for (int i = 0; i < N; ++i) {
    b[i] = _mm512_permutex_epi64(b[i], _MM_SHUFFLE(2, 1, 0, 3));
    c[i] = _mm512_permutex_epi64(c[i], _MM_SHUFFLE(1, 0, 3, 2));
    d[i] = _mm512_permutex_epi64(d[i], _MM_SHUFFLE(0, 3, 2, 1));
  }
}

// The rows: rows 2i and 2i+1 as a, b, c, d of group i.
inline void RowRounds(State& s) {
  __m512i a[4], b[4], c[4], d[4];
  for (int i = 0; i < 4; ++i) {
    const __m512i x0 = s.r[4 * i], x1 = s.r[4 * i + 1];
    const __m512i y0 = s.r[4 * i + 2], y1 = s.r[4 * i + 3];
    a[i] = _mm512_shuffle_i64x2(x0, y0, _MM_SHUFFLE(1, 0, 1, 0));
    b[i] = _mm512_shuffle_i64x2(x0, y0, _MM_SHUFFLE(3, 2, 3, 2));
    c[i] = _mm512_shuffle_i64x2(x1, y1, _MM_SHUFFLE(1, 0, 1, 0));
    d[i] = _mm512_shuffle_i64x2(x1, y1, _MM_SHUFFLE(3, 2, 3, 2));
  }
  Round<4>(a, b, c, d);
  for (int i = 0; i < 4; ++i) {
    s.r[4 * i] = _mm512_shuffle_i64x2(a[i], b[i], _MM_SHUFFLE(1, 0, 1, 0));
    s.r[4 * i + 2] = _mm512_shuffle_i64x2(a[i], b[i], _MM_SHUFFLE(3, 2, 3, 2));
    s.r[4 * i + 1] = _mm512_shuffle_i64x2(c[i], d[i], _MM_SHUFFLE(1, 0, 1, 0));
    s.r[4 * i + 3] = _mm512_shuffle_i64x2(c[i], d[i], _MM_SHUFFLE(3, 2, 3, 2));
  }
}

// Column j is the 2-word chunk j of every row; a register of group g holds
// columns 2g and 2g+1: g = 0, 1 from the rows' first registers, g = 2, 3
// from their second. a comes from rows 0-1, b 2-3, c 4-5, d 6-7. Group 0
// (it holds word 0) goes first, on its own, then next(word 0) runs, then
// the other groups.
template <class Next>
inline void ColumnRounds(State& s, const __m512i& r0, const Next& next) {
  const __m512i lo = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i hi = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  const __m512i even = _mm512_setr_epi64(0, 1, 4, 5, 8, 9, 12, 13);
  const __m512i odd = _mm512_setr_epi64(2, 3, 6, 7, 10, 11, 14, 15);
  __m512i v[4][4];  // a, b, c, d of each group
  for (int q = 0; q < 4; ++q) {
    for (int g = 0; g < 4; ++g) {
      const int half = g >> 1;
      const __m512i x = s.r[4 * q + half], y = s.r[4 * q + 2 + half];
      v[q][g] = _mm512_permutex2var_epi64(x, (g & 1) ? hi : lo, y);
    }
  }
  // Group 0 alone, then word 0, then groups 1 to 3.
  Round<1>(&v[0][0], &v[1][0], &v[2][0], &v[3][0]);
  next(static_cast<u64>(_mm_cvtsi128_si64(_mm512_castsi512_si128(_mm512_xor_si512(v[0][0], r0)))));
  __m512i a[3], b[3], c[3], d[3];
  for (int g = 0; g < 3; ++g) {
    a[g] = v[0][g + 1];
    b[g] = v[1][g + 1];
    c[g] = v[2][g + 1];
    d[g] = v[3][g + 1];
  }
  Round<3>(a, b, c, d);
  for (int g = 0; g < 3; ++g) {
    v[0][g + 1] = a[g];
    v[1][g + 1] = b[g];
    v[2][g + 1] = c[g];
    v[3][g + 1] = d[g];
  }
  // Back: groups 2h and 2h+1 make the rows' register h.
  for (int q = 0; q < 4; ++q) {
    for (int h = 0; h < 2; ++h) {
      s.r[4 * q + h] = _mm512_permutex2var_epi64(v[q][2 * h], even, v[q][2 * h + 1]);
      s.r[4 * q + 2 + h] = _mm512_permutex2var_epi64(v[q][2 * h], odd, v[q][2 * h + 1]);
    }
  }
}

// state := G(state, ref) (xor the old contents of out too, when with_xor),
// stored to out. next(first_word) runs as soon as the new block's first
// word is known, before the rest of it is computed.
template <class Next>
inline void Compress(State& s, const block* ref, block* out, bool with_xor, const Next& next) {
  State r;  // R = X ^ Y, and the old block folded in when xoring
  for (int i = 0; i < 16; ++i) {
    s.r[i] = _mm512_xor_si512(s.r[i], _mm512_loadu_si512(ref->v + 8 * i));
    r.r[i] = s.r[i];
  }
  if (with_xor) {
    for (int i = 0; i < 16; ++i) {
      r.r[i] = _mm512_xor_si512(r.r[i], _mm512_loadu_si512(out->v + 8 * i));
    }
  }
  RowRounds(s);
  ColumnRounds(s, r.r[0], next);
  for (int i = 0; i < 16; ++i) {
    s.r[i] = _mm512_xor_si512(s.r[i], r.r[i]);
    _mm512_storeu_si512(out->v + 8 * i, s.r[i]);
  }
}

inline void Load(State& s, const block* b) {
  for (int i = 0; i < 16; ++i) s.r[i] = _mm512_loadu_si512(b->v + 8 * i);
}

#elif defined(__AVX2__)

// The block as 32 registers of 4 words: registers 4k to 4k+3 are row k,
// which are also a, b, c, d of that row's round.
struct State {
  __m256i r[32];
};

inline __m256i MulAdd(__m256i x, __m256i y) {
  const __m256i z = _mm256_mul_epu32(x, y);
  return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(z, z));
}

inline __m256i Ror32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
inline __m256i Ror24(__m256i x) {
  const __m256i k = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5,
                                     6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, k);
}
inline __m256i Ror16(__m256i x) {
  const __m256i k = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4,
                                     5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, k);
}
inline __m256i Ror63(__m256i x) {
  return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

template <int N>
inline void Round(__m256i* a, __m256i* b, __m256i* c, __m256i* d) {
  auto step = [&] {
    for (int i = 0; i < N; ++i) a[i] = MulAdd(a[i], b[i]);
    for (int i = 0; i < N; ++i) d[i] = Ror32(_mm256_xor_si256(d[i], a[i]));
    for (int i = 0; i < N; ++i) c[i] = MulAdd(c[i], d[i]);
    for (int i = 0; i < N; ++i) b[i] = Ror24(_mm256_xor_si256(b[i], c[i]));
    for (int i = 0; i < N; ++i) a[i] = MulAdd(a[i], b[i]);
    for (int i = 0; i < N; ++i) d[i] = Ror16(_mm256_xor_si256(d[i], a[i]));
    for (int i = 0; i < N; ++i) c[i] = MulAdd(c[i], d[i]);
    for (int i = 0; i < N; ++i) b[i] = Ror63(_mm256_xor_si256(b[i], c[i]));
  };
  step();
  for (int i = 0; i < N; ++i) {
    b[i] = _mm256_permute4x64_epi64(b[i], _MM_SHUFFLE(0, 3, 2, 1));
    c[i] = _mm256_permute4x64_epi64(c[i], _MM_SHUFFLE(1, 0, 3, 2));
    d[i] = _mm256_permute4x64_epi64(d[i], _MM_SHUFFLE(2, 1, 0, 3));
  }
  step();
  for (int i = 0; i < N; ++i) {
    b[i] = _mm256_permute4x64_epi64(b[i], _MM_SHUFFLE(2, 1, 0, 3));
    c[i] = _mm256_permute4x64_epi64(c[i], _MM_SHUFFLE(1, 0, 3, 2));
    d[i] = _mm256_permute4x64_epi64(d[i], _MM_SHUFFLE(0, 3, 2, 1));
  }
}

inline void RowRounds(State& s) {
  for (int k = 0; k < 8; k += 2) {
    __m256i a[2] = {s.r[4 * k], s.r[4 * k + 4]};
    __m256i b[2] = {s.r[4 * k + 1], s.r[4 * k + 5]};
    __m256i c[2] = {s.r[4 * k + 2], s.r[4 * k + 6]};
    __m256i d[2] = {s.r[4 * k + 3], s.r[4 * k + 7]};
    Round<2>(a, b, c, d);
    for (int i = 0; i < 2; ++i) {
      s.r[4 * (k + i)] = a[i];
      s.r[4 * (k + i) + 1] = b[i];
      s.r[4 * (k + i) + 2] = c[i];
      s.r[4 * (k + i) + 3] = d[i];
    }
  }
}

// Column j is the 2-word chunk j of every row (chunk j of row k is half
// j % 2 of register 4k + j / 2); a of column j is that chunk of rows 0 and
// 1, b of rows 2 and 3, c of 4 and 5, d of 6 and 7.
inline void ColumnPair(State& s, int j) {
  const int reg = j / 2;
  __m256i v[4][2];
  for (int q = 0; q < 4; ++q) {
    const __m256i x = s.r[4 * (2 * q) + reg], y = s.r[4 * (2 * q + 1) + reg];
    v[q][0] = _mm256_permute2x128_si256(x, y, 0x20);
    v[q][1] = _mm256_permute2x128_si256(x, y, 0x31);
  }
  Round<2>(v[0], v[1], v[2], v[3]);
  for (int q = 0; q < 4; ++q) {
    s.r[4 * (2 * q) + reg] = _mm256_permute2x128_si256(v[q][0], v[q][1], 0x20);
    s.r[4 * (2 * q + 1) + reg] = _mm256_permute2x128_si256(v[q][0], v[q][1], 0x31);
  }
}

template <class Next>
inline void Compress(State& s, const block* ref, block* out, bool with_xor, const Next& next) {
  State r;
  for (int i = 0; i < 32; ++i) {
    s.r[i] = _mm256_xor_si256(s.r[i],
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref->v + 4 * i)));
    r.r[i] = s.r[i];
  }
  if (with_xor) {
    for (int i = 0; i < 32; ++i) {
      r.r[i] = _mm256_xor_si256(
          r.r[i], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out->v + 4 * i)));
    }
  }
  RowRounds(s);
  ColumnPair(s, 0);  // holds word 0
  next(static_cast<u64>(
      _mm_cvtsi128_si64(_mm256_castsi256_si128(_mm256_xor_si256(s.r[0], r.r[0])))));
  ColumnPair(s, 2);
  ColumnPair(s, 4);
  ColumnPair(s, 6);
  for (int i = 0; i < 32; ++i) {
    s.r[i] = _mm256_xor_si256(s.r[i], r.r[i]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->v + 4 * i), s.r[i]);
  }
}

inline void Load(State& s, const block* b) {
  for (int i = 0; i < 32; ++i) {
    s.r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b->v + 4 * i));
  }
}

#else
#error "argon2_fill.cpp is built for AVX-512 or AVX2 only"
#endif

// The next block of pseudo-random addresses: G(0, G(0, input)) after
// counting up input's block counter.
inline void NextAddresses(block& addresses, block& input) {
  input.v[6]++;
  State s;
  std::memset(&s, 0, sizeof(s));
  Compress(s, &input, &addresses, false, [](u64) {});
  std::memset(&s, 0, sizeof(s));
  Compress(s, &addresses, &addresses, false, [](u64) {});
}

// One lane's segment in progress.
struct LaneFill {
  State s;           // the previous block
  const block* ref;  // the reference of the block to compute next
  u32 curr;          // that block's offset in memory
  block addresses;   // data-independent addressing only
  block input;
};

// Fills the segments of lanes first.lane to first.lane + N - 1 in
// first.slice, block by block in turn: while one lane's block computes, the
// others' references arrive.
template <int N>
void FillLanes(const argon2_instance_t& in, argon2_position_t first) {
  const bool independent = in.type == Argon2_i || (in.type == Argon2_id && first.pass == 0 &&
                                                   first.slice < ARGON2_SYNC_POINTS / 2);
  const bool overwrite = in.version == ARGON2_VERSION_10 || first.pass == 0;
  // The first two blocks of every lane come from the initial hash.
  const u32 start = first.pass == 0 && first.slice == 0 ? 2 : 0;

  const Referencer reference{in, first.pass, first.slice, FastModFactor(in.lanes)};
  LaneFill lanes[N];
  for (int k = 0; k < N; ++k) {
    LaneFill& l = lanes[k];
    const u32 lane = first.lane + static_cast<u32>(k);
    l.curr = lane * in.lane_length + first.slice * in.segment_length + start;
    const u32 prev = l.curr % in.lane_length == 0 ? l.curr + in.lane_length - 1 : l.curr - 1;
    Load(l.s, in.memory + prev);
    if (independent) {
      std::memset(&l.input, 0, sizeof(l.input));
      l.input.v[0] = first.pass;
      l.input.v[1] = lane;
      l.input.v[2] = first.slice;
      l.input.v[3] = in.memory_blocks;
      l.input.v[4] = in.passes;
      l.input.v[5] = in.type;
      NextAddresses(l.addresses, l.input);
      l.ref = reference(lane, l.addresses.v[start], start);
    } else {
      l.ref = reference(lane, in.memory[prev].v[0], start);
    }
    PrefetchBlock(l.ref);
  }

  for (u32 i = start; i < in.segment_length; ++i) {
    const u32 next = i + 1;
    const bool more = next < in.segment_length;
    for (int k = 0; k < N; ++k) {
      LaneFill& l = lanes[k];
      const u32 lane = first.lane + static_cast<u32>(k);
      block* out = in.memory + l.curr;
      // Taking turns, the lanes' old blocks are no longer a stream the
      // hardware prefetcher follows in time.
      if (N > 1 && !overwrite && more) PrefetchBlock(out + 2);
      const block* next_ref = nullptr;
      if (independent) {
        if (more) {
          if (next % ARGON2_ADDRESSES_IN_BLOCK == 0) {
            NextAddresses(l.addresses, l.input);
          }
          next_ref = reference(lane, l.addresses.v[next % ARGON2_ADDRESSES_IN_BLOCK], next);
          PrefetchBlock(next_ref);
        }
        Compress(l.s, l.ref, out, !overwrite, [](u64) {});
      } else {
        Compress(l.s, l.ref, out, !overwrite, [&](u64 word) {
          if (more) {
            next_ref = reference(lane, word, next);
            PrefetchBlock(next_ref);
          }
        });
      }
      l.ref = next_ref;
      ++l.curr;
    }
  }
}

}  // namespace

extern "C" void KORVO_FILL_NAME(const argon2_instance_t* instance, argon2_position_t first,
                                std::uint32_t count);

extern "C" void KORVO_FILL_NAME(const argon2_instance_t* instance, argon2_position_t first,
                                std::uint32_t count) {
  if (instance == nullptr) return;
  while (count >= 2) {
    FillLanes<2>(*instance, first);
    first.lane += 2;
    count -= 2;
  }
  if (count == 1) FillLanes<1>(*instance, first);
}
