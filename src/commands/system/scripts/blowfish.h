#pragma once
// The pass-phrase cipher of the cipher commands: Blowfish keyed with the
// SHA-1 digest of the pass phrase, in CFB mode with 8-bit feedback from the
// key's encryption of eight zero bytes, so a ciphertext is exactly as long
// as its plaintext and the same text under the same phrase always gives the
// same ciphertext. Files and peers rely on this form. It keeps texts from
// casual reading only: there is no salt, no per-message vector and no
// integrity check.

#include <string>
#include <string_view>

namespace vantorel::cipher {

std::string encrypt(std::string_view passPhrase, std::string_view plain);
std::string decrypt(std::string_view passPhrase, std::string_view cipherBytes);

// Standard Base64 ("+", "/", "=" padding), one line without breaks.
std::string toBase64(std::string_view bytes);
// Lenient reading: characters outside the alphabet (line breaks included)
// are skipped, the first "=" ends the text, and trailing bits that make no
// whole byte are dropped. Never fails.
std::string fromBase64(std::string_view text);

}  // namespace vantorel::cipher
