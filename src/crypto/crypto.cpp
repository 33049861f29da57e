/*
 * Hashes and checks passwords through crypt_rn, and makes random tokens and SHA-256 digests
 * through getrandom and OpenSSL. Both password functions first pass the input through usable, then
 * share cryptWith; they differ only in the setting, which is a fresh salt for a new hash and the
 * stored hash itself for a check.
 */
#include "crypto/crypto.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

namespace hw::crypto {
namespace {

constexpr size_t kBcryptMaxBytes = 72;

std::string toHex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 0x0f];
    }
    return s;
}

// crypt_rn writes into a large struct; keep it off the stack of request threads.
std::optional<std::string> cryptWith(std::string_view password, const char* setting) {
    std::string pw(password);
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_rn(pw.c_str(), setting, data.get(), sizeof(crypt_data));
    OPENSSL_cleanse(pw.data(), pw.size());
    if (!out || out[0] == '*') return std::nullopt;
    return std::string(out);
}

// The limit counts bytes, not characters: 24 three-byte characters fill it. A NUL is refused
// because crypt_rn takes a C string, and "ab\0c" would hash the same as "ab".
bool usable(std::string_view password) {
    return password.size() <= kBcryptMaxBytes && password.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> hashPassword(std::string_view password) {
    if (!usable(password)) return std::nullopt;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes passed in, libxcrypt draws the salt from the system itself.
    if (!crypt_gensalt_rn("$2b$", 10, nullptr, 0, setting, sizeof setting)) return std::nullopt;
    return cryptWith(password, setting);
}

bool verifyPassword(std::string_view password, const std::string& hash) {
    if (!usable(password)) return false;
    // crypt_rn knows other hash formats too; this keeps the check to bcrypt.
    if (hash.rfind("$2a$", 0) != 0 && hash.rfind("$2b$", 0) != 0 && hash.rfind("$2y$", 0) != 0) return false;
    auto got = cryptWith(password, hash.c_str());
    // Equal sizes are needed before the comparison below, which reads hash.size() bytes from both.
    if (!got || got->size() != hash.size()) return false;
    return CRYPTO_memcmp(got->data(), hash.data(), hash.size()) == 0;
}

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    size_t got = 0;
    while (got < bytes) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from got until the buffer is full.
        ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("安全随机数不可用");
        }
        got += static_cast<size_t>(n);
    }
    return toHex(buf.data(), bytes);
}

std::string sha256Hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 失败");
    return toHex(md, len);
}

}  // namespace hw::crypto
