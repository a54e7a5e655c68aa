// Whole-buffer compression: the dispatch against zlib and libbzip2 called
// directly on the same buffers, and the PPM coder's speed and ratio beside zlib
// and bzip2 at their highest levels.
//
// The direct calls allocate their output per call as a caller of a whole-buffer
// service would, so the difference shown is the dispatch's own cost (its growing
// output block and final shrink). Reported time is the dispatch's; the counter
// "vs_direct" is its time over the direct call's, "ratio" the compression ratio.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/System.h"
#include "nivoladb/streams/NVLCompression.h"

namespace {

// Measures packing and unpacking of one generated 1 MiB text through the engine's dispatch and,
// for zlib and bzip2, through those libraries' own whole-buffer calls. Paired drives every
// benchmark: it packs the corpus once to obtain the compression ratio and the decompressors'
// input, then times the dispatch and its peer within each iteration. The corpus is a shared static
// that is only read after it is built. Each timed call allocates its output, checks the result and
// frees the block, so all three costs fall inside the measurement on both sides.
constexpr int32_t kCorpusSize = 1 << 20;

// English-like text: pseudo-words built from syllables, drawn with a Zipf-like
// distribution, with punctuation and line breaks.
const std::vector<uint8_t>& TextCorpus() {
  // Built on the first call, which happens in Paired's setup, before any timing starts. Later
  // calls return the same vector.
  static const std::vector<uint8_t> corpus = [] {
    static const char* const kSyllables[] = {"ta", "ble", "in", "dex", "re", "cord", "pa", "ge", "lo", "ck",
                                             "da", "ta", "ba", "se", "que", "ry", "se", "le", "ct", "on",
                                             "the", "and", "of", "to", "is", "st", "er", "ing", "ment", "al"};
    std::mt19937 rng(42);
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
      std::string w;
      int n = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < n; ++k) w += kSyllables[rng() % (sizeof kSyllables / sizeof kSyllables[0])];
      words.push_back(w);
    }
    std::vector<double> weights;
    // Word i gets weight 1/(i + 1): the first word is twice as likely as the second and 3000 times
    // as likely as the last.
    for (size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
    // The standard leaves the algorithm of discrete_distribution open, so another standard library
    // may produce a different corpus, and slightly different ratios, from the same seed.
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    std::vector<uint8_t> out;
    out.reserve(kCorpusSize);
    int inSentence = 0;
    while (out.size() < static_cast<size_t>(kCorpusSize)) {
      std::string w = words[pick(rng)];
      // Capitalises the first word of a sentence. The shift works because every syllable begins
      // with a lower-case letter: 't' becomes 'T'.
      if (inSentence == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      ++inSentence;
      const char* sep = " ";
      // The counter already includes this word, so a sentence has at least seven. From then on
      // each word ends it with a chance of 1 in 8, and one ending in five also breaks the line.
      if (inSentence > 6 && rng() % 8 == 0) {
        sep = rng() % 5 == 0 ? ".\n" : ". ";
        inSentence = 0;
      } else if (rng() % 12 == 0) {
        sep = ", ";
      }
      w += sep;
      // The test per character cuts the last word short, so the corpus holds exactly kCorpusSize
      // bytes. The callers rely on this, passing that constant as the input length.
      for (char c : w)
        if (out.size() < static_cast<size_t>(kCorpusSize)) out.push_back(static_cast<uint8_t>(c));
    }
    return out;
  }();
  return corpus;
}

struct Packed {
  std::vector<uint8_t> bytes;
};

Packed DispatchPack(nvl::TNVLCompressionAlgorithm algorithm, uint8_t level) {
  const auto& in = TextCorpus();
  void* out = nullptr;
  int32_t size = 0;
  if (!nvl::NVLInternalCompressBuffer(algorithm, level, in.data(), kCorpusSize, out, size)) std::abort();
  // Holds the dispatch's block while its bytes are copied into the vector that the caller keeps.
  vcl::THeapBlock owner(out);
  const auto* p = static_cast<const uint8_t*>(out);
  return Packed{std::vector<uint8_t>(p, p + size)};
}

void SetCounters(benchmark::State& state, int32_t packedSize) {
  // Counts uncompressed bytes in both directions, so the throughput of packing and unpacking can
  // be compared. A ratio of 4 means that the packed form is a quarter of the original.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCorpusSize);
  state.counters["ratio"] = static_cast<double>(kCorpusSize) / packedSize;
}

// One call of the dispatch or of its direct peer; aborts on a failure or a wrong
// result, since a benchmark of a broken coder means nothing.
using Call = void (*)(const Packed& packed, int level);

void DispatchCompressCall(nvl::TNVLCompressionAlgorithm algorithm, int level) {
  const auto& in = TextCorpus();
  void* out = nullptr;
  int32_t size = 0;
  if (!nvl::NVLInternalCompressBuffer(algorithm, static_cast<uint8_t>(level), in.data(), kCorpusSize, out, size))
    std::abort();
  benchmark::DoNotOptimize(out);
  // Released within the timed call, as the direct peers do, but through the engine's own allocator
  // and not std::free.
  vcl::FreeMem(out);
}

void DispatchDecompressCall(nvl::TNVLCompressionAlgorithm algorithm, const Packed& packed) {
  void* out = nullptr;
  int32_t size = kCorpusSize;
  if (!nvl::NVLInternalDecompressBuffer(algorithm, packed.bytes.data(), static_cast<int32_t>(packed.bytes.size()),
                                        out, size) ||
      size != kCorpusSize)
    std::abort();
  benchmark::DoNotOptimize(out);
  vcl::FreeMem(out);
}

void DirectZlibCompress(const Packed&, int level) {
  const auto& in = TextCorpus();
  // compressBound gives the worst case for this input length, so compress2 cannot run out of room.
  // It then replaces size with the length actually written.
  uLongf size = compressBound(kCorpusSize);
  auto* out = static_cast<Bytef*>(std::malloc(size));
  if (compress2(out, &size, in.data(), kCorpusSize, level) != Z_OK) std::abort();
  benchmark::DoNotOptimize(out);
  std::free(out);
}

void DirectZlibDecompress(const Packed& packed, int) {
  // Goes in as the buffer's capacity and comes back as the length produced, so the comparison
  // below also catches output that is too short.
  uLongf size = kCorpusSize;
  auto* out = static_cast<Bytef*>(std::malloc(size));
  if (uncompress(out, &size, packed.bytes.data(), packed.bytes.size()) != Z_OK || size != kCorpusSize)
    std::abort();
  benchmark::DoNotOptimize(out);
  std::free(out);
}

void DirectBZipCompress(const Packed&, int level) {
  const auto& in = TextCorpus();
  // bzip2 asks for room 1% larger than the input plus 600 bytes: 1048576 + 10485 + 600 = 1059661.
  unsigned size = kCorpusSize + kCorpusSize / 100 + 600;
  auto* out = static_cast<char*>(std::malloc(size));
  // The cast is needed because libbz2 declares its source pointer non-const, although it only
  // reads from it. The level is the block size in units of 100,000 bytes, and the closing zeros
  // select no messages and the default work factor.
  if (BZ2_bzBuffToBuffCompress(out, &size, const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                               kCorpusSize, level, 0, 0) != BZ_OK)
    std::abort();
  benchmark::DoNotOptimize(out);
  std::free(out);
}

void DirectBZipDecompress(const Packed& packed, int) {
  unsigned size = kCorpusSize;
  auto* out = static_cast<char*>(std::malloc(size));
  if (BZ2_bzBuffToBuffDecompress(out, &size, const_cast<char*>(reinterpret_cast<const char*>(packed.bytes.data())),
                                 static_cast<unsigned>(packed.bytes.size()), 0, 0) != BZ_OK ||
      size != kCorpusSize)
    std::abort();
  benchmark::DoNotOptimize(out);
  std::free(out);
}

double Seconds(Call call, const Packed& packed, int level) {
  auto t0 = std::chrono::steady_clock::now();
  call(packed, level);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times the dispatch (the reported time) and its direct peer alternately in every
// iteration, so both see the same machine; "vs_direct" is the median of the
// per-iteration ratios dispatch / direct.
void Paired(benchmark::State& state, nvl::TNVLCompressionAlgorithm algorithm, bool compress, Call direct) {
  const int level = static_cast<int>(state.range(0));
  // The direct decompressors are given these bytes too, so the dispatch's output has to be a
  // stream that zlib and libbzip2 accept as it stands.
  const Packed packed = DispatchPack(algorithm, static_cast<uint8_t>(level));
  Call dispatch = nullptr;
  // Folds algorithm and direction into one number, odd for compression and even for decompression.
  // Call is a plain function pointer, so the lambdas cannot capture the algorithm and each case
  // names its own.
  switch (algorithm * 2 + (compress ? 1 : 0)) {
    case nvl::acaZLIB * 2 + 1: dispatch = [](const Packed&, int l) { DispatchCompressCall(nvl::acaZLIB, l); }; break;
    case nvl::acaZLIB * 2: dispatch = [](const Packed& p, int) { DispatchDecompressCall(nvl::acaZLIB, p); }; break;
    case nvl::acaBZIP * 2 + 1: dispatch = [](const Packed&, int l) { DispatchCompressCall(nvl::acaBZIP, l); }; break;
    case nvl::acaBZIP * 2: dispatch = [](const Packed& p, int) { DispatchDecompressCall(nvl::acaBZIP, p); }; break;
    case nvl::acaPPM * 2 + 1: dispatch = [](const Packed&, int l) { DispatchCompressCall(nvl::acaPPM, l); }; break;
    // PPM decompression is the default, so a newly added algorithm needs its own two cases or it
    // would be timed as PPM.
    default: dispatch = [](const Packed& p, int) { DispatchDecompressCall(nvl::acaPPM, p); }; break;
  }
  std::vector<double> ratios;
  bool directFirst = false;
  for (auto _ : state) {
    double d = 0, r = 0;
    // The side that goes first changes on every iteration, so neither gains steadily from caches
    // the other has warmed.
    if (direct && directFirst) r = Seconds(direct, packed, level);
    d = Seconds(dispatch, packed, level);
    if (direct && !directFirst) r = Seconds(direct, packed, level);
    directFirst = !directFirst;
    // Only the dispatch's time is reported; the peer's enters through the ratio alone.
    state.SetIterationTime(d);
    if (direct) ratios.push_back(d / r);
  }
  SetCounters(state, static_cast<int32_t>(packed.bytes.size()));
  if (!ratios.empty()) {
    // Puts the median at index size / 2 without a full sort. Five ratios give the third smallest;
    // four give the upper of the middle two.
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<long>(ratios.size() / 2), ratios.end());
    state.counters["vs_direct"] = ratios[ratios.size() / 2];
  }
}

void BM_ZlibCompress(benchmark::State& state) { Paired(state, nvl::acaZLIB, true, DirectZlibCompress); }
void BM_ZlibDecompress(benchmark::State& state) { Paired(state, nvl::acaZLIB, false, DirectZlibDecompress); }
void BM_BZipCompress(benchmark::State& state) { Paired(state, nvl::acaBZIP, true, DirectBZipCompress); }
void BM_BZipDecompress(benchmark::State& state) { Paired(state, nvl::acaBZIP, false, DirectBZipDecompress); }
// PPM has no direct peer, so the null pointer leaves the ratios empty and no "vs_direct" counter
// appears.
void BM_PPMCompress(benchmark::State& state) { Paired(state, nvl::acaPPM, true, nullptr); }
void BM_PPMDecompress(benchmark::State& state) { Paired(state, nvl::acaPPM, false, nullptr); }

}  // namespace

// Arg is the compression level that Paired reads with range(0). UseManualTime is required, since
// the loop's own time would include the peer.
BENCHMARK(BM_ZlibCompress)->Arg(1)->Arg(6)->Arg(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDecompress)->Arg(1)->Arg(6)->Arg(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BZipCompress)->Arg(1)->Arg(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BZipDecompress)->Arg(1)->Arg(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PPMCompress)->Arg(1)->Arg(5)->Arg(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PPMDecompress)->Arg(1)->Arg(5)->Arg(9)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
