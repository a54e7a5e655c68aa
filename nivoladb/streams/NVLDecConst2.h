// Unit NVLDecConst2: the message texts of the protection, string-format, cipher
// and hash library. Texts are used exactly as they stand; %d and %s are filled
// with vcl::Format.
#pragma once

namespace nvl {

// ============================================================================
// Protection object and string formats (NVLDecUtil)
// ============================================================================

inline constexpr const char* sProtectionCircular = "Circular Protection detected, Protection Object is invalid.";
inline constexpr const char* sStringFormatExists = "String Format \"%d\" not exists.";
inline constexpr const char* sInvalidStringFormat = "Input is not an valid %s Format.";
inline constexpr const char* sInvalidFormatString = "Input can not be convert to %s Format.";

inline constexpr const char* sFmtCopy = "copy Input to Output";
inline constexpr const char* sFmtHEX = "Hexadecimal";
inline constexpr const char* sFmtHEXL = "Hexadecimal lowercase";
inline constexpr const char* sFmtMIME64 = "MIME Base 64";
inline constexpr const char* sFmtUU = "UU Coding";
inline constexpr const char* sFmtXX = "XX Coding";

// ============================================================================
// end of the protection object and string formats
// ============================================================================

// ============================================================================
// Cipher framework (NVLCipher)
// ============================================================================

// Code 2: a key longer than the class maximum while CheckCipherKeySize is set;
// filled with the class name, 0 and the maximum.
inline constexpr const char* sInvalidKeySize =
    "Length from Encryptionkey is invalid.\r\nKeysize for %s must be to %d-%d bytes";
// Code 3: a cipher used before Init or InitKey; filled with the class name.
inline constexpr const char* sNotInitialized = "%s is not initialized call Init() or InitKey() before.";
// Code 4: cmECB data that is not a whole number of blocks; the class name and
// the block size.
inline constexpr const char* sECBDataLength = "Datalength for %s in ECB mode must be a multiple of %d bytes.";

}  // namespace nvl
