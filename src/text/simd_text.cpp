// Vectorised scans over large texts (transcripts of hundreds of megabytes): UTF-8 validation and
// substring search. x86-64 uses AVX2, else SSSE3/SSE2, as the processor has them; every other
// case falls back to the portable code in text.cpp.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VOXBELL_X86 1
#endif

namespace voxbell::text {

#if VOXBELL_X86

namespace {

// One position of the haystack against every needle, in the needles' order.
void visitAt(std::string_view hay, size_t at, std::span<const std::string_view> needles,
             const std::function<void(size_t, size_t)>& visit) {
  for (size_t j = 0; j < needles.size(); ++j) {
    if (hay.substr(at, needles[j].size()) == needles[j]) visit(at, j);
  }
}

// The "lookup" algorithm of Keiser and Lemire (Validating UTF-8 in less than one instruction per
// byte, 2021): three table lookups classify every pair of adjacent bytes, and a check on the
// bytes two and three back catches missing or surplus continuation bytes.
constexpr uint8_t kTooShort = 1 << 0;
constexpr uint8_t kTooLong = 1 << 1;
constexpr uint8_t kOverlong3 = 1 << 2;
constexpr uint8_t kTooLarge = 1 << 3;
constexpr uint8_t kSurrogate = 1 << 4;
constexpr uint8_t kOverlong2 = 1 << 5;
constexpr uint8_t kTooLarge1000 = 1 << 6;
constexpr uint8_t kOverlong4 = 1 << 6;
constexpr uint8_t kTwoConts = 1 << 7;
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("ssse3"))) inline __m128i table(const uint8_t (&t)[16]) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
}

__attribute__((target("ssse3"))) inline __m128i high4(__m128i v) {
  return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
}

// What each byte may be followed by, looked up by its high and low halves and by the next
// byte's high half: the error classes of the lookup-table validator.
constexpr uint8_t kByte1High[16] = {kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTwoConts,
                                    kTwoConts,
                                    kTwoConts,
                                    kTwoConts,
                                    kTooShort | kOverlong2,
                                    kTooShort,
                                    kTooShort | kOverlong3 | kSurrogate,
                                    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
constexpr uint8_t kByte1Low[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                   kCarry | kOverlong2,
                                   kCarry,
                                   kCarry,
                                   kCarry | kTooLarge,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000};
constexpr uint8_t kByte2High[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};

__attribute__((target("ssse3"))) inline __m128i blockErrors(__m128i input, __m128i previous) {
  __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
  __m128i special = _mm_and_si128(
      _mm_and_si128(_mm_shuffle_epi8(table(kByte1High), high4(prev1)),
                    _mm_shuffle_epi8(table(kByte1Low), _mm_and_si128(prev1, _mm_set1_epi8(0x0F)))),
      _mm_shuffle_epi8(table(kByte2High), high4(input)));
  __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
  __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
  // Only a byte two back of 111xxxxx or three back of 1111xxxx keeps its top bit here.
  __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  __m128i must23 =
      _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must23, special);
}

// Non-zero where the block ends inside a sequence that needs more bytes.
__attribute__((target("ssse3"))) inline __m128i incompleteAtEnd(__m128i input) {
  const __m128i maxValue =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                    static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm_subs_epu8(input, maxValue);
}

struct ValidationState {
  __m128i error;
  __m128i previous;
  __m128i previousIncomplete;
};

__attribute__((target("ssse3"))) inline void step(ValidationState& st, __m128i input) {
  if (_mm_movemask_epi8(input) == 0) {
    st.error = _mm_or_si128(st.error, st.previousIncomplete);
    st.previousIncomplete = _mm_setzero_si128();
  } else {
    st.error = _mm_or_si128(st.error, blockErrors(input, st.previous));
    st.previousIncomplete = incompleteAtEnd(input);
  }
  st.previous = input;
}

__attribute__((target("ssse3"))) bool validateSsse3(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  ValidationState st{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) {
      // All ASCII: only a sequence left open by the previous block can be wrong.
      st.error = _mm_or_si128(st.error, st.previousIncomplete);
      st.previousIncomplete = _mm_setzero_si128();
      st.previous = d;
      continue;
    }
    step(st, a);
    step(st, b);
    step(st, c);
    step(st, d);
  }
  for (; i + 16 <= n; i += 16) step(st, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  if (i < n) {
    alignas(16) char tail[16] = {};
    std::memcpy(tail, p + i, n - i);
    step(st, _mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
  }
  // The text must not end inside a sequence (zero padding above reports a cut-off tail itself).
  st.error = _mm_or_si128(st.error, st.previousIncomplete);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(st.error, _mm_setzero_si128())) == 0xFFFF;
}

// The same validator on 32 bytes at a time: the tables repeated in both 128-bit lanes, and the
// bytes one, two and three back taken across the lane boundary. It repeats the SSSE3 one's shape
// because code compiled for AVX2 cannot be shared with code that must run without it.
__attribute__((target("avx2"))) inline __m256i table256(const uint8_t (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

__attribute__((target("avx2"))) inline __m256i high4(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

__attribute__((target("avx2"))) inline __m256i blockErrors(__m256i input, __m256i previous) {
  // The previous block's upper lane, then this block's lower lane: what the byte shifts read.
  __m256i before = _mm256_permute2x128_si256(previous, input, 0x21);
  __m256i prev1 = _mm256_alignr_epi8(input, before, 15);
  __m256i special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(table256(kByte1High), high4(prev1)),
                       _mm256_shuffle_epi8(table256(kByte1Low),
                                           _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
      _mm256_shuffle_epi8(table256(kByte2High), high4(input)));
  __m256i prev2 = _mm256_alignr_epi8(input, before, 14);
  __m256i prev3 = _mm256_alignr_epi8(input, before, 13);
  __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  __m256i must23 =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must23, special);
}

__attribute__((target("avx2"))) inline __m256i incompleteAtEnd(__m256i input) {
  const __m256i maxValue =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                       static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm256_subs_epu8(input, maxValue);
}

struct ValidationState256 {
  __m256i error;
  __m256i previous;
  __m256i previousIncomplete;
};

__attribute__((target("avx2"))) inline void step(ValidationState256& st, __m256i input) {
  if (_mm256_movemask_epi8(input) == 0) {
    st.error = _mm256_or_si256(st.error, st.previousIncomplete);
    st.previousIncomplete = _mm256_setzero_si256();
  } else {
    st.error = _mm256_or_si256(st.error, blockErrors(input, st.previous));
    st.previousIncomplete = incompleteAtEnd(input);
  }
  st.previous = input;
}

__attribute__((target("avx2"))) bool validateAvx2(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  ValidationState256 st{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
      st.error = _mm256_or_si256(st.error, st.previousIncomplete);
      st.previousIncomplete = _mm256_setzero_si256();
      st.previous = b;
      continue;
    }
    step(st, a);
    step(st, b);
  }
  for (; i + 32 <= n; i += 32)
    step(st, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
  if (i < n) {
    alignas(32) char tail[32] = {};
    std::memcpy(tail, p + i, n - i);
    step(st, _mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
  }
  st.error = _mm256_or_si256(st.error, st.previousIncomplete);
  return _mm256_testz_si256(st.error, st.error) != 0;
}

// Substring search that compares the first and last byte of the needle at 16 positions at once
// (Muła's SIMD-friendly algorithm) and checks the rest only where both agree.
size_t findSse(std::string_view hay, std::string_view needle, size_t from) {
  const size_t k = needle.size();
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[k - 1]);
  const char* base = hay.data();
  size_t i = from;
  for (; i + k + 15 <= hay.size(); i += 16) {
    __m128i blockFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    __m128i blockLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + k - 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(first, blockFirst), _mm_cmpeq_epi8(last, blockLast))));
    while (mask != 0) {
      unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(base + i + bit + 1, needle.data() + 1, k - 2) == 0) return i + bit;
      mask &= mask - 1;
    }
  }
  if (i >= hay.size()) return std::string_view::npos;
  size_t rest = hay.substr(i).find(needle);
  return rest == std::string_view::npos ? rest : i + rest;
}

size_t longestOf(std::span<const std::string_view> needles) {
  size_t longest = 0;
  for (auto n : needles) longest = std::max(longest, n.size());
  return longest;
}

// The first, second and last bytes of every needle compared at 32 (AVX2) or 16 (SSE2) positions
// at once: Muła's filter for several needles in one pass, with the second byte added because JSON
// is full of short quoted words that agree with `"slug"` on its first and last bytes; the rest
// is checked only where all three agree. Returns where the blocks stopped (the tail is left to
// the caller). The AVX2 and SSE2 loops differ only in their vector width: a function compiled for
// AVX2 cannot share its body with one that must run without it. Up to four needles take the AVX2
// loop (the callers have three); more take the SSE2 one.
//
// `N` needles with their bytes broadcast once, before the loop: the compiler then keeps them in
// registers and unrolls the needles' loop.
template <size_t N>
__attribute__((target("avx2"))) size_t findEachAvx2Of(
    std::string_view hay, size_t from, std::span<const std::string_view> needles,
    const std::function<void(size_t, size_t)>& visit) {
  __m256i first[N];
  __m256i second[N];
  __m256i last[N];
  size_t lastAt[N];
  for (size_t j = 0; j < N; ++j) {
    first[j] = _mm256_set1_epi8(needles[j][0]);
    second[j] = _mm256_set1_epi8(needles[j][1]);
    last[j] = _mm256_set1_epi8(needles[j].back());
    lastAt[j] = needles[j].size() - 1;
  }
  const size_t longest = longestOf(needles);
  const char* base = hay.data();
  size_t i = from;
  for (; i + longest + 32 <= hay.size(); i += 32) {
    __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i));
    __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + 1));
    __m256i any = _mm256_setzero_si256();
    for (size_t j = 0; j < N; ++j) {
      __m256i end = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + lastAt[j]));
      __m256i hit =
          _mm256_and_si256(_mm256_cmpeq_epi8(block, first[j]), _mm256_cmpeq_epi8(next, second[j]));
      any = _mm256_or_si256(any, _mm256_and_si256(hit, _mm256_cmpeq_epi8(end, last[j])));
    }
    for (auto m = static_cast<uint32_t>(_mm256_movemask_epi8(any)); m != 0; m &= m - 1) {
      visitAt(hay, i + static_cast<size_t>(__builtin_ctz(m)), needles, visit);
    }
  }
  return i;
}

size_t findEachSse2(std::string_view hay, size_t from, std::span<const std::string_view> needles,
                    const std::function<void(size_t, size_t)>& visit) {
  const size_t longest = longestOf(needles);
  const char* base = hay.data();
  size_t i = from;
  for (; i + longest + 16 <= hay.size(); i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    __m128i any = _mm_setzero_si128();
    for (auto n : needles) {
      __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + 1));
      __m128i end = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + n.size() - 1));
      __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(n[0])),
                                  _mm_cmpeq_epi8(second, _mm_set1_epi8(n[1])));
      hit = _mm_and_si128(hit, _mm_cmpeq_epi8(end, _mm_set1_epi8(n.back())));
      any = _mm_or_si128(any, hit);
    }
    for (auto m = static_cast<uint32_t>(_mm_movemask_epi8(any)); m != 0; m &= m - 1) {
      visitAt(hay, i + static_cast<size_t>(__builtin_ctz(m)), needles, visit);
    }
  }
  return i;
}

size_t findEachAvx2(std::string_view hay, size_t from, std::span<const std::string_view> needles,
                    const std::function<void(size_t, size_t)>& visit) {
  switch (needles.size()) {
    case 1:
      return findEachAvx2Of<1>(hay, from, needles, visit);
    case 2:
      return findEachAvx2Of<2>(hay, from, needles, visit);
    case 3:
      return findEachAvx2Of<3>(hay, from, needles, visit);
    case 4:
      return findEachAvx2Of<4>(hay, from, needles, visit);
    default:
      return findEachSse2(hay, from, needles, visit);
  }
}

bool hasAvx2() {
#ifdef __APPLE__
  return false;
#else
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#endif
}

bool hasSsse3() {
#ifdef __APPLE__
  // Every Intel Mac has SSSE3 (and macOS offers no processor-feature query to static code).
  return true;
#else
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
#endif
}

}  // namespace

bool isValidUtf8(std::string_view s) {
  return hasAvx2() ? validateAvx2(s) : isValidUtf8Baseline(s);
}

bool isValidUtf8Baseline(std::string_view s) {
  return hasSsse3() ? validateSsse3(s) : isValidUtf8Portable(s);
}

size_t findSubstring(std::string_view haystack, std::string_view needle, size_t from) {
  if (needle.size() >= 2 && from <= haystack.size()) {
    return findSse(haystack, needle, from);
  }
  return haystack.find(needle, from);
}

void findEach(std::string_view haystack, size_t from, std::span<const std::string_view> needles,
              const std::function<void(size_t position, size_t which)>& visit) {
  if (from > haystack.size() || needles.empty()) return;
  if (!hasAvx2()) return findEachBaseline(haystack, from, needles, visit);
  size_t done = findEachAvx2(haystack, from, needles, visit);
  for (size_t i = done; i < haystack.size(); ++i) visitAt(haystack, i, needles, visit);
}

void findEachBaseline(std::string_view haystack, size_t from,
                      std::span<const std::string_view> needles,
                      const std::function<void(size_t position, size_t which)>& visit) {
  if (from > haystack.size() || needles.empty()) return;
  size_t done = findEachSse2(haystack, from, needles, visit);
  for (size_t i = done; i < haystack.size(); ++i) visitAt(haystack, i, needles, visit);
}

#else

bool isValidUtf8(std::string_view s) { return isValidUtf8Portable(s); }

bool isValidUtf8Baseline(std::string_view s) { return isValidUtf8Portable(s); }

void findEach(std::string_view haystack, size_t from, std::span<const std::string_view> needles,
              const std::function<void(size_t position, size_t which)>& visit) {
  findEachBaseline(haystack, from, needles, visit);
}

void findEachBaseline(std::string_view haystack, size_t from,
                      std::span<const std::string_view> needles,
                      const std::function<void(size_t position, size_t which)>& visit) {
  if (from > haystack.size() || needles.empty()) return;
  // Each needle by memmem, the hits merged in order of position.
  std::vector<std::pair<size_t, size_t> > hits;
  for (size_t j = 0; j < needles.size(); ++j) {
    for (size_t at = findSubstring(haystack, needles[j], from); at != std::string_view::npos;
         at = findSubstring(haystack, needles[j], at + 1)) {
      hits.emplace_back(at, j);
    }
  }
  std::sort(hits.begin(), hits.end());
  for (auto [at, j] : hits) visit(at, j);
}

size_t findSubstring(std::string_view haystack, std::string_view needle, size_t from) {
  if (from > haystack.size()) return std::string_view::npos;
  const void* hit =
      ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos
                        : static_cast<size_t>(static_cast<const char*>(hit) - haystack.data());
}

#endif

}  // namespace voxbell::text
