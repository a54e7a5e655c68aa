#include "nivoladb/streams/NVLDecUtil.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/rtl/SysUtils.h"
#include "nivoladb/streams/NVLDecConst2.h"

namespace nvl {

TProgressEvent Progress;
uint16_t IdentityBase = 0x1234;

void DoProgress(const void* sender, int64_t current, int64_t maximal) {
  if (Progress) Progress(sender, current, maximal);
}

// ---------------------------------------------------------------------------
// Live protection objects
// ---------------------------------------------------------------------------

namespace {

struct LiveSet {
  std::mutex lock;
  std::unordered_set<const void*> objects;
};

LiveSet& Live() {
  static LiveSet* set = new LiveSet;  // never destroyed: objects may outlive statics
  return *set;
}

}  // namespace

bool IsLiveProtection(const void* p) {
  if (!p) return false;
  LiveSet& s = Live();
  std::lock_guard<std::mutex> g(s.lock);
  return s.objects.count(p) != 0;
}

// ---------------------------------------------------------------------------
// TProtection
// ---------------------------------------------------------------------------

namespace {

// Runs `f` at scope exit; an exception from `f` is dropped while another one is
// already propagating.
template <class F>
class AtExit {
 public:
  explicit AtExit(F f) : FF(std::move(f)), FCount(std::uncaught_exceptions()) {}
  ~AtExit() noexcept(false) {
    if (std::uncaught_exceptions() > FCount) {
      try {
        FF();
      } catch (...) {
      }
    } else {
      FF();
    }
  }

 private:
  F FF;
  int FCount;
};

}  // namespace


TProtection::TProtection(TProtection* protection) {
  {
    LiveSet& s = Live();
    std::lock_guard<std::mutex> g(s.lock);
    s.objects.insert(static_cast<const void*>(this));
  }
  SetProtection(protection);
}

TProtection::~TProtection() {
  TProtection* chained = std::exchange(FProtection, nullptr);
  {
    LiveSet& s = Live();
    std::lock_guard<std::mutex> g(s.lock);
    s.objects.erase(static_cast<const void*>(this));
  }
  Release(chained);
}

TProtection* TProtection::GetProtection() {
  if (FProtection && !IsObject(FProtection)) FProtection = nullptr;
  return FProtection;
}

void TProtection::SetProtection(TProtection* value) {
  if (value == FProtection) return;
  // Walk the new chain; a link that is no longer live ends it.
  for (TProtection* p = value; p && IsObject(p); p = p->FProtection) {
    if (p == this) throw EProtection(sProtectionCircular);
  }
  // The new object is counted before the old one goes: releasing the old chain
  // must not free an object that is being chained from it.
  const bool live = IsObject(value);
  if (live) AddRef(value);
  Release(std::exchange(FProtection, nullptr));
  if (live) FProtection = value;
}

int32_t TProtection::AddRef(TProtection* p) { return IsObject(p) ? p->_AddRef() : 0; }

int32_t TProtection::Release(TProtection* p) { return IsObject(p) ? p->_Release() : 0; }

void TProtection::CodeInit(TPAction action) {
  if (TProtection* p = GetProtection()) p->CodeInit(action);
}

void TProtection::CodeDone(TPAction action) {
  if (TProtection* p = GetProtection()) p->CodeDone(action);
}

void TProtection::CodeBuf(void* buffer, int32_t size, TPAction action) {
  if (TProtection* p = GetProtection()) p->CodeBuf(buffer, size, action);
}

void TProtection::CodeBuffer(void* buffer, int32_t size, TPAction action) {
  CodeInit(action);
  AtExit done([&] { CodeDone(action); });
  CodeBuf(buffer, size, action);
}

void TProtection::CodeStream(vcl::TStream* source, vcl::TStream* dest, int64_t dataSize, TPAction action) {
  constexpr int32_t kBufSize = 4096;
  if (!source) return;
  if (!dest) dest = source;
  if (dataSize < 0) {
    source->SetPosition(0);
    dataSize = source->Size();
  }
  CodeInit(action);
  std::unique_ptr<uint8_t[]> buf;
  AtExit finish([&] {
    DoProgress(this, 0, 0);
    buf.reset();
    CodeDone(action);
  });
  DoProgress(this, 0, dataSize);
  buf = std::make_unique<uint8_t[]>(kBufSize);
  int64_t done = 0;
  if (action == paCalc) {
    while (done < dataSize) {
      int32_t n = source->Read(buf.get(), static_cast<int32_t>(std::min<int64_t>(kBufSize, dataSize - done)));
      if (n <= 0) break;
      CodeBuf(buf.get(), n, action);
      done += n;
      DoProgress(this, done, dataSize);
    }
    return;
  }
  int64_t srcPos = source->Position();
  int64_t dstPos = dest->Position();
  while (done < dataSize) {
    source->SetPosition(srcPos);
    int32_t n = source->Read(buf.get(), static_cast<int32_t>(std::min<int64_t>(kBufSize, dataSize - done)));
    if (n <= 0) break;
    srcPos = source->Position();
    CodeBuf(buf.get(), n, action);
    dest->SetPosition(dstPos);
    dest->WriteBuffer(buf.get(), n);
    dstPos = dest->Position();
    done += n;
    DoProgress(this, done, dataSize);
  }
}

namespace {

bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

}  // namespace

void TProtection::CodeFile(const std::string& source, const std::string& dest, TPAction action) {
  if (!vcl::SameText(source, dest) && (!IsBlank(dest) || action == paCalc)) {
    vcl::TFileStream src(source, vcl::fmOpenRead | vcl::fmShareDenyNone);
    if (action == paCalc) {
      CodeStream(&src, &src, -1, action);
      return;
    }
    vcl::TFileStream dst(dest, vcl::fmCreate);
    CodeStream(&src, &dst, -1, action);
    dst.SetSize(dst.Position());
  } else {
    vcl::TFileStream src(source, vcl::fmOpenReadWrite);
    CodeStream(&src, &src, -1, action);
  }
}

std::string TProtection::CodeString(const std::string& source, TPAction action, int32_t format) {
  if (source.empty()) return std::string();
  std::string bytes = action == paDecode ? FormatToStr(source, format) : source;
  vcl::TStringStream s(std::move(bytes));
  CodeStream(&s, &s, s.Size(), action);
  if (action == paDecode) return s.DataString();
  return StrToFormat(s.DataString(), format);
}

uint16_t TProtection::Identity(std::string_view className) {
  return static_cast<uint16_t>(~CRC16(IdentityBase, className.data(), static_cast<int32_t>(className.size())));
}

// ---------------------------------------------------------------------------
// String formats
// ---------------------------------------------------------------------------

namespace {

int32_t InputLength(const void* value, int32_t len) {
  if (!value) return 0;
  if (len < 0) return static_cast<int32_t>(std::strlen(static_cast<const char*>(value)));
  return len;
}

std::string_view Input(const void* value, int32_t len) {
  return std::string_view(static_cast<const char*>(value), static_cast<size_t>(InputLength(value, len)));
}

bool AllInTable(std::string_view text, std::string_view table) {
  return std::all_of(text.begin(), text.end(), [&](char c) { return table.find(c) != std::string_view::npos; });
}

// The separators of the hexadecimal tables after the letters: '\' and '*' are
// separators too.
constexpr char kHexTable[] =
    "0123456789ABCDEFX$ abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
constexpr char kHexLTable[] =
    "0123456789abcdefX$ ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
constexpr char kMime64Table[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= $()[]{},;:-_\\*\"'\t\n\r";
constexpr char kUUTable[] =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_ \t\n\r";
constexpr char kXXTable[] =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz \"()[]'\t\n\r";

static_assert(sizeof(kHexTable) - 1 == 48);
static_assert(sizeof(kMime64Table) - 1 == 85);
static_assert(sizeof(kUUTable) - 1 == 68);
static_assert(sizeof(kXXTable) - 1 == 74);

// Value of `c` among the first 64 characters of a coding table, or -1.
struct CodeLookup {
  std::array<int8_t, 256> value{};
  explicit CodeLookup(std::string_view table) {
    value.fill(-1);
    for (int i = 0; i < 64; ++i) value[static_cast<uint8_t>(table[static_cast<size_t>(i)])] = static_cast<int8_t>(i);
  }
  int operator()(char c) const { return value[static_cast<uint8_t>(c)]; }
};

}  // namespace

const TStringFormat& TStringFormat::Class() {
  static const TStringFormat instance;
  return instance;
}

std::string TStringFormat::ToStr(const void* value, int32_t len) const { return std::string(Input(value, len)); }
std::string TStringFormat::StrTo(const void* value, int32_t len) const { return std::string(Input(value, len)); }
std::string TStringFormat::Name() const { return sFmtCopy; }
bool TStringFormat::IsValid(const void*, int32_t, bool) const { return true; }

const TStringFormat_HEX& TStringFormat_HEX::Class() {
  static const TStringFormat_HEX instance;
  return instance;
}

std::string_view TStringFormat_HEX::CharTable() const { return std::string_view(kHexTable, sizeof kHexTable - 1); }
std::string TStringFormat_HEX::Name() const { return sFmtHEX; }

std::string TStringFormat_HEX::StrTo(const void* value, int32_t len) const {
  std::string_view in = Input(value, len);
  std::string_view digits = CharTable().substr(0, 16);
  std::string out;
  out.reserve(in.size() * 2);
  for (char c : in) {
    auto b = static_cast<uint8_t>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string TStringFormat_HEX::ToStr(const void* value, int32_t len) const {
  std::string_view in = Input(value, len);
  std::string out;
  bool restarted = false;
  bool high = true;
  uint8_t pending = 0;
  for (char c : in) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c == 'X' || c == 'x' || c == '$') {
      if (!restarted) {
        restarted = true;
        out.clear();
        high = true;
      }
      continue;
    } else {
      continue;
    }
    if (high) {
      pending = static_cast<uint8_t>(v << 4);
    } else {
      out += static_cast<char>(pending | v);
    }
    high = !high;
  }
  return out;
}

bool TStringFormat_HEX::IsValid(const void* value, int32_t len, bool toStr) const {
  return !toStr || AllInTable(Input(value, len), CharTable());
}

const TStringFormat_HEXL& TStringFormat_HEXL::Class() {
  static const TStringFormat_HEXL instance;
  return instance;
}
std::string TStringFormat_HEXL::Name() const { return sFmtHEXL; }
std::string_view TStringFormat_HEXL::CharTable() const { return std::string_view(kHexLTable, sizeof kHexLTable - 1); }

const TStringFormat_MIME64& TStringFormat_MIME64::Class() {
  static const TStringFormat_MIME64 instance;
  return instance;
}
std::string TStringFormat_MIME64::Name() const { return sFmtMIME64; }
std::string_view TStringFormat_MIME64::CharTable() const {
  return std::string_view(kMime64Table, sizeof kMime64Table - 1);
}

std::string TStringFormat_MIME64::StrTo(const void* value, int32_t len) const {
  std::string_view in = Input(value, len);
  std::string_view table = CharTable();
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(in[i + 1])) << 8 | static_cast<uint8_t>(in[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[i + 1])) << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += rest == 2 ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string TStringFormat_MIME64::ToStr(const void* value, int32_t len) const {
  static const CodeLookup lookup(std::string_view(kMime64Table, 64));
  std::string_view in = Input(value, len);
  std::string text;
  text.reserve(in.size() + 3);
  for (char c : in)
    if (c == '=' || lookup(c) >= 0) text += c;
  while (text.size() % 4 != 0) text += '=';
  std::string out;
  out.reserve(text.size() / 4 * 3);
  size_t pads = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      int d = 0;
      if (c == '=') {
        ++pads;
      } else {
        d = lookup(c);
      }
      v = v << 6 | static_cast<uint32_t>(d);
    }
    out += static_cast<char>(v >> 16);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
  }
  out.resize(out.size() > pads ? out.size() - pads : 0);
  return out;
}

const TStringFormat_UU& TStringFormat_UU::Class() {
  static const TStringFormat_UU instance;
  return instance;
}
std::string TStringFormat_UU::Name() const { return sFmtUU; }
std::string_view TStringFormat_UU::CharTable() const { return std::string_view(kUUTable, sizeof kUUTable - 1); }

std::string TStringFormat_UU::StrTo(const void* value, int32_t len) const {
  constexpr size_t kLine = 45;
  std::string_view in = Input(value, len);
  std::string_view table = CharTable();
  std::string out;
  out.reserve((in.size() / kLine + 1) * 61);
  for (size_t start = 0; start < in.size(); start += kLine) {
    size_t n = std::min(kLine, in.size() - start);
    out += table[n];
    for (size_t i = 0; i < n; i += 3) {
      uint32_t v = 0;
      for (size_t k = 0; k < 3; ++k)
        v = v << 8 | (i + k < n ? static_cast<uint8_t>(in[start + i + k]) : 0u);
      out += table[v >> 18];
      out += table[(v >> 12) & 63];
      out += table[(v >> 6) & 63];
      out += table[v & 63];
    }
  }
  return out;
}

std::string TStringFormat_UU::ToStr(const void* value, int32_t len) const {
  std::string_view table = CharTable();
  CodeLookup lookup(table);
  std::string_view in = Input(value, len);
  auto refuse = [&] { throw EStringFormat(vcl::Format(sInvalidStringFormat, {Name()})); };
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    int n = lookup(in[i++]);
    if (n < 0 || n > 45) refuse();
    for (int produced = 0; produced < n;) {
      uint32_t v = 0;
      for (int k = 0; k < 4; ++k) {
        int d;
        do {
          if (i >= in.size()) refuse();  // the text ends inside a line
          d = lookup(in[i++]);
        } while (d < 0);
        v = v << 6 | static_cast<uint32_t>(d);
      }
      for (int k = 0; k < 3 && produced < n; ++k, ++produced) out += static_cast<char>((v >> (16 - 8 * k)) & 0xFF);
    }
  }
  return out;
}

// Each line announces 4 characters per started group of 3 bytes, the count the
// encoder writes.
bool TStringFormat_UU::IsValid(const void* value, int32_t len, bool toStr) const {
  if (!toStr) return true;
  std::string_view table = CharTable();
  std::string_view in = Input(value, len);
  if (!AllInTable(in, table)) return false;
  int32_t expected = 0;
  for (char c : in) {
    auto v = static_cast<int32_t>(table.find(c));
    if (expected == 0) {
      if (v > 45) return false;
      expected = (v + 2) / 3 * 4;
    } else if (v < 64) {
      --expected;
    }
  }
  return expected == 0;
}

const TStringFormat_XX& TStringFormat_XX::Class() {
  static const TStringFormat_XX instance;
  return instance;
}
std::string TStringFormat_XX::Name() const { return sFmtXX; }
std::string_view TStringFormat_XX::CharTable() const { return std::string_view(kXXTable, sizeof kXXTable - 1); }

// ---------------------------------------------------------------------------
// Registry and conversions
// ---------------------------------------------------------------------------

namespace {

struct Registry {
  std::vector<TStringFormatClass> formats;
  int32_t defaultFormat = 4196;
};

Registry& Formats() {
  static Registry* r = new Registry;  // lives to the end of the process
  return *r;
}

TStringFormatClass FindFormat(int32_t format) {
  Registry& r = Formats();
  if (format == -1) format = r.defaultFormat;
  for (TStringFormatClass f : r.formats)
    if (f->Format() == format) return f;
  return nullptr;
}

TStringFormatClass NeedFormat(int32_t format) {
  TStringFormatClass f = FindFormat(format);
  if (!f) throw EStringFormat(vcl::Format(sStringFormatExists, {format}));
  return f;
}

struct UnitInit {
  UnitInit() {
    RegisterStringFormats({&TStringFormat::Class(), &TStringFormat_HEX::Class(), &TStringFormat_HEXL::Class(),
                           &TStringFormat_MIME64::Class(), &TStringFormat_UU::Class(),
                           &TStringFormat_XX::Class()});
  }
} gUnitInit;

}  // namespace

void RegisterStringFormats(std::initializer_list<TStringFormatClass> formats) {
  Registry& r = Formats();
  for (TStringFormatClass f : formats) {
    if (!f || f->Format() == -1) continue;
    auto it = std::find_if(r.formats.begin(), r.formats.end(),
                           [&](TStringFormatClass g) { return g->Format() == f->Format(); });
    if (it != r.formats.end()) {
      *it = f;
    } else {
      r.formats.push_back(f);
    }
  }
}

TStringFormatClass StringFormat(int32_t format) { return FindFormat(format); }

void GetStringFormats(std::vector<std::pair<std::string, TStringFormatClass>>& list) {
  for (TStringFormatClass f : Formats().formats) list.emplace_back(f->Name(), f);
}

int32_t DefaultStringFormat() { return Formats().defaultFormat; }

void SetDefaultStringFormat(int32_t format) {
  Formats().defaultFormat = (format == -1 || !FindFormat(format)) ? 4196 : format;
}

std::string StrToFormat(const void* value, int32_t len, int32_t format) {
  len = InputLength(value, len);
  if (len == 0 || format == 0) return std::string();
  TStringFormatClass f = NeedFormat(format);
  if (!f->IsValid(value, len, false)) throw EStringFormat(vcl::Format(sInvalidFormatString, {f->Name()}));
  return f->StrTo(value, len);
}

std::string FormatToStr(const void* value, int32_t len, int32_t format) {
  len = InputLength(value, len);
  if (len == 0 || format == 0) return std::string();
  TStringFormatClass f = NeedFormat(format);
  if (!f->IsValid(value, len, true)) throw EStringFormat(vcl::Format(sInvalidStringFormat, {f->Name()}));
  return f->ToStr(value, len);
}

std::string ConvertFormat(const void* value, int32_t len, int32_t fromFormat, int32_t toFormat) {
  len = InputLength(value, len);
  if (len == 0 || fromFormat == 0 || toFormat == 0) return std::string();
  if (fromFormat == toFormat) return std::string(static_cast<const char*>(value), static_cast<size_t>(len));
  std::string bytes = FormatToStr(value, len, fromFormat);
  return StrToFormat(bytes.data(), static_cast<int32_t>(bytes.size()), toFormat);
}

bool IsValidFormat(const void* value, int32_t len, int32_t format) {
  len = InputLength(value, len);
  if (len == 0) return true;
  TStringFormatClass f = FindFormat(format);
  return f && f->IsValid(value, len, true);
}

bool IsValidString(const void* value, int32_t len, int32_t format) {
  len = InputLength(value, len);
  if (len == 0) return true;
  TStringFormatClass f = FindFormat(format);
  return f && f->IsValid(value, len, false);
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

uint32_t SwapBits(uint32_t value) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i, value >>= 1) r = r << 1 | (value & 1);
  return r;
}

int32_t LSBit(uint32_t value) { return value == 0 ? 0 : __builtin_ctz(value); }
int32_t MSBit(uint32_t value) { return value == 0 ? 0 : 31 - __builtin_clz(value); }
int32_t OneBit(uint32_t value) { return (value != 0 && (value & (value - 1)) == 0) ? __builtin_ctz(value) : 0; }

int32_t MemCompare(const void* p1, const void* p2, int32_t size) {
  const auto* a = static_cast<const uint8_t*>(p1);
  const auto* b = static_cast<const uint8_t*>(p2);
  for (int32_t i = 0; i < size; ++i)
    if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
  return 0;
}

void XORBuffers(const void* a, const void* b, int32_t size, void* dest) {
  const auto* pa = static_cast<const uint8_t*>(a);
  const auto* pb = static_cast<const uint8_t*>(b);
  auto* pd = static_cast<uint8_t*>(dest);
  for (int32_t i = 0; i < size; ++i) pd[i] = static_cast<uint8_t>(pa[i] ^ pb[i]);
}

namespace {

uint32_t SwapIntegerImpl(uint32_t value) { return __builtin_bswap32(value); }

void SwapIntegerBufferImpl(const void* source, void* dest, int32_t count) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  for (int32_t i = 0; i < count; ++i) {
    uint32_t w;
    std::memcpy(&w, s + 4 * i, 4);
    w = __builtin_bswap32(w);
    std::memcpy(d + 4 * i, &w, 4);
  }
}

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}
constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();

}  // namespace

uint32_t (*SwapInteger)(uint32_t) = SwapIntegerImpl;
void (*SwapIntegerBuffer)(const void*, void*, int32_t) = SwapIntegerBufferImpl;

uint16_t CRC16(uint16_t crc, const void* data, int32_t len) {
  if (!data || len <= 0) return crc;
  const auto* p = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < len; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ p[i]) & 0xFF]);
  return crc;
}

uint32_t RndXORBuffer(uint32_t seed, void* buffer, int32_t size) {
  if (!buffer) return seed;
  auto* p = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < size; ++i) {
    seed ^= p[i];
    seed = seed * 134775813u + 1u;
    p[i] = static_cast<uint8_t>(seed >> 24);
  }
  return seed;
}

uint32_t RndTimeSeed() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  uint32_t seed = static_cast<uint32_t>(((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000 + ms);
  auto counter = static_cast<uint64_t>(PerfCounter());
  return seed ^ static_cast<uint32_t>(counter) ^ static_cast<uint32_t>(counter >> 32);
}

std::string InsertCR(const std::string& value, int32_t blockSize) {
  if (blockSize < 1 || static_cast<size_t>(blockSize) >= value.size()) return value;
  std::string out;
  auto step = static_cast<size_t>(blockSize);
  size_t i = 0;
  for (; i + step <= value.size(); i += step) {
    out.append(value, i, step);
    out += "\r\n";
  }
  out.append(value, i, std::string::npos);
  return out;
}

std::string DeleteCR(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string InsertBlocks(const std::string& value, const std::string& blockStart, const std::string& blockEnd,
                         int32_t blockSize) {
  if (blockSize <= 0 || static_cast<size_t>(blockSize) >= value.size()) return value;
  std::string out;
  auto step = static_cast<size_t>(blockSize);
  for (size_t i = 0; i < value.size(); i += step) {
    out += blockStart;
    out.append(value, i, step);
    out += blockEnd;
  }
  return out;
}

std::string RemoveBlocks(const std::string& value, const std::string& blockStart, const std::string& blockEnd) {
  std::string out;
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t start = pos;
    if (!blockStart.empty()) {
      size_t s = value.find(blockStart, pos);
      if (s == std::string::npos) break;
      start = s + blockStart.size();
    }
    size_t end = blockEnd.empty() ? std::string::npos : value.find(blockEnd, start);
    if (end == std::string::npos) {
      out.append(value, start, std::string::npos);
      break;
    }
    out.append(value, start, end - start);
    pos = end + blockEnd.size();
    if (blockStart.empty() && blockEnd.empty()) break;
  }
  return out;
}

std::string GetShortClassName(std::string_view className) {
  size_t p = className.find('_');
  return std::string(p == std::string_view::npos ? className : className.substr(p + 1));
}

double PerfCounter() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double PerfFreq() { return 1e9; }

int32_t CPUType() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  auto family = static_cast<int32_t>((eax >> 8) & 0xF);
  if (family == 0xF) family += static_cast<int32_t>((eax >> 20) & 0xFF);
  return family;
#else
  return 0;
#endif
}

const uint8_t* GetTestVector() {
  // Bytes i * 37 + 11 (mod 256), i = 0 .. 31: every value distinct, no zero byte.
  static constexpr std::array<uint8_t, 32> kVector = [] {
    std::array<uint8_t, 32> v{};
    for (int i = 0; i < 32; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + 11);
    return v;
  }();
  return kVector.data();
}

}  // namespace nvl
