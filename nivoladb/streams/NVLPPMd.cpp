// PPMd variant G: an order-N PPM model with information inheritance, binary
// contexts, secondary escape estimation, a private unit allocator and a
// carry-less range coder.
//
// The model lives in one byte array and every link inside it is a 32-bit
// offset from the start of that array, laid out exactly as the original
// 32-bit program laid out its pointers. That matters for the output: the
// allocator hands out the same blocks in the same order, so memory runs out,
// and the model restarts, at the same symbol as in the original.
//
// Records inside the heap (all fields little-endian, possibly unaligned):
//   state, 6 bytes:    +0 u8 symbol, +1 u8 frequency, +2 u32 successor
//   context, 12 bytes: +0 u16 symbol count, +2 u16 frequency total,
//                      +4 u32 state array, +8 u32 suffix (0 only for order 0)
// A context with one symbol keeps that state inside its record at +2 (over
// total and state array). A context with count 0 is a placeholder for a
// context not built yet: its embedded state holds the symbol that followed it
// and, as successor, the next placeholder of the chain.
#include "nivoladb/streams/NVLPPMd.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/rtl/Endian.h"

namespace nvl {
namespace {

using vcl::LoadLE16;
using vcl::LoadLE32;
using vcl::StoreLE16;
using vcl::StoreLE32;

constexpr uint32_t kUnitSize = 12;
constexpr uint32_t kStateSize = 6;
constexpr int kNumClasses = 38;
// Offset of the heap inside the allocation: offset 0 means "no link", and the
// first heap byte is a real block (the first reserve block).
constexpr uint32_t kHeapBase = kUnitSize;
// The reserve: 128 blocks of 128 units at the bottom of the heap, released to
// the largest free list the first time the low end meets the high end.
constexpr uint32_t kReserveBlocks = 128;
constexpr uint32_t kReserveBlockBytes = 128 * kUnitSize;
constexpr uint32_t kMaxFreq = 124;
constexpr uint32_t kBinScaleBits = 14;
constexpr uint32_t kBinScale = 1u << kBinScaleBits;
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;
constexpr uint32_t kVariant = 6;  // 'G' - 'A'
constexpr int kMaxOrder = 16;
// Successor chains are at most one entry per order; one spare.
constexpr int kMaxSuccessorChain = kMaxOrder + 1;

struct Tables {
  uint8_t units[kNumClasses];  // size of each class in units
  uint8_t cls[129];            // smallest class holding n units, n = 1..128
  uint8_t ns2Indx[256];        // SEE row by (unmasked symbols - 1)
  uint8_t ns2BSIndx[256];      // binary-context column by (suffix symbols - 1)

  constexpr Tables() : units(), cls(), ns2Indx(), ns2BSIndx() {
    for (int i = 0; i < kNumClasses; ++i) {
      constexpr uint8_t kFirst[12] = {1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24};
      units[i] = i < 12 ? kFirst[i] : static_cast<uint8_t>(28 + 4 * (i - 12));
    }
    for (int n = 1, i = 0; n <= 128; ++n) {
      if (units[i] < n) ++i;
      cls[n] = static_cast<uint8_t>(i);
    }
    for (int n = 0; n < 256; ++n) {
      int v = n < 4 ? n : n < 12 ? (n >> 1) + 2 : n < 44 ? (n >> 2) + 5 : ((n - 44) >> 3) + 16;
      ns2Indx[n] = static_cast<uint8_t>(v);
      ns2BSIndx[n] = static_cast<uint8_t>(n < 6 ? 2 * n : n < 50 ? 12 : 14);
    }
  }
};
constexpr Tables kTables;

constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};

struct SeeContext {
  uint16_t sum;
  uint8_t shift;
  uint8_t count;

  // Escape estimate; decays the sum as a side effect.
  uint32_t Mean() {
    uint32_t t = static_cast<uint32_t>(sum >> shift);
    sum = static_cast<uint16_t>(sum - t);
    t &= 0x3FF;
    return t == 0 ? 1 : t;
  }
  void Update() {
    if (shift < 7 && --count == 0) {
      sum = static_cast<uint16_t>(sum * 2);
      count = static_cast<uint8_t>(3 << shift);
      ++shift;
    }
  }
};

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

struct StateCopy {
  uint8_t sym;
  uint8_t freq;
  uint32_t succ;
};

// Model, allocator and the model-side halves of symbol coding. The range
// coder side lives in the encoder and decoder below.
class Model {
 public:
  // Takes the model memory (zero-filled lazily) and builds the start model.
  bool Open(uint32_t memoryMiB, int maxOrder) {
    heapSize_ = memoryMiB << 20;
    mem_.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(heapSize_) + kHeapBase, 1)));
    if (!mem_) return false;
    h_ = mem_.get();
    maxOrder_ = maxOrder;
    StartModel();
    return true;
  }

 protected:
  // ---- heap record access
  uint16_t Count(uint32_t c) const { return LoadLE16(h_ + c); }
  void SetCount(uint32_t c, uint32_t v) { StoreLE16(h_ + c, static_cast<uint16_t>(v)); }
  uint16_t Total(uint32_t c) const { return LoadLE16(h_ + c + 2); }
  void SetTotal(uint32_t c, uint32_t v) { StoreLE16(h_ + c + 2, static_cast<uint16_t>(v)); }
  uint32_t States(uint32_t c) const { return LoadLE32(h_ + c + 4); }
  void SetStates(uint32_t c, uint32_t v) { StoreLE32(h_ + c + 4, v); }
  uint32_t Suffix(uint32_t c) const { return LoadLE32(h_ + c + 8); }
  void SetSuffix(uint32_t c, uint32_t v) { StoreLE32(h_ + c + 8, v); }
  static uint32_t OneState(uint32_t c) { return c + 2; }

  uint8_t Sym(uint32_t s) const { return h_[s]; }
  uint8_t Freq(uint32_t s) const { return h_[s + 1]; }
  void SetFreq(uint32_t s, uint32_t v) { h_[s + 1] = static_cast<uint8_t>(v); }
  uint32_t Succ(uint32_t s) const { return LoadLE32(h_ + s + 2); }
  void SetSucc(uint32_t s, uint32_t v) { StoreLE32(h_ + s + 2, v); }
  StateCopy LoadState(uint32_t s) const { return {h_[s], h_[s + 1], LoadLE32(h_ + s + 2)}; }
  void StoreState(uint32_t s, const StateCopy& v) {
    h_[s] = v.sym;
    h_[s + 1] = v.freq;
    StoreLE32(h_ + s + 2, v.succ);
  }
  void SwapStates(uint32_t a, uint32_t b) {
    uint8_t t[kStateSize];
    std::memcpy(t, h_ + a, kStateSize);
    std::memcpy(h_ + a, h_ + b, kStateSize);
    std::memcpy(h_ + b, t, kStateSize);
  }

  // State of `sym` in context c (count >= 1), or 0 when it holds none.
  uint32_t FindState(uint32_t c, uint8_t sym) const {
    uint32_t n = Count(c);
    if (n == 1) return Sym(OneState(c)) == sym ? OneState(c) : 0;
    uint32_t s = States(c);
    for (uint32_t i = 0; i < n; ++i, s += kStateSize)
      if (h_[s] == sym) return s;
    return 0;
  }

  // ---- allocator: blocks of units in 38 size classes, LIFO free lists
  void PushFree(int cls, uint32_t block) {
    StoreLE32(h_ + block, freeHead_[cls]);
    freeHead_[cls] = block;
  }
  uint32_t PopFree(int cls) {
    uint32_t block = freeHead_[cls];
    freeHead_[cls] = LoadLE32(h_ + block);
    return block;
  }
  static uint32_t ClassBytes(int cls) { return kUnitSize * kTables.units[cls]; }

  void InitAllocator() {
    freeHead_.fill(0);
    hi_ = kHeapBase + kUnitSize * (heapSize_ / kUnitSize);
    lo_ = kHeapBase + kReserveBlocks * kReserveBlockBytes;
    reserveHeld_ = true;
  }

  // Keeps the first units(want) units of a block of class `have`; the tail
  // goes to the free lists in at most two pieces, lower address first.
  void SplitBlock(uint32_t block, int have, int want) {
    uint32_t tail = block + ClassBytes(want);
    uint32_t d = kTables.units[have] - kTables.units[want];
    int k = kTables.cls[d];
    if (kTables.units[k] != d) {
      --k;
      PushFree(k, tail);
      tail += ClassBytes(k);
      d -= kTables.units[k];
    }
    PushFree(kTables.cls[d], tail);
  }

  uint32_t AllocClass(int cls) {
    if (freeHead_[cls] != 0) return PopFree(cls);
    uint32_t bytes = ClassBytes(cls);
    if (hi_ - lo_ >= bytes) {
      uint32_t block = lo_;
      lo_ += bytes;
      return block;
    }
    if (reserveHeld_) {
      reserveHeld_ = false;
      for (uint32_t k = 0; k < kReserveBlocks; ++k) PushFree(kNumClasses - 1, kHeapBase + k * kReserveBlockBytes);
    }
    // The search starts above the requested class even when the reserve has
    // just filled it: a 128-unit request fails here once.
    for (int j = cls + 1; j < kNumClasses; ++j) {
      if (freeHead_[j] != 0) {
        uint32_t block = PopFree(j);
        SplitBlock(block, j, cls);
        return block;
      }
    }
    return 0;
  }
  uint32_t AllocUnits(uint32_t n) { return AllocClass(kTables.cls[n]); }

  // Contexts come from the high end while it is above the low end; the
  // one-unit free list is not consulted first.
  uint32_t AllocContext() {
    if (hi_ != lo_) {
      hi_ -= kUnitSize;
      return hi_;
    }
    return AllocUnits(1);
  }

  // Grows a block of n units to n + 1 units; 0 when memory ran out.
  uint32_t ExpandUnits(uint32_t block, uint32_t n) {
    int from = kTables.cls[n];
    int to = kTables.cls[n + 1];
    if (from == to) return block;
    uint32_t grown = AllocClass(to);
    if (grown == 0) return 0;
    std::memcpy(h_ + grown, h_ + block, ClassBytes(from));
    PushFree(from, block);
    return grown;
  }

  uint32_t ShrinkUnits(uint32_t block, uint32_t n, uint32_t m) {
    int from = kTables.cls[n];
    int to = kTables.cls[m];
    if (from == to) return block;
    if (freeHead_[to] != 0) {
      uint32_t moved = PopFree(to);
      std::memcpy(h_ + moved, h_ + block, ClassBytes(to));
      PushFree(from, block);
      return moved;
    }
    SplitBlock(block, from, to);
    return block;
  }

  // ---- model start and restart
  void StartModel() {
    InitAllocator();
    mask_.fill(0);
    escCount_ = 1;

    // The heap holds at least 1 MiB, so the start model always fits.
    uint32_t c0 = AllocContext();
    SetSuffix(c0, 0);
    SetCount(c0, 256);
    SetTotal(c0, 257);
    uint32_t st = AllocUnits(128);
    SetStates(c0, st);
    for (uint32_t i = 0; i < 256; ++i) StoreState(st + i * kStateSize, {static_cast<uint8_t>(i), 1, 0});

    prevSuccess_ = 0;
    orderFall_ = 1;
    uint32_t p = st;
    uint32_t prev = c0;
    uint32_t c = 0;
    for (int k = 1;; ++k) {
      c = AllocContext();
      SetCount(c, 1);
      SetSuffix(c, prev);
      SetSucc(p, c);
      if (k == maxOrder_) break;
      p = OneState(c);
      h_[p] = 0;
      h_[p + 1] = 1;
      prev = c;
    }
    SetCount(c, 0);
    maxCtx_ = c;
    minCtx_ = medCtx_ = prev;

    for (int i = 0; i < 128; ++i)
      for (int k = 0; k < 16; ++k) binSumm_[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    std::memset(see_, 0, sizeof(see_));
    for (int i = 0; i < 43; ++i)
      for (int k = 0; k < 8; ++k) see_[i][k] = {static_cast<uint16_t>((4 * i + 10) * 8), 3, 3};
    see_[43][0].shift = 7;
  }

  // The model memory ran out: start afresh. escCount 0 makes the symbol loop
  // clear the masks before the next symbol.
  void RestartModel() {
    StartModel();
    escCount_ = 0;
  }

  // ---- rescaling: halve the frequencies of context c; `found` is the state
  // whose frequency went past the limit.
  void Rescale(uint32_t c, uint32_t foundState) {
    StateCopy st[256];
    const uint32_t n = Count(c);
    uint32_t arr = States(c);
    for (uint32_t i = 0; i < n; ++i) st[i] = LoadState(arr + i * kStateSize);
    uint32_t fi = (foundState - arr) / kStateSize;
    StateCopy moved = st[fi];
    for (uint32_t i = fi; i > 0; --i) st[i] = st[i - 1];
    st[0] = moved;

    int total = Total(c) + 4;
    st[0].freq = static_cast<uint8_t>(st[0].freq + 4);
    int esc = total - st[0].freq;
    const int add = orderFall_ != 0 ? 1 : 0;
    st[0].freq = static_cast<uint8_t>((st[0].freq + add) >> 1);
    total = st[0].freq;
    for (uint32_t i = 1; i < n; ++i) {
      esc -= st[i].freq;
      st[i].freq = static_cast<uint8_t>((st[i].freq + add) >> 1);
      total += st[i].freq;
      if (st[i].freq > st[i - 1].freq) {
        StateCopy t = st[i];
        uint32_t j = i - 1;
        while (j > 0 && st[j - 1].freq < t.freq) --j;
        for (uint32_t k = i; k > j; --k) st[k] = st[k - 1];
        st[j] = t;
      }
    }

    uint32_t count = n;
    if (st[n - 1].freq == 0) {
      uint32_t zeros = 0;
      while (zeros < n && st[n - 1 - zeros].freq == 0) ++zeros;
      esc += static_cast<int>(zeros);
      count = n - zeros;
      if (count == 1) {
        StateCopy t = st[0];
        do {
          t.freq = static_cast<uint8_t>(t.freq - (t.freq >> 1));
          esc >>= 1;
        } while (esc > 1);
        PushFree(kTables.cls[(n + 1) / 2], arr);
        SetCount(c, 1);
        StoreState(OneState(c), t);
        found_ = OneState(c);
        return;
      }
    }
    esc -= esc >> 1;
    total += esc;
    for (uint32_t i = 0; i < count; ++i) StoreState(arr + i * kStateSize, st[i]);
    if ((n + 1) / 2 != (count + 1) / 2) {
      arr = ShrinkUnits(arr, (n + 1) / 2, (count + 1) / 2);
      SetStates(c, arr);
    }
    SetCount(c, count);
    SetTotal(c, static_cast<uint32_t>(total));
    found_ = arr;
  }

  // ---- model halves of the coding steps

  // Binary context: cell of the probability of its one symbol.
  uint16_t* BinCell() {
    uint32_t s = OneState(minCtx_);
    uint32_t suffix = Suffix(minCtx_);
    if (suffix == 0 || Freq(s) == 0) {
      broken_ = true;
      return &binSumm_[0][0];
    }
    return &binSumm_[Freq(s) - 1][prevSuccess_ + kTables.ns2BSIndx[Count(suffix) - 1]];
  }
  void BinaryHit(uint16_t* bs) {
    uint32_t s = OneState(minCtx_);
    found_ = s;
    if (Freq(s) < 128) SetFreq(s, Freq(s) + 1u);
    *bs = static_cast<uint16_t>(*bs + 128 - ((*bs + 32) >> 7));
    prevSuccess_ = 1;
  }
  void BinaryEscape(uint16_t* bs) {
    *bs = static_cast<uint16_t>(*bs - ((*bs + 32) >> 7));
    initEsc_ = kExpEscape[*bs >> 10];
    numMasked_ = 1;
    mask_[Sym(OneState(minCtx_))] = escCount_;
    prevSuccess_ = 0;
    found_ = 0;
  }

  // First attempt found the state at index 0 (s = the array start).
  void FirstHitAtZero(uint32_t s, uint32_t total) {
    uint32_t f = Freq(s);
    prevSuccess_ = 2 * f > total ? 1 : 0;
    SetFreq(s, f + 4);
    SetTotal(minCtx_, total + 4);
    found_ = s;
    if (f + 4 > kMaxFreq) Rescale(minCtx_, s);
  }
  // First attempt found the state s at index >= 1.
  void FirstHitLater(uint32_t s) {
    uint32_t f = Freq(s) + 4u;
    SetFreq(s, f);
    SetTotal(minCtx_, Total(minCtx_) + 4u);
    found_ = s;
    if (f > Freq(s - kStateSize)) {
      SwapStates(s, s - kStateSize);
      found_ = s - kStateSize;
      if (f > kMaxFreq) Rescale(minCtx_, found_);
    }
  }
  void MaskAll(uint32_t c) {
    uint32_t n = Count(c);
    uint32_t s = States(c);
    for (uint32_t i = 0; i < n; ++i, s += kStateSize) mask_[h_[s]] = escCount_;
  }

  // Masked context: chooses the SEE context and gives the escape estimate.
  SeeContext* SeeFor(uint32_t& escFreq) {
    uint32_t n = Count(minCtx_);
    if (n == 256) {
      escFreq = 1;
      return &see_[43][0];
    }
    uint32_t suffix = Suffix(minCtx_);
    if (suffix == 0) {
      broken_ = true;
      escFreq = 1;
      return &see_[43][0];
    }
    int diff = static_cast<int>(n) - numMasked_;
    if (diff <= 0) {
      broken_ = true;
      escFreq = 1;
      return &see_[43][0];
    }
    int k = (diff < static_cast<int>(Count(suffix)) - static_cast<int>(n) ? 1 : 0) +
            2 * (Total(minCtx_) < 11 * n ? 1 : 0) + 4 * (numMasked_ > diff ? 1 : 0);
    SeeContext* see = &see_[kTables.ns2Indx[diff - 1]][k];
    escFreq = see->Mean();
    return see;
  }
  void MaskedHit(SeeContext* see, uint32_t s) {
    see->Update();
    found_ = s;
    uint32_t f = Freq(s) + 4u;
    SetFreq(s, f);
    SetTotal(minCtx_, Total(minCtx_) + 4u);
    if (f > kMaxFreq) Rescale(minCtx_, s);
    ++escCount_;
  }
  void MaskedEscape(SeeContext* see, uint32_t scale) {
    see->sum = static_cast<uint16_t>(see->sum + scale);
    numMasked_ = Count(minCtx_);
  }

  // ---- successor creation: builds the lower-order contexts that the symbol
  // just coded leads to. skip 0: also for `found` itself; 1: from the suffix
  // walk on; 2: starting two orders down (coding at the top order). p1 is the
  // state that the suffix credit already located one order down, or 0.
  bool CreateSuccessors(int skip, uint32_t p1) {
    uint32_t chain[kMaxSuccessorChain];
    int depth = 0;
    const uint32_t up = Succ(found_);
    const uint8_t sym = Sym(found_);
    uint32_t pc = minCtx_;
    bool walk = true;
    if (skip == 0) {
      chain[depth++] = found_;
      if (Suffix(pc) == 0) walk = false;
    } else if (skip == 2) {
      pc = Suffix(pc);
    }
    if (walk) {
      uint32_t p = 0;
      if (p1 != 0) {
        p = p1;
        pc = Suffix(pc);
      }
      for (;;) {
        if (p == 0) {
          pc = pc != 0 ? Suffix(pc) : 0;
          p = pc != 0 ? FindState(pc, sym) : 0;
          if (p == 0) {
            broken_ = true;
            return true;
          }
        }
        if (Succ(p) != up) {
          pc = Succ(p);
          break;
        }
        if (depth == kMaxSuccessorChain) {
          broken_ = true;
          return true;
        }
        chain[depth++] = p;
        if (Suffix(pc) == 0) break;
        p = 0;
      }
    }

    const uint32_t upState = OneState(up);
    uint32_t newFreq;
    if (Count(pc) != 1) {
      uint32_t q = FindState(pc, Sym(upState));
      if (q == 0) {
        broken_ = true;
        return true;
      }
      uint32_t cf = Freq(q) - 1u;
      uint32_t s0 = Total(pc) - Count(pc) - cf;
      if (2 * cf <= s0) {
        newFreq = 1 + (5 * cf > s0 ? 1 : 0);
      } else {
        newFreq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
      }
    } else {
      newFreq = Freq(OneState(pc));
    }
    SetFreq(upState, newFreq);

    while (depth > 0) {
      uint32_t n = AllocContext();
      if (n == 0) return false;
      SetCount(n, 1);
      SetSuffix(n, pc);
      SetSucc(chain[--depth], n);
      std::memcpy(h_ + OneState(n), h_ + upState, kStateSize);
      pc = n;
    }
    if (orderFall_ == 0) {
      SetCount(up, 1);
      SetSuffix(up, pc);
    }
    return true;
  }

  // ---- model update after a symbol was coded (outside the fast path).
  void UpdateModel() {
    if (!Update()) RestartModel();
  }

  bool Update() {
    const StateCopy fs = LoadState(found_);
    uint32_t p1 = 0;
    uint32_t q = Suffix(minCtx_);
    if (fs.freq < 31 && q != 0) {
      if (Count(q) != 1) {
        uint32_t p = FindState(q, fs.sym);
        if (p == 0) {
          broken_ = true;
          return true;
        }
        uint32_t arr = States(q);
        if (p != arr && Freq(p) >= Freq(p - kStateSize)) {
          SwapStates(p, p - kStateSize);
          p -= kStateSize;
        }
        if (Freq(p) < 108) {
          SetFreq(p, Freq(p) + 2u);
          SetTotal(q, Total(q) + 2u);
        }
        p1 = p;
      } else {
        p1 = OneState(q);
        if (Freq(p1) < 32) SetFreq(p1, Freq(p1) + 1u);
      }
    }

    if (orderFall_ == 0) {
      if (!CreateSuccessors(2, 0)) return false;
      minCtx_ = medCtx_ = fs.succ;
      return true;
    }

    uint32_t succ;
    int skip;
    if (--orderFall_ == 0) {
      succ = fs.succ;
      skip = 1;
    } else {
      succ = AllocContext();
      if (succ == 0) return false;
      SetCount(succ, 0);
      skip = 0;
    }
    if (Count(maxCtx_) == 0) {
      uint32_t ms = OneState(maxCtx_);
      h_[ms] = fs.sym;
      SetSucc(ms, succ);
    }

    const uint32_t ns = Count(minCtx_);
    // For a binary minCtx the u16 at +2 is its embedded symbol and frequency,
    // not a total; the estimate below uses it all the same.
    const uint32_t s0 = LoadLE16(h_ + minCtx_ + 2) - ns - (fs.freq - 1u);
    for (uint32_t pc = medCtx_; pc != minCtx_; pc = Suffix(pc)) {
      if (pc == 0) {
        broken_ = true;
        return true;
      }
      uint32_t n1 = Count(pc);
      uint32_t total;
      if (n1 != 1) {
        if ((n1 & 1) == 0) {
          uint32_t arr = ExpandUnits(States(pc), n1 / 2);
          if (arr == 0) return false;
          SetStates(pc, arr);
        }
        total = Total(pc);
        total += (2 * n1 < ns ? 1 : 0) + 2 * ((4 * n1 <= ns ? 1 : 0) & (total <= 8 * n1 ? 1 : 0));
      } else {
        uint32_t a = AllocUnits(1);
        if (a == 0) return false;
        std::memcpy(h_ + a, h_ + OneState(pc), kStateSize);
        SetStates(pc, a);
        uint32_t f = Freq(a);
        f = f < 30 ? 2 * f : 120;
        SetFreq(a, f);
        total = f + static_cast<uint32_t>(initEsc_) + (ns > 3 ? 1 : 0);
      }
      uint32_t cf = 2u * fs.freq * (total + 6);
      uint32_t sf = s0 + total;
      uint32_t f;
      if (cf < 6 * sf) {
        f = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
        total += 3;
      } else {
        f = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
        total += f;
      }
      SetTotal(pc, total);
      StoreState(States(pc) + n1 * kStateSize, {fs.sym, static_cast<uint8_t>(f), succ});
      SetCount(pc, n1 + 1);
    }

    if (fs.succ != 0) {
      if (Count(fs.succ) == 0 && !CreateSuccessors(skip, p1)) return false;
      minCtx_ = Succ(found_);
    } else {
      SetSucc(found_, succ);
      ++orderFall_;
    }
    medCtx_ = minCtx_;
    maxCtx_ = succ;
    return true;
  }

  // After a symbol was found: either follow its successor at the top order,
  // or update the model.
  void AfterSymbol() {
    uint32_t succ = Succ(found_);
    if (orderFall_ == 0 && succ != 0 && Count(succ) != 0) {
      minCtx_ = medCtx_ = succ;
      return;
    }
    UpdateModel();
    if (escCount_ == 0) {
      escCount_ = 1;
      mask_.fill(0);
    }
  }

  // Walks down to the next context that has unmasked symbols; false past
  // order 0 (the end marker).
  bool EscapeToSuffix() {
    do {
      ++orderFall_;
      minCtx_ = Suffix(minCtx_);
      if (minCtx_ == 0) return false;
    } while (Count(minCtx_) == static_cast<uint32_t>(numMasked_));
    return true;
  }

  std::unique_ptr<uint8_t, FreeDeleter> mem_;
  uint8_t* h_ = nullptr;
  uint32_t heapSize_ = 0;
  int maxOrder_ = 0;

  uint32_t lo_ = 0;
  uint32_t hi_ = 0;
  bool reserveHeld_ = true;
  std::array<uint32_t, kNumClasses> freeHead_{};

  uint32_t minCtx_ = 0;
  uint32_t medCtx_ = 0;
  uint32_t maxCtx_ = 0;
  uint32_t found_ = 0;
  int orderFall_ = 0;
  int numMasked_ = 0;
  int prevSuccess_ = 0;
  int initEsc_ = 0;  // survives restarts
  uint8_t escCount_ = 1;
  std::array<uint8_t, 256> mask_{};
  uint16_t binSumm_[128][16] = {};
  SeeContext see_[44][8] = {};
  // Set by the guards when a step meets a state that coding never produces
  // (a symbol missing from a suffix, a total beyond the range, ...). The
  // call then fails instead of following links that are no longer sound.
  bool broken_ = false;
};

class Encoder : public Model {
 public:
  Encoder(uint8_t* out, uint32_t capacity) : out_(out), capacity_(capacity) {}

  // Codes the input and the end marker; false when the output did not fit.
  bool Run(const uint8_t* in, uint32_t size, uint32_t& written) {
    for (uint32_t i = 0;; ++i) {
      int c = i < size ? in[i] : -1;
      if (Count(minCtx_) != 1)
        EncodeFirst(c);
      else
        EncodeBinary(c);
      while (found_ == 0) {
        Normalize();
        if (!EscapeToSuffix()) {
          for (int k = 0; k < 4; ++k) {
            Emit(low_ >> 24);
            low_ <<= 8;
          }
          written = pos_;
          return !overflow_ && !broken_;
        }
        EncodeMasked(c);
      }
      AfterSymbol();
      Normalize();
      if (overflow_ || broken_) return false;
    }
  }

 private:
  void Emit(uint32_t byte) {
    if (pos_ < capacity_)
      out_[pos_++] = static_cast<uint8_t>(byte);
    else
      overflow_ = true;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) return;
        range_ = (0u - low_) & (kBot - 1);
      }
      Emit(low_ >> 24);
      low_ <<= 8;
      range_ <<= 8;
    }
  }
  void Code(uint32_t from, uint32_t to, uint32_t total) {
    uint32_t r = range_ / total;
    low_ += from * r;
    range_ = r * (to - from);
  }
  void CodeBinary(uint32_t from, uint32_t to) {
    uint32_t r = range_ >> kBinScaleBits;
    low_ += from * r;
    range_ = r * (to - from);
  }

  void EncodeBinary(int c) {
    uint16_t* bs = BinCell();
    if (Sym(OneState(minCtx_)) == c) {
      CodeBinary(0, *bs);
      BinaryHit(bs);
    } else {
      CodeBinary(*bs, kBinScale);
      BinaryEscape(bs);
    }
  }

  void EncodeFirst(int c) {
    const uint32_t total = Total(minCtx_);
    const uint32_t n = Count(minCtx_);
    uint32_t s = States(minCtx_);
    if (Sym(s) == c) {
      CodeCheck(0, Freq(s), total);
      FirstHitAtZero(s, total);
      return;
    }
    prevSuccess_ = 0;
    uint32_t cum = Freq(s);
    for (uint32_t i = 1; i < n; ++i) {
      s += kStateSize;
      if (Sym(s) == c) {
        CodeCheck(cum, cum + Freq(s), total);
        FirstHitLater(s);
        return;
      }
      cum += Freq(s);
    }
    CodeCheck(cum, total, total);
    MaskAll(minCtx_);
    numMasked_ = static_cast<int>(n);
    found_ = 0;
  }

  void EncodeMasked(int c) {
    uint32_t escFreq;
    SeeContext* see = SeeFor(escFreq);
    const uint32_t n = Count(minCtx_);
    uint32_t s = States(minCtx_);
    uint32_t sum = 0;
    uint32_t hit = 0;
    uint32_t hitLow = 0;
    // Every state is marked on the way; after a hit the marks are stale at
    // once, because the escape counter moves on. The symbol coded is never
    // masked: it would have been found in the context that masked it.
    for (uint32_t i = 0; i < n; ++i, s += kStateSize) {
      const uint8_t sym = h_[s];
      const uint32_t unmasked = mask_[sym] != escCount_ ? 1u : 0u;
      mask_[sym] = escCount_;
      if (sym == c) {
        hit = s;
        hitLow = sum;
      }
      sum += Freq(s) & (0u - unmasked);
    }
    const uint32_t scale = sum + escFreq;
    if (hit != 0) {
      CodeCheck(hitLow, hitLow + Freq(hit), scale);
      MaskedHit(see, hit);
    } else {
      CodeCheck(sum, scale, scale);
      MaskedEscape(see, scale);
    }
  }

  // A total above the range would collapse the interval; the model keeps
  // totals far below it, so this only guards against a model fault.
  void CodeCheck(uint32_t from, uint32_t to, uint32_t total) {
    if (total == 0 || total > range_ || to <= from || to > total) {
      broken_ = true;
      return;
    }
    Code(from, to, total);
  }

  uint8_t* out_;
  uint32_t capacity_;
  uint32_t pos_ = 4;
  bool overflow_ = false;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

class Decoder : public Model {
 public:
  Decoder(const uint8_t* in, uint32_t size) : in_(in), size_(size) {}

  // Decodes up to the end marker; false on damaged or truncated input or when
  // the output would exceed `capacity`.
  bool Run(uint8_t* out, uint32_t capacity, uint32_t& produced) {
    for (int k = 0; k < 4; ++k) code_ = (code_ << 8) | Next();
    uint32_t pos = 0;
    for (;;) {
      if (Count(minCtx_) != 1)
        DecodeFirst();
      else
        DecodeBinary();
      while (found_ == 0) {
        Normalize();
        if (broken_) return false;
        if (!EscapeToSuffix()) {
          produced = pos;
          return !pastEnd_;
        }
        DecodeMasked();
      }
      if (broken_ || pos == capacity) return false;
      out[pos++] = Sym(found_);
      AfterSymbol();
      Normalize();
      if (broken_) return false;
    }
  }

 private:
  // A byte after the end of the input reads as all ones; the coded buffer is
  // then truncated, since a whole one is consumed exactly.
  uint32_t Next() {
    if (pos_ < size_) return in_[pos_++];
    pastEnd_ = true;
    return 0xFFFFFFFFu;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) return;
        range_ = (0u - low_) & (kBot - 1);
      }
      code_ = (code_ << 8) | Next();
      low_ <<= 8;
      range_ <<= 8;
    }
  }
  // Scales the range for `total`; 0 marks a range the total does not fit in.
  uint32_t GetCount(uint32_t total) {
    range_ /= total;
    if (range_ == 0) {
      broken_ = true;
      return 0;
    }
    return (code_ - low_) / range_;
  }
  void Decode(uint32_t from, uint32_t to) {
    low_ += range_ * from;
    range_ *= to - from;
  }

  void DecodeBinary() {
    uint16_t* bs = BinCell();
    range_ >>= kBinScaleBits;
    uint32_t count = (code_ - low_) / range_;
    if (count < *bs) {
      Decode(0, *bs);
      BinaryHit(bs);
    } else {
      Decode(*bs, kBinScale);
      BinaryEscape(bs);
    }
  }

  void DecodeFirst() {
    const uint32_t total = Total(minCtx_);
    const uint32_t n = Count(minCtx_);
    uint32_t s = States(minCtx_);
    uint32_t count = GetCount(total);
    if (broken_) {
      found_ = 0;
      return;
    }
    uint32_t hi = Freq(s);
    if (count < hi) {
      Decode(0, hi);
      FirstHitAtZero(s, total);
      return;
    }
    prevSuccess_ = 0;
    for (uint32_t i = 1; i < n; ++i) {
      s += kStateSize;
      hi += Freq(s);
      if (hi > count) {
        Decode(hi - Freq(s), hi);
        FirstHitLater(s);
        return;
      }
    }
    if (hi >= total) {
      broken_ = true;
      found_ = 0;
      return;
    }
    Decode(hi, total);
    MaskAll(minCtx_);
    numMasked_ = static_cast<int>(n);
    found_ = 0;
  }

  void DecodeMasked() {
    uint32_t escFreq;
    SeeContext* see = SeeFor(escFreq);
    const uint32_t n = Count(minCtx_);
    uint32_t listed[256];
    uint32_t m = 0;
    uint32_t sum = 0;
    uint32_t s = States(minCtx_);
    for (uint32_t i = 0; i < n; ++i, s += kStateSize) {
      const uint32_t unmasked = mask_[h_[s]] != escCount_ ? 1u : 0u;
      listed[m] = s;
      m += unmasked;
      sum += Freq(s) & (0u - unmasked);
    }
    const uint32_t scale = sum + escFreq;
    uint32_t count = GetCount(scale);
    if (broken_) {
      found_ = 0;
      return;
    }
    if (count < sum) {
      uint32_t hi = 0;
      for (uint32_t i = 0; i < m; ++i) {
        hi += Freq(listed[i]);
        if (hi > count) {
          Decode(hi - Freq(listed[i]), hi);
          MaskedHit(see, listed[i]);
          return;
        }
      }
    }
    Decode(sum, scale);
    for (uint32_t i = 0; i < m; ++i) mask_[Sym(listed[i])] = escCount_;
    MaskedEscape(see, scale);
    found_ = 0;
  }

  const uint8_t* in_;
  uint32_t size_;
  uint32_t pos_ = 4;
  bool pastEnd_ = false;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t code_ = 0;
};

}  // namespace

int32_t PPMCompressBuffer(const uint8_t* in, int32_t inSize, uint8_t* out, int32_t outCapacity, int32_t order,
                          int32_t memoryMiB) {
  if (inSize < 0 || (inSize > 0 && in == nullptr) || out == nullptr || outCapacity < 4) return 0;
  if (order < 2 || order > kMaxOrder || memoryMiB < 1 || memoryMiB > 256) return 0;
  uint32_t header = static_cast<uint32_t>(order - 1) | (static_cast<uint32_t>(memoryMiB - 1) << 4) | (kVariant << 12);
  vcl::StoreLE32(out, header);
  Encoder encoder(out, static_cast<uint32_t>(outCapacity));
  if (!encoder.Open(static_cast<uint32_t>(memoryMiB), order)) return 0;
  uint32_t written = 0;
  if (!encoder.Run(in, static_cast<uint32_t>(inSize), written)) return 0;
  return static_cast<int32_t>(written);
}

int32_t PPMDecompressBuffer(const uint8_t* in, int32_t inSize, uint8_t* out, int32_t outCapacity) {
  if (in == nullptr || inSize < 4 || outCapacity < 0 || (outCapacity > 0 && out == nullptr)) return 0;
  uint32_t header = vcl::LoadLE32(in);
  if ((header >> 12) != kVariant) return 0;
  int order = static_cast<int>(header & 0xF) + 1;
  uint32_t memoryMiB = ((header >> 4) & 0xFF) + 1;
  if (order < 2) return 0;
  Decoder decoder(in, static_cast<uint32_t>(inSize));
  if (!decoder.Open(memoryMiB, order)) return 0;
  uint32_t produced = 0;
  if (!decoder.Run(out, static_cast<uint32_t>(outCapacity), produced)) return 0;
  return static_cast<int32_t>(produced);
}

}  // namespace nvl
