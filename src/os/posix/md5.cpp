// libcrypto is loaded on the first digest, not linked: most runs of a short-lived program never
// need one, and loading and relocating the library was a measurable part of every start.
#include <dlfcn.h>
#include <openssl/evp.h>

#include "os/md5.h"

namespace os {
namespace {

struct Crypto {
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
};

const Crypto& LoadCrypto() {
  static const Crypto crypto = [] {
    Crypto loaded;
    // The library of the OpenSSL version the headers are from; kept for the life of the process.
    void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return loaded;
    loaded.digest = reinterpret_cast<decltype(&EVP_Digest)>(::dlsym(library, "EVP_Digest"));
    loaded.md5 = reinterpret_cast<decltype(&EVP_md5)>(::dlsym(library, "EVP_md5"));
    if (loaded.digest == nullptr || loaded.md5 == nullptr) loaded = Crypto{};
    return loaded;
  }();
  return crypto;
}

}  // namespace

std::optional<Md5Digest> Md5(std::span<const std::uint8_t> bytes) {
  const Crypto& crypto = LoadCrypto();
  if (crypto.digest == nullptr) return std::nullopt;
  Md5Digest digest{};
  unsigned int length = 0;
  if (crypto.digest(bytes.data(), bytes.size(), digest.data(), &length, crypto.md5(), nullptr) !=
          1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace os
