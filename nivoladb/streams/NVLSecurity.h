// Unit NVLSecurity: the eight page-encryption choices, the password record and
// the recipe that encrypts one buffer (a page's data area or the password check
// block) under a password.
//
// File-format facts: the choice is stored as one byte in the crypto header and
// in every page header; the recipe below fixes every byte of an encrypted page.
// Each buffer is encrypted on its own in cmCTS from the vector of all 0xFF
// bytes, keyed with the first bytes of the choice's hash of the password bytes;
// the length never changes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "nivoladb/streams/NVLCipher.h"

namespace nvl {

enum TNVLCryptoAlgorithm : uint8_t {
  craRijndael_128 = 0,  // TCipher_Rijndael, THash_RipeMD128: AES with a 128-bit key
  craRijndael_256 = 1,  // TCipher_Rijndael, THash_RipeMD256: AES with a 256-bit key
  craDES_Single = 2,    // TCipher_1DES, THash_RipeMD128: digest bytes 0-7
  craDES_Triple = 3,    // TCipher_3TDES, THash_RipeMD128: K1, K2 from the digest, K3 zero
  craBlowfish = 4,      // TCipher_Blowfish, THash_RipeMD256: a 32-byte key
  craTwofish_128 = 5,   // TCipher_Twofish, THash_RipeMD128
  craTwofish_256 = 6,   // TCipher_Twofish, THash_RipeMD256
  craSquare = 7,        // TCipher_Square, THash_RipeMD128
};

// "Rijndael_128" ... "Square", indexed by TNVLCryptoAlgorithm.
extern const std::array<const char*, 8> CryptoAlgorithmNames;

// The password record: the password text, whose bytes are hashed as they stand,
// and the encryption choice.
struct TNVLPassword {
  std::string Password;
  TNVLCryptoAlgorithm CryptoAlgorithm = craRijndael_128;
};

// The cipher class and key hash class of a choice; nullptr for a value above
// craSquare.
TCipherClass CryptoCipherClass(TNVLCryptoAlgorithm algorithm);
THashClass CryptoHashClass(TNVLCryptoAlgorithm algorithm);

// Encrypts or decrypts `size` bytes in place under the choice and the password,
// building and freeing a cipher for the call.  A value above craSquare leaves
// the buffer unchanged, as the stored format treats such a byte.
void NVLEncryptBuffer(TNVLCryptoAlgorithm algorithm, void* buffer, int32_t size, const std::string& password);
void NVLDecryptBuffer(TNVLCryptoAlgorithm algorithm, void* buffer, int32_t size, const std::string& password);

// The same recipe set up once for a password and a choice and reused for every
// buffer: byte for byte the output of NVLEncryptBuffer / NVLDecryptBuffer, with
// the password hashed and the key schedule built only once.  The key material
// is wiped when the object goes.  One thread at a time.
class TNVLPageCipher {
 public:
  TNVLPageCipher(TNVLCryptoAlgorithm algorithm, const std::string& password);
  ~TNVLPageCipher();
  TNVLPageCipher(const TNVLPageCipher&) = delete;
  TNVLPageCipher& operator=(const TNVLPageCipher&) = delete;

  TNVLCryptoAlgorithm Algorithm() const { return FAlgorithm; }
  void EncryptBuffer(void* buffer, int32_t size);
  void DecryptBuffer(void* buffer, int32_t size);

 private:
  TNVLCryptoAlgorithm FAlgorithm;
  std::unique_ptr<TCipher> FCipher;  // nullptr for a value above craSquare
};

}  // namespace nvl
