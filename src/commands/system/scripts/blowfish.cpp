#include "commands/system/scripts/blowfish.h"

#include <nettle/base64.h>
#include <nettle/blowfish.h>
#include <nettle/cfb.h>
#include <nettle/memops.h>
#include <nettle/sha1.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace vantorel::cipher {
namespace {

// The key schedule and feedback register of one use; wiped when it goes.
class Keyed {
 public:
  explicit Keyed(std::string_view passPhrase) {
    sha1_ctx hash;
    sha1_init(&hash);
    sha1_update(&hash, passPhrase.size(), reinterpret_cast<const uint8_t*>(passPhrase.data()));
    std::array<uint8_t, SHA1_DIGEST_SIZE> key{};
    sha1_digest(&hash, key.size(), key.data());
    // The schedule is complete even when Nettle flags the key as weak; such
    // keys are as usable as the others for this purpose.
    (void)blowfish_set_key(&ctx_, key.size(), key.data());
    memset(key.data(), 0, key.size());
    memset(&hash, 0, sizeof hash);
    iv_.fill(0);
    blowfish_encrypt(&ctx_, iv_.size(), iv_.data(), iv_.data());
  }
  ~Keyed() {
    // volatile writes, so the compiler cannot drop the wipe.
    auto* p = reinterpret_cast<volatile uint8_t*>(&ctx_);
    for (size_t i = 0; i < sizeof ctx_; ++i) p[i] = 0;
    auto* v = reinterpret_cast<volatile uint8_t*>(iv_.data());
    for (size_t i = 0; i < iv_.size(); ++i) v[i] = 0;
  }
  Keyed(const Keyed&) = delete;
  Keyed& operator=(const Keyed&) = delete;

  std::string run(std::string_view in, bool encrypting) {
    std::string out(in.size(), '\0');
    if (in.empty()) return out;
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    const auto* src = reinterpret_cast<const uint8_t*>(in.data());
    const auto cipher = reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt);
    if (encrypting)
      cfb8_encrypt(&ctx_, cipher, BLOWFISH_BLOCK_SIZE, iv_.data(), in.size(), dst, src);
    else
      cfb8_decrypt(&ctx_, cipher, BLOWFISH_BLOCK_SIZE, iv_.data(), in.size(), dst, src);
    return out;
  }

 private:
  blowfish_ctx ctx_{};
  std::array<uint8_t, BLOWFISH_BLOCK_SIZE> iv_{};
};

bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string encrypt(std::string_view passPhrase, std::string_view plain) {
  return Keyed(passPhrase).run(plain, true);
}

std::string decrypt(std::string_view passPhrase, std::string_view cipherBytes) {
  return Keyed(passPhrase).run(cipherBytes, false);
}

std::string toBase64(std::string_view bytes) {
  std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  if (!bytes.empty())
    base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  return out;
}

std::string fromBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (const char c : text) {
    if (c == '=') break;
    if (inAlphabet(c)) clean += c;
  }
  std::string out(BASE64_DECODE_LENGTH(clean.size()), '\0');
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  size_t length = out.size();
  // Only alphabet characters are left, so decoding cannot fail; the bits of
  // an incomplete last group stay in the context and are dropped.
  if (!clean.empty() && !base64_decode_update(&ctx, &length, reinterpret_cast<uint8_t*>(out.data()),
                                              clean.size(), clean.data()))
    length = 0;
  out.resize(length);
  return out;
}

}  // namespace vantorel::cipher
