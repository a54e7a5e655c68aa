#include "nivoladb/streams/NVLSecurity.h"

namespace nvl {

const std::array<const char*, 8> CryptoAlgorithmNames = {
    "Rijndael_128", "Rijndael_256", "DES_Single",  "DES_Triple",
    "Blowfish",     "Twofish_128",  "Twofish_256", "Square",
};

TCipherClass CryptoCipherClass(TNVLCryptoAlgorithm algorithm) {
  switch (algorithm) {
    case craRijndael_128:
    case craRijndael_256:
      return TCipher_Rijndael::Class();
    case craDES_Single:
      return TCipher_1DES::Class();
    case craDES_Triple:
      return TCipher_3TDES::Class();
    case craBlowfish:
      return TCipher_Blowfish::Class();
    case craTwofish_128:
    case craTwofish_256:
      return TCipher_Twofish::Class();
    case craSquare:
      return TCipher_Square::Class();
  }
  return nullptr;
}

THashClass CryptoHashClass(TNVLCryptoAlgorithm algorithm) {
  switch (algorithm) {
    case craRijndael_256:
    case craBlowfish:
    case craTwofish_256:
      return THash_RipeMD256::Class();
    case craRijndael_128:
    case craDES_Single:
    case craDES_Triple:
    case craTwofish_128:
    case craSquare:
      return THash_RipeMD128::Class();
  }
  return nullptr;
}

namespace {

// Steps 1 to 4 of the recipe.  The cipher is created unkeyed: keying it in the
// constructor with the default key hash would be wiped by InitKey before any
// use, so it has no effect on the result and only costs a second key setup.
// Passing the object's own initial vector keeps the all-0xFF vector that the
// wipe leaves, so every buffer starts its chain there.
std::unique_ptr<TCipher> MakeCipher(TNVLCryptoAlgorithm algorithm, const std::string& password) {
  const TCipherClass cls = CryptoCipherClass(algorithm);
  if (!cls) return nullptr;
  std::unique_ptr<TCipher> c = cls->Create();
  c->SetHashClass(CryptoHashClass(algorithm));
  c->InitKey(password, c->InitialVector());
  return c;
}

}  // namespace

void NVLEncryptBuffer(TNVLCryptoAlgorithm algorithm, void* buffer, int32_t size,
                      const std::string& password) {
  if (std::unique_ptr<TCipher> c = MakeCipher(algorithm, password)) c->EncodeBuffer(buffer, buffer, size);
}

void NVLDecryptBuffer(TNVLCryptoAlgorithm algorithm, void* buffer, int32_t size,
                      const std::string& password) {
  if (std::unique_ptr<TCipher> c = MakeCipher(algorithm, password)) c->DecodeBuffer(buffer, buffer, size);
}

TNVLPageCipher::TNVLPageCipher(TNVLCryptoAlgorithm algorithm, const std::string& password)
    : FAlgorithm(algorithm), FCipher(MakeCipher(algorithm, password)) {}

// Freeing the cipher wipes its key schedule, vectors and key hash.
TNVLPageCipher::~TNVLPageCipher() = default;

// Done returns the chain to the all-0xFF vector, where a fresh cipher of the
// per-buffer recipe starts.
void TNVLPageCipher::EncryptBuffer(void* buffer, int32_t size) {
  if (!FCipher) return;
  FCipher->Done();
  FCipher->EncodeBuffer(buffer, buffer, size);
}

void TNVLPageCipher::DecryptBuffer(void* buffer, int32_t size) {
  if (!FCipher) return;
  FCipher->Done();
  FCipher->DecodeBuffer(buffer, buffer, size);
}

}  // namespace nvl
